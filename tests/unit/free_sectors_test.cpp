// Which sectors count as free: owned by nothing (no tree, no boot catalog
// or boot image, no SUSP continuation area) and holding nothing; the
// unlisted data runs apart; end marks only in Mode 2 subheaders; and where
// the volume space size counts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "disc/el_torito.h"
#include "disc/free_map.h"
#include "disc/iso9660.h"
#include "disc/susp.h"
#include "disc/volume_space.h"
#include "support/disc_builder.h"

using namespace std::string_literals;

namespace {

iso_tree& tree() {
    static iso_tree t;
    return t;
}

using runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

runs runs_of(const std::vector<sector_run>& list) {
    runs out;
    for (const sector_run& r : list) out.emplace_back(r.start, r.count);
    return out;
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A CE entry naming the area at lba, from offset on, of length bytes.
std::string ce_entry(std::uint32_t lba, std::uint32_t offset, std::uint32_t length) {
    std::string e = "CE\x1C\x01";
    e.resize(28);
    auto* p = reinterpret_cast<std::uint8_t*>(&e[0]);
    store_both_endian(p + 4, lba);
    store_both_endian(p + 12, offset);
    store_both_endian(p + 20, length);
    return e;
}

// Appends bytes to the system use field of the record written at record_at
// (whose next record would start at at), and moves at past them.
void add_system_use(disc_builder& d, std::uint32_t lba, std::size_t record_at, std::size_t& at,
                    const std::string& bytes) {
    std::uint8_t* r = d.data(lba) + record_at;
    std::memcpy(r + r[0], bytes.data(), bytes.size());
    r[0] = static_cast<std::uint8_t>(r[0] + bytes.size());
    at += bytes.size();
}

// 40 sectors: descriptors 16 (primary), 17 (boot record), 18 (terminator);
// root 20 with Rock Ridge's SP and a CE to 24, whose area names 25 in turn;
// B.BIN (27) with a CD-XA area and then a CE to 26; the boot catalog at 21
// names images at 22-23 (8 units of 512 bytes) and 35 (4 units, in a
// section). 22, 23 and 26 hold zeros, and are owned all the same. 28-29
// hold data nothing lists; 30 zeros; 31 a Form 2 sector of zeros; 32 audio.
disc_builder bootable_disc(bool boot_key = true) {
    disc_builder d(40);
    d.descriptor(20, 2048);
    std::uint8_t* boot = d.data(17);
    boot[0] = 0;
    std::memcpy(boot + 1, "CD001\x01", 6);
    std::memcpy(boot + 7, "EL TORITO SPECIFICATION", 23);
    put_le32(boot + 71, 21);
    std::uint8_t* end = d.data(18);
    end[0] = 255;
    std::memcpy(end + 1, "CD001\x01", 6);
    std::uint8_t* catalog = d.data(21);
    catalog[0] = 1;
    if (boot_key) {
        catalog[30] = 0x55;
        catalog[31] = 0xAA;
    }
    catalog[32] = 0x88;
    catalog[32 + 6] = 8;
    put_le32(catalog + 32 + 8, 22);
    catalog[64] = 0x91;  // the last section header, of one entry
    catalog[64 + 2] = 1;
    catalog[96] = 0x88;
    catalog[96 + 6] = 4;
    put_le32(catalog + 96 + 8, 35);
    std::memset(d.data(35), 0xB0, 2048);

    std::size_t at = 0;
    const std::size_t dot = d.record(20, at, std::string(1, '\0'), 20, 2048, true);
    add_system_use(d, 20, dot, at, std::string("SP\x07\x01\xBE\xEF\x00", 7) + ce_entry(24, 0, 60));
    d.record(20, at, std::string(1, '\1'), 20, 2048, true);
    const std::size_t b = d.record(20, at, "B.BIN;1", 27, 2048, false);
    std::string xa(14, '\0');
    xa[4] = 0x0D;
    xa[5] = 0x55;
    xa[6] = 'X';
    xa[7] = 'A';
    add_system_use(d, 20, b, at, xa + ce_entry(26, 0, 10));
    std::uint8_t* area = d.data(24);
    std::memcpy(area, "ER\x08\x01\x00\x00\x00\x00", 8);
    const std::string more = ce_entry(25, 100, 1900);
    std::memcpy(area + 8, more.data(), more.size());
    std::memcpy(d.data(25) + 100, "NM\x05\x01X", 5);
    std::memset(d.data(27), 0x42, 2048);
    std::memset(d.data(28), 0x11, 2048);
    d.data(29)[2047] = 1;
    d.make_form2(31);
    d.make_audio(32);
    d.seal();
    return d;
}

TEST(BootExtents, AreTheCatalogAndEveryImageItNames) {
    disc_builder d = bootable_disc();
    memory_image image(d.bytes());
    boot_extents boot;
    read_boot_extents(image, 0, boot);
    ASSERT_EQ(boot.count, 3u);
    EXPECT_EQ(boot.extent[0].lba, 21u);
    EXPECT_EQ(boot.extent[0].sectors, 1u);
    EXPECT_EQ(boot.extent[1].lba, 22u);
    EXPECT_EQ(boot.extent[1].sectors, 2u);
    EXPECT_EQ(boot.extent[2].lba, 35u);
    EXPECT_EQ(boot.extent[2].sectors, 1u);
}

TEST(BootExtents, ACatalogWithoutItsKeyOwnsOnlyItself) {
    disc_builder d = bootable_disc(false);
    memory_image image(d.bytes());
    boot_extents boot;
    read_boot_extents(image, 0, boot);
    ASSERT_EQ(boot.count, 1u);
    EXPECT_EQ(boot.extent[0].lba, 21u);
}

TEST(BootExtents, NoneWithoutABootRecord) {
    disc_builder d = sample_disc();
    memory_image image(d.bytes());
    boot_extents boot;
    read_boot_extents(image, 0, boot);
    EXPECT_EQ(boot.count, 0u);
}

TEST(Continuations, AreFollowedFromEveryRecordAndEveryArea) {
    disc_builder d = bootable_disc();
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (std::size_t i = 0; i < tree().continuation_count(); ++i)
        found.emplace_back(tree().continuation(i).lba, tree().continuation(i).sectors);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    EXPECT_EQ(found, (runs{{24, 1}, {25, 1}, {26, 1}}));
}

struct ce_case {
    const char* name;
    std::string bytes;
    std::vector<std::uint32_t> lbas;
};

void PrintTo(const ce_case& c, std::ostream* os) { *os << c.name; }

class ContinuationEntries : public testing::TestWithParam<ce_case> {};

TEST_P(ContinuationEntries, AreReadUpToTheFirstThatIsNone) {
    susp_continuation out[4];
    const std::string& b = GetParam().bytes;
    const std::size_t n = continuations_in(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), out, 4);
    std::vector<std::uint32_t> lbas;
    for (std::size_t i = 0; i < n; ++i) lbas.push_back(out[i].lba);
    EXPECT_EQ(lbas, GetParam().lbas);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ContinuationEntries,
    testing::Values(ce_case{"AfterOtherEntries", "PX\x05\x01x"s + ce_entry(30, 0, 10), {30}},
                    ce_case{"TwoOfThem", ce_entry(30, 0, 10) + ce_entry(31, 0, 10), {30, 31}},
                    ce_case{"NoneAfterST", "ST\x04\x01"s + ce_entry(30, 0, 10), {}},
                    ce_case{"NoneAfterAShortLength", "PX\x02\x01"s + ce_entry(30, 0, 10), {}},
                    ce_case{"NoneCutShort", ce_entry(30, 0, 10).substr(0, 27), {}},
                    ce_case{"NoneInZeros", std::string(40, '\0'), {}}));

TEST(ContinuationSectors, CoverTheAreaFromItsOffset) {
    EXPECT_EQ(continuation_sectors({30, 0, 0}), 1u);
    EXPECT_EQ(continuation_sectors({30, 100, 1948}), 1u);
    EXPECT_EQ(continuation_sectors({30, 100, 1949}), 2u);
}

// Free: 19, 30, 31 (a Form 2 sector of zeros) and 33-34, 36-39; 28-29 hold
// data no record lists.
TEST(FreeMap, LeavesOutOwnedSectorsAndSectorsThatHoldData) {
    disc_builder d = bootable_disc();
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    free_map m;
    m.read(image, tree(), 0, 40);
    EXPECT_EQ(runs_of(m.runs()), (runs{{19, 1}, {30, 2}, {33, 2}, {36, 4}}));
    EXPECT_EQ(runs_of(m.unlisted()), (runs{{28, 2}}));
    // Declared as room, unlisted data count as free all the same.
    m.release({28, 2});
    EXPECT_EQ(runs_of(m.runs()), (runs{{19, 1}, {28, 4}, {33, 2}, {36, 4}}));
}

// A track cut from a larger disc: its sectors are counted from the image's
// first, its extents from LBA 0; the track ends where the next one's
// pregap begins.
TEST(FreeMap, CountsFromTheImageFirstSectorUpToTheTrackEnd) {
    constexpr std::uint32_t FIRST = 1000;
    disc_builder d(40);
    d.descriptor(FIRST + 20, 2048);
    std::size_t at = 0;
    d.record(20, at, std::string(1, '\0'), FIRST + 20, 2048, true);
    d.record(20, at, std::string(1, '\1'), FIRST + 20, 2048, true);
    d.record(20, at, "A.BIN;1", FIRST + 21, 4096, false);
    std::memset(d.data(21), 1, 2048);
    std::memset(d.data(25), 1, 2048);
    std::memset(d.data(36), 1, 2048);  // the next track's pregap: not this track's data
    // Headers name LBAs from FIRST on.
    for (std::uint32_t s = 0; s < 40; ++s) {
        const std::uint32_t frame = FIRST + s + 150;
        const auto bcd = [](std::uint32_t v) { return static_cast<char>((v / 10) << 4 | (v % 10)); };
        d.bytes()[s * 2352 + 12] = bcd(frame / 4500);
        d.bytes()[s * 2352 + 13] = bcd(frame / 75 % 60);
        d.bytes()[s * 2352 + 14] = bcd(frame % 75);
    }
    d.seal();
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, FIRST));
    free_map m;
    m.read(image, tree(), FIRST, 36);
    EXPECT_EQ(runs_of(m.runs()), (runs{{17, 3}, {23, 2}, {26, 10}}));
    EXPECT_EQ(runs_of(m.unlisted()), (runs{{25, 1}}));
    EXPECT_EQ(m.track_sectors(), 36u);
}

