// Every variant of the EDC and of P and Q that this build carries, byte for
// byte against the portable reference and the published values; a variant
// that the running CPU lacks is skipped by name.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "disc/check_routines.h"
#include "disc/sector.h"
#include "support/check_codes.h"

template <class routine>
void PrintTo(const code_variant<routine>& v, std::ostream* os) {
    *os << v.name;
}

namespace {

template <class routine>
std::vector<code_variant<routine>> all_of(variant_list<routine> list) {
    return {list.begin(), list.end()};
}

template <class routine>
std::string name_of(const testing::TestParamInfo<code_variant<routine>>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
    }
    return name;
}

template <class routine>
void skip_unless_runs_here(const code_variant<routine>& v) {
    if (!v.runs_here) GTEST_SKIP() << "this CPU lacks what the " << v.name << " variant needs";
}

std::vector<std::uint8_t> blank_sector(std::uint8_t mode, std::uint8_t submode) {
    std::vector<std::uint8_t> raw(RAW_SECTOR_LEN, 0);
    for (std::size_t i = 1; i < 11; ++i) raw[i] = 0xFF;
    raw[MODE_AT] = mode;
    if (mode == 2) raw[SUBMODE_AT] = raw[SUBMODE_AT + 4] = submode;
    return raw;
}

// P and Q of a sector through an ECC routine, Mode 2's header counted as
// zero as rebuild_check_codes counts it.
std::vector<std::uint8_t> with_ecc(std::vector<std::uint8_t> raw, ecc_routine ecc) {
    if (raw[MODE_AT] == 2) std::memset(raw.data() + HEADER_AT, 0, 4);
    ecc(raw.data());
    return raw;
}

