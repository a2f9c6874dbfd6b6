// bench/write_counter.cpp -- preloaded into a door run (LD_PRELOAD) to count
// the writes the door makes to its line: every write, writev, send, sendto
// and sendmsg on the descriptor named by VEXOBENCH_WRITE_FD is noted, with
// the time it was made and the bytes it took, as one record of two 64-bit
// numbers (CLOCK_MONOTONIC nanoseconds, bytes; 0 for a failed call) appended
// to the file named by VEXOBENCH_WRITE_LOG. The calls themselves pass
// through unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace {

int countedDescriptor = -1;   // the line's descriptor; -1 when nothing is counted
int logDescriptor = -1;       // where the records go

__attribute__((constructor)) void startCounting() {
    const char* descriptor = getenv("VEXOBENCH_WRITE_FD");
    const char* log = getenv("VEXOBENCH_WRITE_LOG");
    if (!descriptor || !log) return;
    logDescriptor = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (logDescriptor >= 0) countedDescriptor = atoi(descriptor);
}

// The record is written by the system call itself, so that noting a write
// is not itself a counted write.
void note(int descriptor, ssize_t result) {
    if (descriptor != countedDescriptor || countedDescriptor < 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t record[2] = {static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec),
                                result > 0 ? static_cast<uint64_t>(result) : 0u};
    syscall(SYS_write, logDescriptor, record, sizeof record);
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int descriptor, const void* bytes, size_t count) {
    static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t result = next(descriptor, bytes, count);
    note(descriptor, result);
    return result;
}

ssize_t writev(int descriptor, const iovec* parts, int partCount) {
    static auto next = real<ssize_t (*)(int, const iovec*, int)>("writev");
    const ssize_t result = next(descriptor, parts, partCount);
    note(descriptor, result);
    return result;
}

ssize_t send(int descriptor, const void* bytes, size_t count, int flags) {
    static auto next = real<ssize_t (*)(int, const void*, size_t, int)>("send");
    const ssize_t result = next(descriptor, bytes, count, flags);
    note(descriptor, result);
    return result;
}

ssize_t sendto(int descriptor, const void* bytes, size_t count, int flags, const sockaddr* to, socklen_t toLength) {
    static auto next = real<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    const ssize_t result = next(descriptor, bytes, count, flags, to, toLength);
    note(descriptor, result);
    return result;
}

ssize_t sendmsg(int descriptor, const msghdr* message, int flags) {
    static auto next = real<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    const ssize_t result = next(descriptor, message, flags);
    note(descriptor, result);
    return result;
}

}  // extern "C"