struct origin_case {
    const char* name;
    std::uint32_t size;
    std::uint64_t tree_end;
    std::uint32_t first_lba;
    std::uint32_t origin;
};

void PrintTo(const origin_case& c, std::ostream* os) { *os << c.name; }

class VolumeSpaceOrigin : public testing::TestWithParam<origin_case> {};

TEST_P(VolumeSpaceOrigin, IsTheTrackStartOnlyWhenTheSizeEndsBeforeTheTree) {
    const origin_case& c = GetParam();
    EXPECT_EQ(volume_space_origin(c.size, c.tree_end, c.first_lba), c.origin);
}

// A large track: its size exceeds its first LBA whichever way it counts.
INSTANTIATE_TEST_SUITE_P(
    Layouts, VolumeSpaceOrigin,
    testing::Values(origin_case{"FromTheTrackStartLargeTrack", 300000, 12000 + 299000, 12000, 12000},
                    origin_case{"FromZeroLargeTrack", 12000 + 300000, 12000 + 299000, 12000, 0},
                    origin_case{"FromZeroEndingWithTheTree", 12000 + 299000, 12000 + 299000, 12000, 0},
                    origin_case{"FromTheTrackStartSmallTrack", 300, 1000 + 290, 1000, 1000},
                    origin_case{"TrackAtZero", 300, 290, 0, 0}));

