/* bench/blocking_poll.c -- the floor of a door idling at the editor: a static
 * C program that blocks in poll on the caller's line (descriptor 3) until a
 * key comes, and ends. */
#include <poll.h>
#include <unistd.h>

int main(void) {
    struct pollfd key = {3, POLLIN, 0};
    return poll(&key, 1, -1) > 0 ? 0 : 1;
}
