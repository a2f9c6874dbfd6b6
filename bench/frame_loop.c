/* bench/frame_loop.c -- the floor of the banner's cost at the prompt: a
 * static C program that does what the door does for each frame and nothing
 * more. It writes the frame's bytes to the caller's line (descriptor 3) in
 * one write, pauses 30 ms, and looks once whether the caller pressed a key.
 *
 *   frame_loop NODE FRAMES-FILE COUNT
 *
 * FRAMES-FILE holds the frames as the door sent them, each a 4-byte length
 * (host order) and its bytes; COUNT frames are drawn in turn. */
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static unsigned char frames[1 << 16];

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    int file = open(argv[2], O_RDONLY);
    if (file < 0) return 2;
    ssize_t size = read(file, frames, sizeof frames);
    close(file);
    if (size <= 4) return 2;
    long count = strtol(argv[3], NULL, 10);
    size_t at = 0;
    for (long frame = 0; frame < count; ++frame) {
        if (at + 4 > (size_t)size) at = 0;
        uint32_t length;
        memcpy(&length, frames + at, 4);
        if (write(3, frames + at + 4, length) != (ssize_t)length) return 1;
        at += 4 + length;
        struct timespec pause = {0, 30 * 1000000L};
        nanosleep(&pause, NULL);
        struct pollfd key = {3, POLLIN, 0};
        if (poll(&key, 1, 0) > 0) return 0;
    }
    return 0;
}
