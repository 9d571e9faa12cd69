/*
 * Checks the arithmetic behind patch records with tables of edge cases: mapping an offset in the
 * data to one in the raw image, cutting a record at a sector's end, the limit on where a file may
 * end, and byte order. The expected values are written out, not computed, so they don't share a
 * mistake with the code they check.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "patch/ppf_layout.h"
#include "patch/record_writer.h"

namespace {

struct offset_case {
    std::uint32_t cd;
    std::uint32_t image;
};

// Listed by this in test names.
void PrintTo(const offset_case& c, std::ostream* os) { *os << std::hex << "0x" << c.cd; }

class CdToImageOffset : public testing::TestWithParam<offset_case> {};

TEST_P(CdToImageOffset, MapsDataSpaceToRawSectors) {
    // The table holds bit patterns, and the cast hands them over as signed: 0xFFFFFFFF goes in as
    // -1.
    EXPECT_EQ(cd_to_image_offset(static_cast<std::int32_t>(GetParam().cd)), GetParam().image);
}

// Each 0x800 data bytes take 0x930 raw bytes, with the data starting at 0x18. So 0x801 is sector
// 1, byte 1: 0x930 + 0x18 + 1 = 0x949. Division rounds toward zero, so -1 stays in sector 0 and
// gives 0x18 - 1 = 0x17.
INSTANTIATE_TEST_SUITE_P(Offsets, CdToImageOffset,
                         testing::Values(offset_case{0, 0x18}, offset_case{0x7FF, 0x817},
                                         offset_case{0x800, 0x948}, offset_case{0x801, 0x949},
                                         offset_case{0x8FF, 0xA47}, offset_case{0x9FE, 0xB46},
                                         offset_case{0x7FFFFFFF, 0x92FFFEE7},
                                         // Read as negative values.
                                         offset_case{0xFFFFFFFF, 0x17}, offset_case{0x80000000, 0x6D000018}));

// first and second add up to len; second is 0 when the piece needs no cut.
struct split_case {
    std::uint32_t cd;
    std::uint32_t len;
    std::uint32_t first;
    std::uint32_t second;
};

// Listed by this in test names.
void PrintTo(const split_case& c, std::ostream* os) {
    *os << "0x" << std::hex << c.cd << "+" << std::dec << c.len;
}

class SplitAtSector : public testing::TestWithParam<split_case> {};

TEST_P(SplitAtSector, CutsOnlyPiecesThatCrossASectorEnd) {
    const split_case& c = GetParam();
    const record_split split = split_at_sector(c.cd, c.len);
    EXPECT_EQ(split.first, c.first);
    EXPECT_EQ(split.second, c.second);
}

// At 1794 a sector has 2048 - 1794 = 254 bytes left, so 255 splits into 254 and 1. Eight records
// of 255 bytes reach 2040, which leaves 8 bytes for the ninth.
INSTANTIATE_TEST_SUITE_P(Pieces, SplitAtSector,
                         testing::Values(split_case{0, 255, 255, 0},     // inside a sector
                                         split_case{1793, 255, 255, 0},  // ends exactly at 2048
                                         split_case{1794, 255, 254, 1},  // one byte over
                                         split_case{2040, 255, 8, 247},  // the 9th record of a sector
                                         split_case{2047, 255, 1, 254},  // starts on the last byte
                                         split_case{2048, 255, 255, 0},  // starts on a sector
                                         split_case{2047, 0, 0, 0},      // empty final record
                                         split_case{0x7FFFFF00, 90, 90, 0},
                                         split_case{0x7FFFFFF0, 16, 16, 0}));  // up to the limit

struct fit_case {
    std::uint32_t cd;
    std::uint32_t size;
    bool fits;
};

// Listed by this in test names.
void PrintTo(const fit_case& c, std::ostream* os) { *os << "0x" << std::hex << c.cd << "+0x" << c.size; }

class FitsBelowLimit : public testing::TestWithParam<fit_case> {};

TEST_P(FitsBelowLimit, AcceptsFilesEndingAtOrBelowTheLimit) {
    EXPECT_EQ(fits_below_limit(GetParam().cd, GetParam().size), GetParam().fits);
}

// The end, cd + size, may reach 0x80000000 but not pass it: 1 + 0x7FFFFFFF fits, 2 + 0x7FFFFFFF
// doesn't. The start must lie below that limit even for an empty file, so 0x80000000 with size 0
// is refused.
INSTANTIATE_TEST_SUITE_P(Limits, FitsBelowLimit,
                         testing::Values(fit_case{0, 0x7FFFFFFF, true}, fit_case{1, 0x7FFFFFFF, true},
                                         fit_case{2, 0x7FFFFFFF, false}, fit_case{0x7FFFFFFF, 1, true},
                                         fit_case{0x7FFFFFFF, 0, true}, fit_case{0x7FFFFFFF, 2, false},
                                         fit_case{0x80000000, 0, false}, fit_case{0xFFFFFFFF, 0, false}));

// The four bytes all differ, so any swapped pair shows.
TEST(LittleEndian, WritesLowByteFirst) {
    std::uint8_t out[4];
    put_le32(out, 0x12345678);
    EXPECT_EQ(out[0], 0x78);
    EXPECT_EQ(out[1], 0x56);
    EXPECT_EQ(out[2], 0x34);
    EXPECT_EQ(out[3], 0x12);
}

}  // namespace
