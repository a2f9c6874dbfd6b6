// sysop/writers_table.cpp -- the arena and the writers' table.
#include "sysop/writers_table.h"

#include <emmintrin.h>
#include <sys/mman.h>

#include <new>

namespace Sysop {

namespace {

// Eight bytes of a name with their ASCII capitals made small: a byte is a
// capital when its low seven bits lie in 'A'..'Z' and its top bit is clear.
inline uint64_t foldedWord(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t low = word & (kOnes * 0x7F);
    const uint64_t atLeastA = low + kOnes * (0x80 - 'A');
    const uint64_t pastZ = low + kOnes * (0x80 - 'Z' - 1);
    const uint64_t capital = atLeastA & ~pastZ & ~word & (kOnes * 0x80);
    return word | (capital >> 2);
}

inline uint64_t mixed(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

uint64_t foldedHash(const uint8_t* name, size_t length) {
    uint64_t h = 0x9E3779B97F4A7C15ull * (length + 1);
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        std::memcpy(&word, name + at, 8);
        h = (h ^ foldedWord(word)) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    if (at < length) {   // (an empty name may come without any bytes at all)
        uint64_t word = 0;
        std::memcpy(&word, name + at, length - at);
        h = (h ^ foldedWord(word)) * 0x9E3779B97F4A7C15ull;
    }
    return mixed(h);
}

bool sameFolded(const uint8_t* a, const uint8_t* b, size_t length) {
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        if (foldedWord(x) != foldedWord(y)) return false;
    }
    for (; at < length; ++at)
        if (lowerCaseByte(a[at]) != lowerCaseByte(b[at])) return false;
    return true;
}

// ---------------------------------------------------------- memory, arena

BigMemory bigMemory(size_t bytes, bool zeroed, bool huge) {
    constexpr size_t kHugePage = 2u << 20;
    if (bytes < kHugePage) {
        void* small = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
        if (small == nullptr) throw std::bad_alloc();
        if (zeroed) std::memset(small, 0, bytes);
        return BigMemory(static_cast<uint8_t*>(small));
    }
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    if (huge) madvise(memory, rounded, MADV_HUGEPAGE);   // a hint: without huge pages the table only runs slower
    if (zeroed) std::memset(memory, 0, bytes);
    return BigMemory(static_cast<uint8_t*>(memory));
}

// ------------------------------------------------------------------ Arena

uint32_t Arena::add(size_t bytes) {
    if (bytes > kChunkBytes) return kFull;
    const uint32_t inChunk = end_ & (kChunkBytes - 1);
    if (chunks_.empty() || (inChunk == 0 && end_ >> kChunkBits >= chunks_.size())) {
        // The first piece of a new chunk.
    } else if (inChunk + bytes > kChunkBytes) {
        at(end_)[0] = kSkip;
        const uint64_t next = (static_cast<uint64_t>(end_ >> kChunkBits) + 1) << kChunkBits;
        if (next >= kFull) return kFull;
        end_ = static_cast<uint32_t>(next);
    }
    if (end_ >> kChunkBits >= chunks_.size()) {
        if (static_cast<uint64_t>(chunks_.size() + 1) << kChunkBits >= kFull) return kFull;
        // Every piece is written before it is read; huge pages once the
        // names fill a few chunks.
        chunks_.push_back(bigMemory(kChunkBytes, false, chunks_.size() >= hugeFrom_));
    }
    const uint32_t address = end_;
    end_ += static_cast<uint32_t>(bytes);
    return address;
}

// ------------------------------------------------------------ WriterTable

unsigned WriterTable::slotsTagged(const Bucket& bucket, uint8_t tag) {
    const __m128i tags = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket.tags));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tags, _mm_set1_epi8(static_cast<char>(tag))))) &
           ((1u << kSlots) - 1);
}

WriterTable::WriterTable() { rebuildIndex(16); }

uint32_t WriterTable::next(uint32_t writer) const {
    uint64_t after = static_cast<uint64_t>(writer) + kHeader + arena_.at(writer)[kLengthAt];
    if (after < arena_.end() && ((after & (Arena::kChunkBytes - 1)) == 0 || arena_.at(static_cast<uint32_t>(after))[0] == Arena::kSkip))
        after = ((after - 1) >> Arena::kChunkBits << Arena::kChunkBits) + Arena::kChunkBytes;
    return after < arena_.end() ? static_cast<uint32_t>(after) : kNone;
}

void WriterTable::dropIndex() {
    index_.reset();
    buckets_ = nullptr;
    bucketCount_ = 0;
}

void WriterTable::prefetch(uint64_t hash) const {
    if (bucketCount_ != 0) _mm_prefetch(reinterpret_cast<const char*>(&buckets_[home(hash)]), _MM_HINT_T0);
}

namespace {

// A record of a short name may still cross into the next cache line.
inline void prefetchRecord(const uint8_t* record) {
    _mm_prefetch(reinterpret_cast<const char*>(record), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(record) + 31, _MM_HINT_T0);
}

}  // namespace

void WriterTable::listTagged(const Bucket& bucket, uint64_t hash, Probe& probe) const {
    for (unsigned matches = slotsTagged(bucket, tagOf(hash)); matches != 0 && probe.count < Probe::kMost;
         matches &= matches - 1) {
        const uint32_t writer = bucket.writers[__builtin_ctz(matches)];
        prefetchRecord(arena_.at(writer));
        probe.writers[probe.count++] = writer;
    }
}

