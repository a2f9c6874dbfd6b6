// platform/host/output_stream.h -- a descriptor the door writes to (the
// caller's line, the local screen) in a way that never blocks: what the
// stream cannot take at once is left for the writer to keep, drop or wait
// for (waitWritable).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Host {

enum class StreamType : uint8_t {
    Other,      // a file, /dev/null ...: writes never wait
    Socket,     // written with MSG_DONTWAIT, never SIGPIPE
    Pipe,       // a pipe or FIFO: at most PIPE_BUF bytes once poll says there is room
    Terminal,   // a tty or pty: written through a description of its own, made non-blocking
};

struct OutputStream {
    int descriptor = -1;        // the descriptor as the door was given it (polled for room)
    int own = -1;               // a non-blocking description of the same stream the door opened for itself; -1: none
    StreamType type = StreamType::Other;
};

// Looks at `descriptor` and, for a terminal or a pipe shared with the BBS,
// opens a description of the same stream of the door's own, so that making
// it non-blocking changes nothing for anyone else. Without one (no /proc, no
// rights on the device) the stream is written the safe slow way.
void outputStreamOpen(OutputStream& stream, int descriptor);
// Closes the door's own description, if any.
void outputStreamClose(OutputStream& stream);

// Writes what the stream takes at once, never waiting: returns the bytes
// written (0 when it has no room now), or -1 with errno set when the stream
// is gone (reset, broken pipe, hung-up terminal).
long writeAtOnce(OutputStream& stream, const uint8_t* bytes, size_t count);

// Writes all of `bytes`, waiting as long as the reader takes (a signal ends
// the wait) -- or, with `dropWhenFull` or while a file lock is held, only
// what the stream takes at once, dropping the rest. False when the stream is
// gone.
bool writeOut(OutputStream& stream, const uint8_t* bytes, size_t count, bool dropWhenFull);

// The two descriptors are one stream (the same terminal, socket, pipe or file).
bool sameStream(int a, int b);

// The descriptor is an open socket.
bool isSocket(int descriptor);

// Waits until the stream has room or a signal is to be acted on, for at most
// `timeoutMs` (-1: no limit). A terminating signal ends the door in this wait
// unless a file lock is held.
void waitWritable(const OutputStream& stream, int timeoutMs);

}  // namespace Host
