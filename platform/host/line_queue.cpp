// platform/host/line_queue.cpp -- how much of what the door wrote to a line
// its far side has not taken yet. A UART sends at the pace of its line; a
// stream takes a whole screen at once and lets it wait in the kernel, so
// that a caller behind a slow link would see his keys answered only after
// everything queued before them. The virtual PC asks here to keep what
// waits for the caller to about one banner frame.
//
// What can be seen, by kind of stream:
//  - a TCP socket: what the caller's machine has not acknowledged (SIOCOUTQ)
//    -- a relay on the same machine acknowledges what it buffers, so only
//    its own buffer's overflow shows;
//  - a Unix socket: what the reader has not read, as the kernel counts its
//    buffers (SIOCOUTQ: a small write takes 768 bytes or more);
//  - a serial device or other terminal: its output queue (TIOCOUTQ); a
//    pseudo-terminal's far side cannot be seen and reads as taken;
//  - a pipe: what the reader has not read (FIONREAD);
//  - anything else (a file, /dev/null): nothing waits.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/line_attachment.h"
#include "platform/host/signals.h"

namespace Line {

namespace {

// A banner frame is 81 to 90 bytes with its cursor move.
constexpr int kFrameBytes = 128;
// A Unix socket counts its buffers, not bytes: one small write (a frame, an
// echo) takes 768; a write of 200 bytes already 1280.
constexpr int kFrameBuffers = 768;

enum QueueKind : uint8_t {
    kQueueUnknown = 0,   // not looked at yet
    kQueueNone,          // cannot be seen: always taken
    kQueueTcp,           // SIOCOUTQ, bytes not acknowledged
    kQueueUnix,          // SIOCOUTQ, buffer memory not read
    kQueueTerminal,      // TIOCOUTQ, bytes
    kQueuePipe,          // FIONREAD on the writing end, bytes
};

uint8_t queueKindOf(int descriptor) {
    struct stat info;
    if (fstat(descriptor, &info) != 0) return kQueueNone;
    if (S_ISSOCK(info.st_mode)) {
        int domain = 0;
        socklen_t size = sizeof domain;
        if (getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return kQueueNone;
        if (domain == AF_UNIX) return kQueueUnix;
        if (domain == AF_INET || domain == AF_INET6) return kQueueTcp;
        return kQueueNone;
    }
    if (S_ISFIFO(info.st_mode)) return kQueuePipe;
    if (isatty(descriptor)) return kQueueTerminal;
    return kQueueNone;
}

// Reads the queue now: how much waits, and the limits for that kind. Out
// of line: asked only after a write, where the answer is a system call.
__attribute__((noinline)) void readQueue(LineAttachment& line) {
    if (line.queueKind == kQueueUnknown) line.queueKind = queueKindOf(line.output);
    int queued = 0;
    int frame = kFrameBytes;
    int taken = 0;
    bool seen = false;
    switch (line.queueKind) {
        case kQueueTcp:
            seen = ioctl(line.output, SIOCOUTQ, &queued) == 0;
            taken = kFrameBytes;   // a frame on its way over a long round trip is as good as taken
            break;
        case kQueueUnix:
            seen = ioctl(line.output, SIOCOUTQ, &queued) == 0;
            frame = kFrameBuffers;
            break;
        case kQueueTerminal:
            seen = ioctl(line.output, TIOCOUTQ, &queued) == 0;
            break;
        case kQueuePipe:
            seen = ioctl(line.output, FIONREAD, &queued) == 0;
            break;
        default:
            break;
    }
    if (!seen) queued = 0;
    line.queueWritesSeen = line.writes;
    line.queueBacklogged = queued > frame;
    line.queueDrained = queued <= taken;
}

}  // namespace

// The queue only shrinks between the line's writes: an answer that it was
// not backlogged (or was drained) holds until the next write, and costs no
// system call. While a file lock is held the door never waits for its
// caller (other nodes would wait in turn): the stream then counts as taking
// everything.
bool lineBacklogged(LineAttachment& line) {
    if (line.writes == line.queueWritesSeen && !line.queueBacklogged) return false;   // asked for every character
    if (line.gone || !line.carrier || !Host::mayWaitForCaller()) return false;
    readQueue(line);
    return line.queueBacklogged;
}

bool lineDrained(LineAttachment& line) {
    if (line.gone || !line.carrier || !Host::mayWaitForCaller()) return true;
    if (line.writes == line.queueWritesSeen && line.queueDrained) return true;
    readQueue(line);
    return line.queueDrained;
}

}  // namespace Line