void WriterTable::startProbe(uint64_t hash, Probe& probe) const {
    probe.count = 0;
    probe.further = false;
    if (bucketCount_ == 0) return;
    const size_t at = home(hash);
    const Bucket& bucket = buckets_[at];
    listTagged(bucket, hash, probe);
    if (probe.count < Probe::kMost && slotsTagged(bucket, 0) == 0) {
        probe.further = true;
        _mm_prefetch(reinterpret_cast<const char*>(&buckets_[at + 1 == bucketCount_ ? 0 : at + 1]), _MM_HINT_T0);
    }
}

void WriterTable::continueProbe(uint64_t hash, Probe& probe) const {
    if (!probe.further) return;
    probe.further = false;
    const size_t at = home(hash) + 1 == bucketCount_ ? 0 : home(hash) + 1;
    listTagged(buckets_[at], hash, probe);
}

uint32_t WriterTable::find(const uint8_t* name, size_t length, uint64_t hash) const {
    if (bucketCount_ == 0) return kNone;
    const uint8_t tag = tagOf(hash);
    for (size_t at = home(hash);; at = at + 1 == bucketCount_ ? 0 : at + 1) {
        const Bucket& bucket = buckets_[at];
        unsigned matches = slotsTagged(bucket, tag);
        for (; matches != 0; matches &= matches - 1) {
            const uint32_t writer = bucket.writers[__builtin_ctz(matches)];
            const uint8_t* record = arena_.at(writer);
            if (record[kLengthAt] == length && sameBytes(record + kHeader, name, length))
                return writer;
        }
        if (slotsTagged(bucket, 0) != 0) return kNone;
    }
}

uint32_t WriterTable::findOrAdd(const uint8_t* name, size_t length, uint64_t hash, bool& fresh, uint32_t* twin) {
    fresh = false;
    if (twin != nullptr) *twin = kNone;
    if (bucketCount_ == 0) grow();
    const uint8_t tag = tagOf(hash);
    for (size_t at = home(hash);; at = at + 1 == bucketCount_ ? 0 : at + 1) {
        const Bucket& bucket = buckets_[at];
        unsigned matches = slotsTagged(bucket, tag);
        for (; matches != 0; matches &= matches - 1) {
            const uint32_t writer = bucket.writers[__builtin_ctz(matches)];
            const uint8_t* record = arena_.at(writer);
            if (record[kLengthAt] != length) continue;
            if (sameBytes(record + kHeader, name, length)) return writer;
            if (twin != nullptr && writer < *twin && sameFolded(record + kHeader, name, length)) *twin = writer;
        }
        if (slotsTagged(bucket, 0) != 0) break;
    }
    if (length > kLongestName) length = kLongestName;
    const uint32_t writer = arena_.add(kHeader + length);
    if (writer == Arena::kFull) return kNone;
    uint8_t* record = arena_.at(writer);
    std::memset(record, 0, kHeader);
    record[kLengthAt] = static_cast<uint8_t>(length);
    if (length > 0) std::memcpy(record + kHeader, name, length);
    ++count_;
    if (count_ > bucketCount_ * 9) grow();
    else place(writer, hash);
    fresh = true;
    return writer;
}

void WriterTable::place(uint32_t writer, uint64_t hash) {
    for (size_t at = home(hash);; at = at + 1 == bucketCount_ ? 0 : at + 1) {
        Bucket& bucket = buckets_[at];
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            if (bucket.tags[slot] == 0) {
                bucket.tags[slot] = tagOf(hash);
                bucket.writers[slot] = writer;
                return;
            }
        }
    }
}

// Twice the buckets, every writer placed again (the last one added too).
void WriterTable::grow() { rebuildIndex((count_ / 9 + 1) * 2); }

void WriterTable::reserve(size_t writers) {
    // Names of a few bytes for that many writers fill a chunk: their
    // records are looked up all over the arena, where a page translation
    // missed costs as much as the record itself.
    if (writers >= Arena::kChunkBytes / (kHeader + 8)) arena_.expectMany();
    const size_t wanted = writers / 8 + 1;
    if (wanted > bucketCount_) rebuildIndex(wanted);
}

void WriterTable::rebuildIndex(size_t buckets) {
    dropIndex();
    index_ = bigMemory(buckets * sizeof(Bucket));
    buckets_ = reinterpret_cast<Bucket*>(index_.get());
    bucketCount_ = buckets;
    // Each bucket asked of the memory a few writers before it is filled.
    constexpr size_t kAhead = 16;
    uint32_t waiting[kAhead];
    uint64_t hashes[kAhead];
    size_t held = 0, placed = 0;
    for (uint32_t writer = first(); writer != kNone; writer = next(writer)) {
        if (held - placed == kAhead) {
            place(waiting[placed % kAhead], hashes[placed % kAhead]);
            ++placed;
        }
        const uint64_t hash = foldedHash(name(writer));
        prefetch(hash);
        waiting[held % kAhead] = writer;
        hashes[held % kAhead] = hash;
        ++held;
    }
    for (; placed < held; ++placed) place(waiting[placed % kAhead], hashes[placed % kAhead]);
}

}  // namespace Sysop
