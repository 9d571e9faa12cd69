/*
 * Checks the raw sector code: EDC and ECC, layout detection, header addresses and the rebuilding
 * of codes. Small builders make sectors with a sync pattern, a mode and a submode. The tests then
 * compute codes over them and compare with published values, with a slow reference on random
 * content, or with sectors damaged on purpose. The layout comes from the sector's own bytes, so
 * the builders must set those before the codes are made or checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "disc/sector.h"
#include "support/check_codes.h"
#include "support/raw_sectors.h"

namespace {

// The sync pattern is a zero, ten FF bytes and a zero; the loop sets bytes 1 to 10 and the fill
// leaves the rest.
std::vector<std::uint8_t> blank_sector(std::uint8_t mode) {
    std::vector<std::uint8_t> raw(RAW_SECTOR_LEN, 0);
    for (std::size_t i = 1; i < 11; ++i) raw[i] = 0xFF;
    raw[MODE_AT] = mode;
    return raw;
}

std::vector<std::uint8_t> mode2_sector(std::uint8_t submode) {
    std::vector<std::uint8_t> raw = blank_sector(2);
    raw[SUBMODE_AT] = submode;
    // The subheader is four bytes stored twice, so the submode appears again four bytes on.
    raw[SUBMODE_AT + 4] = submode;
    return raw;
}

std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
    std::string s;
    // Just enough for a space, two digits and the terminating zero.
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", p[i]);
        s += buf;
    }
    return s;
}

TEST(Edc, MatchesThePublishedValues) {
    const char* digits = "123456789";
    EXPECT_EQ(edc_of(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x6EC2EDC4u);

    std::vector<std::uint8_t> form1 = mode2_sector(0x08);
    rebuild_check_codes(form1.data(), sector_layout::mode2_form1);
    EXPECT_EQ(hex_bytes(form1.data() + FORM1_EDC_AT, 4), "0B 88 81 94");

    // Here edc_of is called directly over the subheader and data, up to the EDC field, and the
    // value is laid out low byte first as on disc.
    const std::vector<std::uint8_t> form2 = mode2_sector(0x20);
    std::uint8_t edc[4];
    const std::uint32_t value = edc_of(form2.data() + SUBHEADER_AT, FORM2_EDC_AT - SUBHEADER_AT);
    for (int i = 0; i < 4; ++i) edc[i] = static_cast<std::uint8_t>(value >> (8 * i));
    EXPECT_EQ(hex_bytes(edc, 4), "3F 13 B0 BE");
}

struct published_case {
    const char* name;
    std::uint8_t mode;
    std::uint8_t submode;
    const char* edc;
    // The tail starts at the EDC and runs to the sector's end: 280 bytes from 2072 in Form 1, 288
    // from 2064 in Mode 1.
    std::size_t tail_from;
    std::uint32_t tail_crc;
};

void PrintTo(const published_case& c, std::ostream* os) { *os << c.name; }

class CheckCodes : public testing::TestWithParam<published_case> {};

// The zlib CRC-32 of a sector's tail pins down the EDC, P and Q, and their order.
TEST_P(CheckCodes, MatchThePublishedSectors) {
    const published_case& c = GetParam();
    std::vector<std::uint8_t> raw = c.mode == 1 ? blank_sector(1) : mode2_sector(c.submode);
    if (c.mode == 1) raw[13] = 0x02;  // LBA 0 is 00:02:00
    rebuild_check_codes(raw.data(), c.mode == 1 ? sector_layout::mode1 : sector_layout::mode2_form1);
    EXPECT_EQ(hex_bytes(raw.data() + (c.mode == 1 ? MODE1_EDC_AT : FORM1_EDC_AT), 4), c.edc);
    EXPECT_EQ(zlib_crc32(raw.data() + c.tail_from, RAW_SECTOR_LEN - c.tail_from), c.tail_crc);
}

INSTANTIATE_TEST_SUITE_P(
    Published, CheckCodes,
    testing::Values(published_case{"Form1Data", 2, 0x08, "0B 88 81 94", 2072, 0xB4E1093F},
                    published_case{"Form1EndOfFile", 2, 0x89, "AB 59 18 68", 2072, 0x8851072F},
                    published_case{"Mode1Lba0", 1, 0, "C5 13 68 2B", 2064, 0xF9691341}));

TEST(CheckCodes, PBeginsAsPublished) {
    std::vector<std::uint8_t> raw = mode2_sector(0x08);
    rebuild_check_codes(raw.data(), sector_layout::mode2_form1);
    EXPECT_EQ(hex_bytes(raw.data() + ECC_P_AT, 8), "00 00 00 00 00 00 FB 00");
}

// Random content against the slow references, for both layouts.
TEST(CheckCodes, AgreeWithTheSlowReferenceOnRandomSectors) {
    // The fixed seed gives the same sectors on each run, so a round named in a failure can be
    // repeated.
    std::mt19937 random(2026);
    for (int round = 0; round < 40; ++round) {
        const bool mode1 = round % 2 == 0;
        std::vector<std::uint8_t> raw = mode1 ? blank_sector(1) : mode2_sector(0x08);
        for (std::size_t i = HEADER_AT; i < RAW_SECTOR_LEN; ++i) {
            // Mode and submode stay as built, because the reference reads the layout from the
            // sector and random values there could turn it into another one.
            if (i != MODE_AT && i != SUBMODE_AT && i != SUBMODE_AT + 4)
                raw[i] = static_cast<std::uint8_t>(random());
        }
        rebuild_check_codes(raw.data(), mode1 ? sector_layout::mode1 : sector_layout::mode2_form1);
        std::string why;
        EXPECT_TRUE(check_codes_valid(raw.data(), why)) << "round " << round << ": " << why;
    }
}

TEST(CheckCodes, Mode2ChecksIgnoreTheHeader) {
    std::vector<std::uint8_t> a = mode2_sector(0x08);
    std::vector<std::uint8_t> b = a;
    b[12] = 0x12;
    b[13] = 0x34;
    // The same data byte goes into both, so the sectors differ in the header alone.
    a[100] = b[100] = 0x5A;
    rebuild_check_codes(a.data(), sector_layout::mode2_form1);
    rebuild_check_codes(b.data(), sector_layout::mode2_form1);
    EXPECT_EQ(0,
              std::memcmp(a.data() + FORM1_EDC_AT, b.data() + FORM1_EDC_AT, RAW_SECTOR_LEN - FORM1_EDC_AT));
    EXPECT_EQ(b[12], 0x12);  // and leaves it as it was
}

// Bit 0x20 of the submode picks Form 2, whatever else is set, as 0x28 shows. User data starts
// after 12 bytes of sync and 4 of header, at 16, and 8 later when there is a subheader.
TEST(Layout, IsReadFromTheSectorItself) {
    EXPECT_EQ(layout_of(blank_sector(1).data()), sector_layout::mode1);
    EXPECT_EQ(layout_of(mode2_sector(0x08).data()), sector_layout::mode2_form1);
    EXPECT_EQ(layout_of(mode2_sector(0x28).data()), sector_layout::mode2_form2);
    EXPECT_EQ(layout_of(blank_sector(0).data()), sector_layout::other_mode);
    std::vector<std::uint8_t> audio(RAW_SECTOR_LEN, 0x55);
    EXPECT_EQ(layout_of(audio.data()), sector_layout::no_sync);
    EXPECT_EQ(user_data_at(sector_layout::mode1), 16u);
    EXPECT_EQ(user_data_at(sector_layout::mode2_form1), 24u);
}

// Header addresses as discs carry them, BCD from 00:02:00, both ways.
struct address_case {
    std::uint32_t lba;
    std::uint8_t msf[3];
};

class HeaderAddress : public testing::TestWithParam<address_case> {};

TEST_P(HeaderAddress, IsWrittenAndReadBack) {
    const address_case& c = GetParam();
    // Filled with a value no address holds, so a byte left unwritten shows up.
    std::uint8_t msf[3] = {0xEE, 0xEE, 0xEE};
    header_address(c.lba, msf);
    EXPECT_EQ(0, std::memcmp(msf, c.msf, 3))
        << std::hex << int{msf[0]} << ' ' << int{msf[1]} << ' ' << int{msf[2]};
    std::vector<std::uint8_t> raw = blank_sector(2);
    std::memcpy(raw.data() + HEADER_AT, c.msf, 3);
    std::uint32_t lba = 0;
    ASSERT_TRUE(header_lba(raw.data(), lba));
    EXPECT_EQ(lba, c.lba);
}

// An address is the LBA plus 150 frames, at 75 frames a second. 4349 + 150 = 4499 is 59 seconds
// and 74 frames; one more makes a full minute. 359849 gives 79:59:74, the last frame before minute
// 80.
INSTANTIATE_TEST_SUITE_P(
    Lbas, HeaderAddress,
    testing::Values(address_case{0, {0x00, 0x02, 0x00}}, address_case{16, {0x00, 0x02, 0x16}},
                    address_case{74, {0x00, 0x02, 0x74}}, address_case{75, {0x00, 0x03, 0x00}},
                    address_case{4349, {0x00, 0x59, 0x74}}, address_case{4350, {0x01, 0x00, 0x00}},
                    address_case{359849, {0x79, 0x59, 0x74}}));

struct whole_sector_case {
    const char* name;
    std::uint8_t submode;           // of the sector put in whole
    std::uint8_t replaced_submode;  // of the image's sector it takes the place of
    bool replaced_edc_zero;
    const char* edc;  // where the new sector's own form keeps it
};

void PrintTo(const whole_sector_case& c, std::ostream* os) { *os << c.name; }

class WholeSectorCodes : public testing::TestWithParam<whole_sector_case> {};

// The new sector's own submode picks its codes; a Form 2 EDC stays zero
// only where the image's sector carried a zero EDC.
TEST_P(WholeSectorCodes, FollowTheNewFormAndKeepZeroEdcs) {
    const whole_sector_case& c = GetParam();
    std::vector<std::uint8_t> replaced = mode2_sector(c.replaced_submode);
    if (!c.replaced_edc_zero) {
        const std::size_t edc_at = (c.replaced_submode & SUBMODE_FORM2) != 0 ? FORM2_EDC_AT : FORM1_EDC_AT;
        // One byte is enough to make the replaced EDC nonzero; it needn't be a correct code.
        replaced[edc_at] = 0x5A;
    }
    std::vector<std::uint8_t> raw = mode2_sector(c.submode);
    const std::size_t edc_at = (c.submode & SUBMODE_FORM2) != 0 ? FORM2_EDC_AT : FORM1_EDC_AT;
    // With no zeros left in this area, a zero EDC in the result must have been written by the
    // rebuild.
    std::fill(raw.begin() + static_cast<long>(edc_at), raw.end(), 0xEE);  // stale codes
    rebuild_mode2_codes(raw.data(), replaced.data());
    EXPECT_EQ(hex_bytes(raw.data() + edc_at, 4), c.edc);
    std::string why;
    // A zero Form 2 EDC is a kept mark and not a computed code, so it isn't held against the
    // reference.
    if (std::string(c.edc) != "00 00 00 00") {
        EXPECT_TRUE(check_codes_valid(raw.data(), why)) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Published, WholeSectorCodes,
    testing::Values(whole_sector_case{"Form2OverARealEdc", 0x20, 0x20, false, "3F 13 B0 BE"},
                    whole_sector_case{"Form2OverAZeroEdc", 0x20, 0x20, true, "00 00 00 00"},
                    whole_sector_case{"Form2OverForm1", 0x20, 0x08, false, "3F 13 B0 BE"},
                    // Zero-filled Form 1 padding: its zero EDC is no Form 2 EDC left at zero.
                    whole_sector_case{"Form2OverForm1WithAZeroEdc", 0x20, 0x08, true, "3F 13 B0 BE"},
                    whole_sector_case{"Form1OverAZeroEdc", 0x08, 0x20, true, "0B 88 81 94"}));

}  // namespace

namespace {

struct codes_case {
    const char* name;
    bool mode1;
    bool form2;
    std::size_t flipped;  // a byte changed after the codes were made; 0: none
    code_check expected;
};

void PrintTo(const codes_case& c, std::ostream* os) { *os << c.name; }

class StoredCodes : public testing::TestWithParam<codes_case> {};

TEST_P(StoredCodes, TellsWhichCodesNoLongerHold) {
    const codes_case& c = GetParam();
    std::vector<std::uint8_t> data(USER_DATA_LEN);
    // The values wrap at 256, giving varied data instead of one repeated byte.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::vector<std::uint8_t> raw(RAW_SECTOR_LEN);
    wrap_sector(data.data(), 20, c.mode1, raw.data(), c.form2);
    // XOR with a nonzero value is sure to change the byte, whatever wrap_sector wrote there.
    if (c.flipped != 0) raw[c.flipped] ^= 0x5A;
    const code_check got = check_codes(raw.data());
    EXPECT_EQ(got.has_codes, c.expected.has_codes);
    EXPECT_EQ(got.edc_valid, c.expected.edc_valid);
    EXPECT_EQ(got.ecc_valid, c.expected.ecc_valid);
}

// A data byte breaks both codes, while a byte of the EDC field counts against the EDC alone and a
// P or Q byte against the ECC alone. In Mode 1 the zero field after the EDC is judged with it.
// Form2StoredEdcWrong turns a zero EDC byte into 0x5A, so the field no longer reads as left empty
// and fails. Audio breaks the sync at byte 1: the sector then has no codes, and both validity
// flags stay true.
INSTANTIATE_TEST_SUITE_P(
    Sectors, StoredCodes,
    testing::Values(codes_case{"Form1AsMade", false, false, 0, {true, true, true}},
                    codes_case{"Form1DataByte", false, false, 100, {true, false, false}},
                    codes_case{"Form1SubheaderByte", false, false, SUBMODE_AT, {true, false, false}},
                    // Mode 2's P and Q count the header as zero; its EDC starts after it.
                    codes_case{"Form1HeaderByte", false, false, 14, {true, true, true}},
                    codes_case{"Form1EdcByte", false, false, FORM1_EDC_AT, {true, false, true}},
                    codes_case{"Form1QByte", false, false, ECC_Q_AT + 3, {true, true, false}},
                    codes_case{"Mode1AsMade", true, false, 0, {true, true, true}},
                    codes_case{"Mode1HeaderByte", true, false, 14, {true, false, false}},
                    codes_case{"Mode1ZeroField", true, false, MODE1_EDC_AT + 6, {true, false, true}},
                    codes_case{"Mode1PByte", true, false, ECC_P_AT, {true, true, false}},
                    // Pressed discs leave a Form 2 EDC at zero; a stored one must hold.
                    codes_case{"Form2ZeroEdc", false, true, 0, {true, true, true}},
                    codes_case{"Form2StoredEdcWrong", false, true, FORM2_EDC_AT, {true, false, true}},
                    codes_case{"Audio", false, false, 1, {false, true, true}}));

}  // namespace
