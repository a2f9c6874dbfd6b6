// platform/host/output_stream.cpp -- writes that never block, on any kind of
// stream the door is handed.
#include "platform/host/output_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/signals.h"

namespace Host {

namespace {

// Opens the stream behind `descriptor` once more, for writing, as a
// description of the door's own that may be non-blocking. A terminal by its
// name; a pipe through /proc (a pipe has no other name).
int openOwn(int descriptor, StreamType type) {
    char path[64];
    if (type == StreamType::Terminal) {
        char name[256];
        if (ttyname_r(descriptor, name, sizeof name) != 0) return -1;
        return open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    return open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

void outputStreamOpen(OutputStream& stream, int descriptor) {
    stream = OutputStream();
    stream.descriptor = descriptor;
    struct stat info;
    if (fstat(descriptor, &info) != 0) return;
    if (S_ISSOCK(info.st_mode)) {
        stream.type = StreamType::Socket;
    } else if (S_ISFIFO(info.st_mode)) {
        stream.type = StreamType::Pipe;
    } else if (isatty(descriptor)) {
        stream.type = StreamType::Terminal;
    } else {
        return;   // a file or /dev/null: a write never waits for a reader
    }
    if (stream.type == StreamType::Socket) return;
    // A description already non-blocking is the door's to write as it is.
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) {
        stream.own = -1;
        stream.type = StreamType::Other;
        return;
    }
    stream.own = openOwn(descriptor, stream.type);
}

void outputStreamClose(OutputStream& stream) {
    if (stream.own >= 0) close(stream.own);
    stream.own = -1;
}

long writeAtOnce(OutputStream& stream, const uint8_t* bytes, size_t count) {
    if (count == 0) return 0;
    ssize_t n;
    if (stream.type == StreamType::Socket) {
        n = send(stream.descriptor, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (stream.own >= 0) {
        n = write(stream.own, bytes, count);
    } else if (stream.type == StreamType::Other) {
        n = write(stream.descriptor, bytes, count);
    } else {
        // A shared blocking pipe or terminal: only what surely fits. A pipe
        // with room takes PIPE_BUF bytes whole; a terminal with room takes
        // at least one.
        pollfd room = {stream.descriptor, POLLOUT, 0};
        if (poll(&room, 1, 0) <= 0) return 0;
        if (room.revents & (POLLERR | POLLHUP)) {
            errno = EIO;
            return -1;
        }
        const size_t most = stream.type == StreamType::Pipe ? PIPE_BUF : 1;
        n = write(stream.descriptor, bytes, count < most ? count : most);
    }
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

bool writeOut(OutputStream& stream, const uint8_t* bytes, size_t count, bool dropWhenFull) {
    while (count > 0) {
        const long n = writeAtOnce(stream, bytes, count);
        if (n < 0) return false;
        if (n == 0) {
            if (dropWhenFull || !mayWaitForCaller()) return true;
            waitWritable(stream, -1);
            continue;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool sameStream(int a, int b) {
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino && first.st_rdev == second.st_rdev;
}

bool isSocket(int descriptor) {
    struct stat info;
    return fstat(descriptor, &info) == 0 && S_ISSOCK(info.st_mode);
}

void waitWritable(const OutputStream& stream, int timeoutMs) {
    pollfd room = {stream.own >= 0 ? stream.own : stream.descriptor, POLLOUT, 0};
    pollWaiting(&room, 1, timeoutMs);
}

}  // namespace Host