TEST(TreeEnd, IsWhereTheLastExtentInsideTheImageEnds) {
    disc_builder d = sample_disc();  // B.TXT at 23 ends last
    std::size_t at = 34 * 3;
    d.record(19, at, "FAR.BIN;1", 5000, 2048, false);  // past the image: left out
    d.record(19, at, "NONE.BIN;1", 24, 0, false);      // owns no sector
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    EXPECT_EQ(tree_end_lba(tree(), 0, 24), 24u);
}

// Bytes 18 and 22 are Mode 2's submode copies, and user data in Mode 1.
TEST(EndMarks, TouchOnlyMode2Subheaders) {
    disc_builder mode1(1, true);
    disc_builder mode2(1);
    auto* raw1 = reinterpret_cast<std::uint8_t*>(&mode1.bytes()[0]);
    auto* raw2 = reinterpret_cast<std::uint8_t*>(&mode2.bytes()[0]);
    raw1[SUBMODE_AT] = raw1[SUBMODE_AT + 4] = 0x89;
    const std::string before = mode1.bytes();
    clear_end_marks(raw1);
    EXPECT_EQ(mode1.bytes(), before);
    raw1[SUBMODE_AT] = raw1[SUBMODE_AT + 4] = 0x08;
    const std::string cleared = mode1.bytes();
    set_end_marks(raw1, SUBMODE_END_MARKS);
    EXPECT_EQ(mode1.bytes(), cleared);
    set_end_marks(raw2, SUBMODE_END_MARKS);
    EXPECT_EQ(raw2[SUBMODE_AT], 0x89);
    EXPECT_EQ(raw2[SUBMODE_AT + 4], 0x89);
    clear_end_marks(raw2);
    EXPECT_EQ(raw2[SUBMODE_AT], 0x08);
    EXPECT_EQ(raw2[SUBMODE_AT + 4], 0x08);
}

}  // namespace
