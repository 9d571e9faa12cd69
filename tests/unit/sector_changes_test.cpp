/*
 * Checks how the differences between two versions of one raw sector are written as patch records.
 * Each case marks ranges of changed bytes, has write_sector_changes send records to the shared
 * patch_stream, and parses the resulting file by hand. The records are compared with the expected
 * list and also applied to the old sector, which must then equal the new one. The stream has to be
 * attached before the write and closed before the file is read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "disc/sector.h"
#include "patch/image_records.h"
#include "patch/streams.h"
#include "support/ppf_reader.h"
#include "support/scratch_dir.h"

namespace {

using record_list = std::vector<std::pair<std::uint32_t, std::size_t>>;  // raw offset, length

struct changes_case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> changed;  // [from, to) of changed bytes
    record_list records;
};

void PrintTo(const changes_case& c, std::ostream* os) { *os << c.name; }

class SectorChanges : public testing::TestWithParam<changes_case> {};

// The records for one sector (LBA 2), read back from what the stream wrote.
TEST_P(SectorChanges, CoverEveryChangedByteInRecordsThatPayOff) {
    std::vector<std::uint8_t> before(RAW_SECTOR_LEN, 0x11);
    std::vector<std::uint8_t> now = before;
    for (const auto& [from, to] : GetParam().changed) {
        for (std::size_t i = from; i < to; ++i) now[i] = 0x22;
    }
    scratch_dir dir;
    ASSERT_TRUE(patch_stream.attach(std::fopen(dir.file("records").c_str(), "wb")));
    const std::uint32_t count = write_sector_changes(2, before.data(), now.data());
    // Closing comes before the read, since output still buffered would be absent from the file.
    ASSERT_TRUE(patch_stream.close());

    const std::string bytes = dir.read("records");
    record_list got;
    std::string applied(before.begin(), before.end());
    // Each record is a 4-byte offset, a length byte and the data, so the step is 5 + len.
    for (std::size_t at = 0; at + 5 <= bytes.size();) {
        const std::uint32_t offset = read_le32(bytes, at);
        const auto len = static_cast<unsigned char>(bytes[at + 4]);
        got.emplace_back(offset, len);
        // Offsets count from the start of the image, so the two sectors before LBA 2 are taken
        // off.
        applied.replace(offset - 2 * RAW_SECTOR_LEN, len, bytes.substr(at + 5, len));
        at += 5 + len;
    }
    EXPECT_EQ(got, GetParam().records);
    EXPECT_EQ(count, got.size());
    EXPECT_EQ(applied, std::string(now.begin(), now.end()));
}

constexpr std::uint32_t BASE = 2 * 2352;

// GapOfFourJoined costs 5 + 8 = 13 bytes against 7 + 7 = 14 for two records. With a gap of five
// both ways cost 14, and the records stay apart. A whole sector gives nine records of 255 and one
// of 2352 - 2295 = 57.
INSTANTIATE_TEST_SUITE_P(
    Runs, SectorChanges,
    testing::Values(changes_case{"NoChange", {}, {}},
                    changes_case{"OneByte", {{100, 101}}, {{BASE + 100, 1}}},
                    // A gap of four equal bytes costs less than a record's head of five.
                    changes_case{"GapOfFourJoined", {{10, 12}, {16, 18}}, {{BASE + 10, 8}}},
                    changes_case{"GapOfFiveParted", {{10, 12}, {17, 19}}, {{BASE + 10, 2}, {BASE + 17, 2}}},
                    changes_case{
                        "LongRunCutAt255", {{0, 600}}, {{BASE, 255}, {BASE + 255, 255}, {BASE + 510, 90}}},
                    changes_case{"EndsAtTheSectorEnd", {{2300, 2352}}, {{BASE + 2300, 52}}},
                    changes_case{"WholeSector",
                                 {{0, 2352}},
                                 {{BASE, 255},
                                  {BASE + 255, 255},
                                  {BASE + 510, 255},
                                  {BASE + 765, 255},
                                  {BASE + 1020, 255},
                                  {BASE + 1275, 255},
                                  {BASE + 1530, 255},
                                  {BASE + 1785, 255},
                                  {BASE + 2040, 255},
                                  {BASE + 2295, 57}}}));

}  // namespace