std::vector<std::uint8_t> random_bytes(std::size_t len, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(len);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The sectors' EDC ranges, and lengths that end at every place in a 64-byte
// step, on starts at every alignment.
struct edc_range {
    const char* name;
    std::size_t from;
    std::size_t len;
};

const edc_range EDC_RANGES[] = {
    {"Mode1", 0, MODE1_EDC_AT},
    {"Form1", SUBHEADER_AT, FORM1_EDC_AT - SUBHEADER_AT},
    {"Form2", SUBHEADER_AT, FORM2_EDC_AT - SUBHEADER_AT},
    {"Empty", 0, 0},
    {"OneByte", 5, 1},
    {"BelowTheFold", 3, 127},
    {"AtTheFold", 1, 128},
    {"OddLength", 7, 1001},
    {"WholeSector", 0, RAW_SECTOR_LEN},
};

class EdcVariant : public testing::TestWithParam<edc_variant> {};

TEST_P(EdcVariant, GivesThePublishedValues) {
    skip_unless_runs_here(GetParam());
    const edc_routine edc = GetParam().run;
    const char* digits = "123456789";
    EXPECT_EQ(edc(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x6EC2EDC4U);
    const std::vector<std::uint8_t> form1 = blank_sector(2, 0x08);
    EXPECT_EQ(edc(form1.data() + SUBHEADER_AT, FORM1_EDC_AT - SUBHEADER_AT), 0x9481880BU);
    const std::vector<std::uint8_t> end_of_file = blank_sector(2, 0x89);
    EXPECT_EQ(edc(end_of_file.data() + SUBHEADER_AT, FORM1_EDC_AT - SUBHEADER_AT), 0x681859ABU);
    const std::vector<std::uint8_t> form2 = blank_sector(2, 0x20);
    EXPECT_EQ(edc(form2.data() + SUBHEADER_AT, FORM2_EDC_AT - SUBHEADER_AT), 0xBEB0133FU);
    std::vector<std::uint8_t> mode1 = blank_sector(1, 0);
    mode1[13] = 0x02;  // LBA 0
    EXPECT_EQ(edc(mode1.data(), MODE1_EDC_AT), 0x2B6813C5U);
}

TEST_P(EdcVariant, AgreesWithTheReferenceOnRandomBytes) {
    skip_unless_runs_here(GetParam());
    const edc_routine edc = GetParam().run;
    for (const edc_range& range : EDC_RANGES) {
        for (std::uint32_t seed = 0; seed < 8; ++seed) {
            const std::vector<std::uint8_t> bytes = random_bytes(RAW_SECTOR_LEN + 16, seed);
            const std::uint8_t* from = bytes.data() + range.from + seed;  // every start alignment
            EXPECT_EQ(edc(from, range.len), edc_reference(from, range.len))
                << range.name << ", seed " << seed;
            EXPECT_EQ(edc_reference(from, range.len), slow_edc(from, range.len)) << range.name;
        }
    }
}

// A lone bit at each place of a Form 1 EDC's range: any place that a fold
// or a table step misplaces gives another CRC.
TEST_P(EdcVariant, AgreesWithTheReferenceOnEveryLoneBit) {
    skip_unless_runs_here(GetParam());
    const edc_routine edc = GetParam().run;
    std::vector<std::uint8_t> bytes(FORM1_EDC_AT - SUBHEADER_AT, 0);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        bytes[at] = static_cast<std::uint8_t>(1U << (at % 8));
        ASSERT_EQ(edc(bytes.data(), bytes.size()), slow_edc(bytes.data(), bytes.size())) << "byte " << at;
        bytes[at] = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(Built, EdcVariant, testing::ValuesIn(all_of(edc_variants())), name_of<edc_routine>);

struct published_ecc {
    const char* name;
    std::uint8_t mode;
    std::uint8_t submode;
    std::size_t tail_from;  // the EDC's place: the tail is the EDC, P and Q
    std::uint32_t tail_crc;
};

const published_ecc PUBLISHED_ECC[] = {
    {"Form1Data", 2, 0x08, FORM1_EDC_AT, 0xB4E1093F},
    {"Form1EndOfFile", 2, 0x89, FORM1_EDC_AT, 0x8851072F},
    {"Mode1Lba0", 1, 0, MODE1_EDC_AT, 0xF9691341},
};

class EccVariant : public testing::TestWithParam<ecc_variant> {};

TEST_P(EccVariant, GivesThePublishedSectors) {
    skip_unless_runs_here(GetParam());
    for (const published_ecc& c : PUBLISHED_ECC) {
        std::vector<std::uint8_t> raw = blank_sector(c.mode, c.submode);
        if (c.mode == 1) raw[13] = 0x02;  // LBA 0
        const std::size_t edc_from = c.mode == 1 ? 0 : SUBHEADER_AT;
        const std::uint32_t edc = edc_reference(raw.data() + edc_from, c.tail_from - edc_from);
        for (int i = 0; i < 4; ++i)
            raw[c.tail_from + static_cast<std::size_t>(i)] = std::uint8_t(edc >> (8 * i));
        std::vector<std::uint8_t> done = with_ecc(raw, GetParam().run);
        std::memcpy(done.data() + HEADER_AT, raw.data() + HEADER_AT, 4);
        EXPECT_EQ(zlib_crc32(done.data() + c.tail_from, RAW_SECTOR_LEN - c.tail_from), c.tail_crc) << c.name;
    }
}

// Random Mode 1 and Form 1 sectors, and sectors of all 0xFF, whose stale
// codes must not count: the same bytes as the reference, and as the slow one.
TEST_P(EccVariant, AgreesWithTheReferenceOnRandomSectors) {
    skip_unless_runs_here(GetParam());
    for (std::uint32_t seed = 0; seed < 24; ++seed) {
        std::vector<std::uint8_t> raw = random_bytes(RAW_SECTOR_LEN, seed);
        if (seed % 8 == 7) std::fill(raw.begin(), raw.end(), std::uint8_t{0xFF});
        raw[MODE_AT] = seed % 2 == 0 ? 1 : 2;
        const std::vector<std::uint8_t> got = with_ecc(raw, GetParam().run);
        const std::vector<std::uint8_t> want = with_ecc(raw, ecc_reference);
        EXPECT_EQ(0, std::memcmp(got.data() + ECC_P_AT, want.data() + ECC_P_AT, RAW_SECTOR_LEN - ECC_P_AT))
            << "seed " << seed;
        std::uint8_t p[172];
        std::uint8_t q[104];
        slow_ecc(want.data() + ECC_INPUT_AT, p, q);
        EXPECT_EQ(0, std::memcmp(p, want.data() + ECC_P_AT, sizeof p)) << "seed " << seed;
        EXPECT_EQ(0, std::memcmp(q, want.data() + ECC_Q_AT, sizeof q)) << "seed " << seed;
    }
}

// A lone byte at each place of the input reaches one P column and one Q
// diagonal through its row, its word and its weight: a misplaced one shows.
TEST_P(EccVariant, AgreesWithTheReferenceOnEveryLoneByte) {
    skip_unless_runs_here(GetParam());
    std::vector<std::uint8_t> raw = blank_sector(1, 0);
    std::fill(raw.begin() + ECC_P_AT, raw.end(), std::uint8_t{0xA5});
    for (std::size_t at = ECC_INPUT_AT; at < ECC_P_AT; ++at) {
        const std::uint8_t before = raw[at];
        raw[at] = static_cast<std::uint8_t>(0x80U >> (at % 8) | 0x01U);
        const std::vector<std::uint8_t> got = with_ecc(raw, GetParam().run);
        const std::vector<std::uint8_t> want = with_ecc(raw, ecc_reference);
        ASSERT_EQ(0, std::memcmp(got.data() + ECC_P_AT, want.data() + ECC_P_AT, RAW_SECTOR_LEN - ECC_P_AT))
            << "byte " << at;
        raw[at] = before;
    }
}

INSTANTIATE_TEST_SUITE_P(Built, EccVariant, testing::ValuesIn(all_of(ecc_variants())), name_of<ecc_routine>);

}  // namespace
