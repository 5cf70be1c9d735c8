// The CRC-32 that checks every file the service moves, by each way it can
// run: Crc32Update itself, the tables alone and each carry-less folding way.
#include "platform/terminal/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using hl::Crc32Way;

TEST(Crc32, MatchesTheIeeeCheckValueInAnySlices) {
    const std::string text = "123456789";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(hl::Crc32Update(0, p, 9), 0xCBF43926u);
    EXPECT_EQ(hl::Crc32Update(hl::Crc32Update(0, p, 4), p + 4, 5), 0xCBF43926u);
    EXPECT_EQ(hl::Crc32Update(0, p, 0), 0u);
}

// Crc32Update, which picks its way, or one way only.
struct Update {
    const char* name;
    bool pinned;
    Crc32Way way;

    bool RunsHere() const { return !pinned || hl::Crc32WayRunsHere(way); }
    uint32_t operator()(uint32_t crc, const uint8_t* data, size_t size) const {
        const uint32_t n = static_cast<uint32_t>(size);
        return pinned ? hl::Crc32UpdateBy(way, crc, data, n) : hl::Crc32Update(crc, data, n);
    }
};

void PrintTo(const Update& update, std::ostream* out) {
    *out << update.name;
}

const Update kUpdate{"Picked", false, Crc32Way::kTables};
const Update kTables{"Tables", true, Crc32Way::kTables};
const Update kFold128{"Fold128", true, Crc32Way::kFold128};
const Update kFold512{"Fold512", true, Crc32Way::kFold512};

class Crc32WayTest : public ::testing::TestWithParam<Update> {
protected:
    void SetUp() override {
        if (!GetParam().RunsHere()) GTEST_SKIP() << GetParam().name << " does not run here";
    }
};

struct ByName {
    std::string operator()(const ::testing::TestParamInfo<Update>& info) const {
        return info.param.name;
    }
};

// The tables take 16 bytes a step, the folds 16 after 64 and 64 after 256:
// every length and split across those steps, at every alignment, against one
// bit at a time.
TEST_P(Crc32WayTest, MatchesABitwiseCrcForEveryLengthSplitAndAlignment) {
    const Update& update = GetParam();
    std::vector<uint8_t> bytes(16 + 600);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t at = 0; at < 16; ++at) {
        const uint8_t* data = bytes.data() + at;
        uint32_t bitwise = 0xFFFFFFFFu;  // over the first n bytes
        for (size_t n = 0; at + n <= bytes.size(); ++n) {
            if (n > 0) {
                bitwise ^= data[n - 1];
                for (int bit = 0; bit < 8; ++bit)
                    bitwise = (bitwise & 1u) ? (0xEDB88320u ^ (bitwise >> 1)) : (bitwise >> 1);
            }
            for (size_t split : {size_t(0), n / 3, n > 17 ? n - 17 : 0, n}) {
                const uint32_t head = update(0, data, split);
                ASSERT_EQ(update(head, data + split, n - split), ~bitwise)
                    << "at " << at << ", " << n << " bytes split at " << split;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Crc32WayTest,
                         ::testing::Values(kUpdate, kTables, kFold128, kFold512), ByName());

using Crc32FoldTest = Crc32WayTest;

// Megabytes of random bytes at odd offsets, whole and in slices of the sizes
// the file service and odd ones, against the tables.
TEST_P(Crc32FoldTest, MatchesTheTablesOnLargeRandomBuffers) {
    const Update& update = GetParam();
    std::vector<uint8_t> bytes((3u << 20) + 123);
    std::mt19937 rng(14);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (size_t at : {size_t(0), size_t(1), size_t(15), size_t(33)}) {
        const uint8_t* data = bytes.data() + at;
        const size_t size = bytes.size() - at - 7;
        const uint32_t want = kTables(0, data, size);
        for (size_t slice : {size, size_t(262144), size_t(65536), size_t(4099), size_t(257)}) {
            uint32_t crc = 0;
            for (size_t done = 0; done < size; done += slice)
                crc = update(crc, data + done, std::min(slice, size - done));
            EXPECT_EQ(crc, want) << "at " << at << " in slices of " << slice;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Crc32FoldTest, ::testing::Values(kFold128, kFold512), ByName());

}  // namespace
