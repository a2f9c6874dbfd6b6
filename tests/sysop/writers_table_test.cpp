// The writers' table: names found again exactly across the arena's chunks
// and the index's growth, names that differ only in letter case kept apart
// and told as twins, the hash and the comparison folding as the door folds,
// and the exact compare reading nothing past the names.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "control/sharedfile.h"
#include "sysop/lists.h"
#include "sysop/writers_table.h"

using namespace Sysop;

namespace {

// The writers' table at the size of a big board: names across many of the
// arena's chunks and many growths of the index, each found again exactly,
// names that differ only in letter case kept apart and told as twins.
TEST(WritersTable, EveryNameIsFoundAgainAcrossChunksAndGrowth) {
    WriterTable table;
    std::vector<std::string> names;
    std::vector<uint32_t> writers;
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        // Long names fill a chunk in a few thousand, so pieces meet chunk ends.
        std::string name = "Writer " + std::to_string(i) + std::string(random() % 240, static_cast<char>('a' + i % 26));
        names.push_back(name.substr(0, WriterTable::kLongestName));
        bool fresh = false;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(names.back().data());
        writers.push_back(table.findOrAdd(bytes, names.back().size(), foldedHash(names.back()), fresh));
        ASSERT_TRUE(fresh) << i;
    }
    ASSERT_EQ(table.size(), names.size());
    size_t walked = 0;
    for (uint32_t writer = table.first(); writer != WriterTable::kNone; writer = table.next(writer)) {
        ASSERT_LT(walked, names.size());
        EXPECT_EQ(writer, writers[walked]);
        EXPECT_EQ(table.name(writer), names[walked]);
        ++walked;
    }
    EXPECT_EQ(walked, names.size()) << "the walk meets every writer once, in the order added";
    for (size_t i = 0; i < names.size(); ++i) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(names[i].data());
        EXPECT_EQ(table.find(bytes, names[i].size(), foldedHash(names[i])), writers[i]);
    }

    std::string upper = names[5];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(upper.data());
    EXPECT_EQ(foldedHash(upper), foldedHash(names[5]));
    EXPECT_EQ(table.find(bytes, upper.size(), foldedHash(upper)), WriterTable::kNone);
    bool fresh = false;
    uint32_t twin = WriterTable::kNone;
    const uint32_t added = table.findOrAdd(bytes, upper.size(), foldedHash(upper), fresh, &twin);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(twin, writers[5]);
    EXPECT_EQ(table.findOrAdd(bytes, upper.size(), foldedHash(upper), fresh, &twin), added);
    EXPECT_FALSE(fresh);
}

// A batched lookup starts from a probe of the writer's buckets: for nearly
// every writer met before it lists him among the records it asks for (his
// home bucket's names of his tag, or the next bucket's where his was full),
// so that his record alone confirms him; whom it lists is confirmed only
// for his own name.
TEST(WritersTable, AProbeListsTheWriterHimselfForNearlyEveryName) {
    WriterTable table;
    constexpr int kWriters = 60000;
    table.reserve(kWriters);
    std::vector<std::string> names;
    std::vector<uint32_t> writers;
    for (int i = 0; i < kWriters; ++i) {
        names.push_back("Writer " + std::to_string(i));
        bool fresh = false;
        writers.push_back(table.findOrAdd(reinterpret_cast<const uint8_t*>(names.back().data()), names.back().size(),
                                          foldedHash(names.back()), fresh));
    }
    size_t found = 0, fromNextBucket = 0, sharedTag = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(names[i].data());
        const uint64_t hash = foldedHash(names[i]);
        WriterTable::Probe probe;
        table.startProbe(hash, probe);
        const unsigned fromHome = probe.count;
        const bool further = probe.further;
        table.continueProbe(hash, probe);
        ASSERT_LE(probe.count, WriterTable::Probe::kMost);
        for (unsigned k = 0; k < probe.count; ++k) {
            if (!table.isNamed(probe.writers[k], bytes, names[i].size())) continue;
            EXPECT_EQ(probe.writers[k], writers[i]) << names[i];
            ++found;
            fromNextBucket += further && k >= fromHome ? 1 : 0;
            sharedTag += k > 0 ? 1 : 0;
        }
    }
    EXPECT_GE(found, names.size() * 995 / 1000);
    EXPECT_GT(fromNextBucket, 0u) << "some writers lie in the bucket after their full home";
    EXPECT_GT(sharedTag, 0u) << "some share their tag with a name before them";
}

// Only ASCII letters fold: the bytes around them and above 127 stay apart.
TEST(WritersTable, FoldingTouchesAsciiLettersOnly) {
    const std::string pairs[][2] = {{"@[`{", "@[`{"}, {"Az", "aZ"}, {"\xc1", "\xe1"}, {"\x81rgen", "\x9arGEN"}};
    for (const auto& pair : pairs) {
        const bool same = pair[0].size() == pair[1].size() &&
                          sameFolded(reinterpret_cast<const uint8_t*>(pair[0].data()),
                                     reinterpret_cast<const uint8_t*>(pair[1].data()), pair[0].size());
        EXPECT_EQ(same, sameCaller(pair[0], pair[1])) << pair[0] << " / " << pair[1];
        if (same) {
            EXPECT_EQ(foldedHash(pair[0]), foldedHash(pair[1])) << pair[0];
        }
    }
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        std::string lower = one;
        if (byte >= 'A' && byte <= 'Z') lower[0] = static_cast<char>(byte + 32);
        EXPECT_EQ(lowerCaseByte(static_cast<uint8_t>(byte)), static_cast<uint8_t>(lower[0]));
        // Every byte place of a word folds alike.
        const std::string word = "abcdefgh" + std::string(7, static_cast<char>(byte)) + one;
        std::string folded = word;
        for (char& c : folded) c = static_cast<char>(lowerCaseByte(static_cast<uint8_t>(c)));
        EXPECT_TRUE(sameFolded(reinterpret_cast<const uint8_t*>(word.data()),
                               reinterpret_cast<const uint8_t*>(folded.data()), word.size()));
        EXPECT_EQ(foldedHash(word), foldedHash(folded));
    }
}

// The exact compare at every length its loads are cut for: one byte
// changed at any place tells the names apart, and it reads only the bytes
// of the names (each copied to the end of a page, the next one closed).
TEST(WritersTable, SameBytesSeesEveryPlaceAndNothingPast) {
    const long page = sysconf(_SC_PAGESIZE);
    uint8_t* pages = static_cast<uint8_t*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(pages + 3 * page, page, PROT_NONE), 0);
    for (size_t length = 0; length <= 40; ++length) {
        uint8_t* a = pages + page - length;
        uint8_t* b = pages + 3 * page - length;
        for (size_t i = 0; i < length; ++i) a[i] = b[i] = static_cast<uint8_t>('A' + i);
        EXPECT_TRUE(sameBytes(a, b, length)) << length;
        for (size_t place = 0; place < length; ++place) {
            b[place] ^= 0x20;
            EXPECT_FALSE(sameBytes(a, b, length)) << length << " at " << place;
            b[place] ^= 0x20;
        }
    }
    munmap(pages, 4 * page);
}

}  // namespace
