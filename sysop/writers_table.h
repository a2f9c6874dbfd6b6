// sysop/writers_table.h -- writers held compactly, for statistics of a
// million writers and logs of tens of millions of lines: every name once in
// an arena of 1 MiB chunks, found through an open-addressing table of
// cache-line buckets, so that the memory is about the names themselves and
// the work per line stays the same however many writers there are.
//
// The tool's lists and the rebuild both stand on these; nothing here knows
// the files' formats beyond a name's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "control/sharedfile.h"

namespace Sysop {

// A hash of a name taken without regard to ASCII letter case (the door's
// lowerCaseByte), so that names that differ only in case meet in the same
// bucket.
uint64_t foldedHash(const uint8_t* name, size_t length);
inline uint64_t foldedHash(std::string_view name) {
    return foldedHash(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

bool sameFolded(const uint8_t* a, const uint8_t* b, size_t length);

// The same bytes, reading none outside the two names: a name of the
// table's may end just before a cache line the memory has not brought in,
// where the C library's compare of wide loads would wait for it.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, size_t length) {
    const auto load = [](const uint8_t* at, auto value) {
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    if (length >= 8) {
        for (size_t at = 0; at + 8 < length; at += 8)
            if (load(a + at, uint64_t{}) != load(b + at, uint64_t{})) return false;
        return load(a + length - 8, uint64_t{}) == load(b + length - 8, uint64_t{});
    }
    if (length >= 4)
        return load(a, uint32_t{}) == load(b, uint32_t{}) && load(a + length - 4, uint32_t{}) == load(b + length - 4, uint32_t{});
    if (length >= 2)
        return load(a, uint16_t{}) == load(b, uint16_t{}) && a[length - 1] == b[length - 1];
    return length == 0 || a[0] == b[0];
}

// Memory for big tables, in the machine's huge pages where it has them:
// lookups all over a table of many megabytes then miss the cache, not also
// the address translation's. Zeroed when asked; else untouched, so that
// only the pages used count.
struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};
using BigMemory = std::unique_ptr<uint8_t, FreeMemory>;
// `huge`: in huge pages where the machine has them (which a few names
// would not fill).
BigMemory bigMemory(size_t bytes, bool zeroed = true, bool huge = true);

// Bytes in chunks that never move, each piece addressed by 32 bits (4 GiB
// in all). A piece never straddles two chunks.
class Arena {
public:
    static constexpr unsigned kChunkBits = 21;   // a huge page
    static constexpr uint32_t kChunkBytes = 1u << kChunkBits;
    static constexpr uint32_t kFull = UINT32_MAX;   // no room is left

    // Room for `bytes` (at most a chunk); its address, or kFull.
    uint32_t add(size_t bytes);
    uint8_t* at(uint32_t address) { return chunks_[address >> kChunkBits].get() + (address & (kChunkBytes - 1)); }
    const uint8_t* at(uint32_t address) const {
        return chunks_[address >> kChunkBits].get() + (address & (kChunkBytes - 1));
    }
    // The address after the last piece.
    uint32_t end() const { return end_; }
    // Huge pages from the first chunk on, when the pieces are known to
    // fill many chunks (else only from the fifth: a few names would leave
    // most of a huge page unused).
    void expectMany() { hugeFrom_ = 0; }
    // The room a chunk's end leaves unused when a piece does not fit it is
    // marked by this byte where the piece would have begun (when there is a byte).
    static constexpr uint8_t kSkip = 0xFF;

private:
    std::vector<BigMemory> chunks_;   // kChunkBytes each
    uint32_t end_ = 0;                                  // address of the next free byte
    size_t hugeFrom_ = 4;                               // the first chunk in huge pages
};

// The writers a rebuild or a check counts: one record per name (as the door
// keeps a name, at most 253 bytes), in the order first seen. A record is
//   u8 length, u8 flags, u16 posts, i16 old count, u32 line, the name
// where `line` is the writer's first statistics line until the log is
// counted, and then his first post's log line once he has posts.
class WriterTable {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr size_t kLongestName = 253;

    enum Flag : uint8_t {
        kInStatistics = 1,   // the old statistics list him (old count is his first line's)
        kKnown = 2,          // a known name: the statistics', or a log line's that splits one way
    };

    WriterTable();
    WriterTable(WriterTable&&) noexcept = default;
    WriterTable& operator=(WriterTable&&) noexcept = default;

    // The writer of that name, or kNone. `hash` is foldedHash(name).
    uint32_t find(const uint8_t* name, size_t length, uint64_t hash) const;
    // The writer of that name, added when new (`fresh`); kNone when the
    // arena is full. `twin`, when asked, is the earliest other writer whose
    // name differs only in letter case (kNone if none).
    uint32_t findOrAdd(const uint8_t* name, size_t length, uint64_t hash, bool& fresh, uint32_t* twin = nullptr);
    // Room in the index for `writers` in all, so that it need not grow
    // while they are added (growing places every writer again).
    void reserve(size_t writers);
    // Gives the index's memory back: the writers stay, but are found no more.
    void dropIndex();
    // Asks the memory for the bucket `hash` leads to, before it is needed.
    void prefetch(uint64_t hash) const;
    // The writers a name may be, their records asked of the memory ahead:
    // when one of them is him (isNamed), the lookup needs only his record,
    // not the buckets again. A writer whose home bucket was full when he
    // came lies in the next one, which is asked for too.
    struct Probe {
        static constexpr unsigned kMost = 2;   // a third name of the same tag in reach is rare
        uint32_t writers[kMost];               // the first `count` are in use
        uint8_t count;
        bool further;                          // the next bucket may hold him too: see continueProbe
    };
    // Reads the home bucket (asked for by prefetch before).
    void startProbe(uint64_t hash, Probe& probe) const;
    // Reads the next bucket, when startProbe asked for it, a while later.
    void continueProbe(uint64_t hash, Probe& probe) const;
    // The writer's name is exactly that.
    bool isNamed(uint32_t writer, const uint8_t* name, size_t length) const {
        const uint8_t* record = arena_.at(writer);
        return record[kLengthAt] == length && sameBytes(record + kHeader, name, length);
    }

    size_t size() const { return count_; }
    uint32_t first() const { return count_ == 0 ? kNone : 0; }
    uint32_t next(uint32_t writer) const;   // kNone after the last

    std::string_view name(uint32_t writer) const {
        const uint8_t* record = arena_.at(writer);
        return std::string_view(reinterpret_cast<const char*>(record + kHeader), record[kLengthAt]);
    }
    uint32_t line(uint32_t writer) const { return load<uint32_t>(writer, kLineAt); }
    void setLine(uint32_t writer, uint32_t line) { store<uint32_t>(writer, kLineAt, line); }
    uint16_t posts(uint32_t writer) const { return load<uint16_t>(writer, kPostsAt); }
    // One more post; the count saturates (the statistics hold 32767 at most).
    void addPost(uint32_t writer) {
        const uint16_t posts = load<uint16_t>(writer, kPostsAt);
        if (posts != UINT16_MAX) store<uint16_t>(writer, kPostsAt, static_cast<uint16_t>(posts + 1));
    }
    int16_t oldCount(uint32_t writer) const { return load<int16_t>(writer, kOldCountAt); }
    void setOldCount(uint32_t writer, int16_t count) { store<int16_t>(writer, kOldCountAt, count); }
    bool has(uint32_t writer, Flag flag) const { return (arena_.at(writer)[kFlagsAt] & flag) != 0; }
    void set(uint32_t writer, Flag flag) { arena_.at(writer)[kFlagsAt] |= flag; }

private:
    static constexpr size_t kLengthAt = 0, kFlagsAt = 1, kPostsAt = 2, kOldCountAt = 4, kLineAt = 6, kHeader = 10;
    static constexpr unsigned kSlots = 12;   // a bucket is one cache line

    struct alignas(64) Bucket {
        uint8_t tags[16];           // 0 for an empty slot, else the top byte of the name's hash (never 0); 12 used
        uint32_t writers[kSlots];   // the record of each slot
    };
    static_assert(sizeof(Bucket) == 64, "a bucket is one cache line");

    template <typename T>
    T load(uint32_t writer, size_t at) const {
        T value;
        std::memcpy(&value, arena_.at(writer) + at, sizeof value);
        return value;
    }
    template <typename T>
    void store(uint32_t writer, size_t at, T value) {
        std::memcpy(arena_.at(writer) + at, &value, sizeof value);
    }
    static uint8_t tagOf(uint64_t hash) {
        const uint8_t tag = static_cast<uint8_t>(hash >> 56);
        return tag == 0 ? 1 : tag;
    }
    // The slots of `bucket` whose tag is `tag` (0: the empty ones), a bit each.
    static unsigned slotsTagged(const Bucket& bucket, uint8_t tag);
    // Adds to `probe` the writers of `bucket` tagged as `hash` is (as many as it has room for),
    // each record asked of the memory.
    void listTagged(const Bucket& bucket, uint64_t hash, Probe& probe) const;
    size_t home(uint64_t hash) const {
        return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(hash)) * bucketCount_) >> 32);
    }
    void grow();
    void rebuildIndex(size_t buckets);   // that many buckets, every writer placed again
    void place(uint32_t writer, uint64_t hash);

    Arena arena_;
    BigMemory index_;           // the buckets
    Bucket* buckets_ = nullptr;   // ... as such
    size_t bucketCount_ = 0;
    size_t count_ = 0;
};

}  // namespace Sysop
