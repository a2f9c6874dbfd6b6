/* bench/stuck_writer.c -- the floor of the door's end by a signal: a C
 * program blocked in write() on descriptor 3, which nobody reads, that ends
 * at once on SIGTERM or SIGHUP. Nothing can end faster than this. */
#include <signal.h>
#include <unistd.h>

static void end(int number) { _exit(128 + number); }

int main(void) {
    static const char block[4096];
    signal(SIGTERM, end);
    signal(SIGHUP, end);
    for (;;)
        if (write(3, block, sizeof block) < 0) return 1;
}
