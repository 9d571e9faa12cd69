/*
 * Builds small disc images in memory and checks what is read back: the directory tree, lookup by
 * exact and by nearest path, the verdict on an image's format, and the map of free sectors. The
 * tree tests fill a disc_builder, wrap its bytes in a memory_image and call tree().read() on it.
 * They share one iso_tree, so each test must read its own image before it looks anything up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/free_map.h"
#include "disc/iso9660.h"
#include "support/disc_builder.h"

namespace {

// Large tables: one tree for all tests.
iso_tree& tree() {
    // Built on the first call and kept until the program ends. An index from find() or closest()
    // belongs to the image read last, so it must not be carried over a read().
    static iso_tree t;
    return t;
}

std::vector<std::string> paths_of(const iso_tree& t) {
    std::vector<std::string> paths;
    // Starts at 1 because entry 0 is the root, which is counted by count() but is not one of the
    // listed paths.
    for (std::size_t i = 1; i < t.count(); ++i) paths.emplace_back(t.path(t.entry(i)));
    return paths;
}

TEST(IsoTree, ListsEveryFileWithItsExtentAndRecord) {
    disc_builder d = sample_disc();
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    // Paths come in the order of the walk, not sorted: /README.;1 stands before /DIR. The "." and
    // ".." records are not listed.
    EXPECT_EQ(paths_of(tree()), (std::vector<std::string>{"/A.BIN;1", "/README.;1", "/DIR", "/DIR/B.TXT;1"}));
    const iso_entry& b = tree().entry(static_cast<std::size_t>(tree().find("/DIR/B.TXT;1")));
    EXPECT_EQ(b.lba, 23u);
    EXPECT_EQ(b.size, 5u);
    EXPECT_EQ(b.record_lba, 19u);
    EXPECT_EQ(b.record_at, 68u);  // after "." and ".." of 34 bytes each
    EXPECT_FALSE(b.directory);
}

struct find_case {
    const char* wanted;
    const char* found;  // nullptr: none
};

void PrintTo(const find_case& c, std::ostream* os) { *os << c.wanted; }

class IsoFind : public testing::TestWithParam<find_case> {};

TEST_P(IsoFind, MatchesAsDiscToolsDo) {
    disc_builder d = sample_disc();
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    // The index is signed so that -1 can mean no match; it is checked before the cast to
    // std::size_t, which would turn -1 into a huge index.
    const long i = tree().find(GetParam().wanted);
    if (GetParam().found == nullptr) {
        EXPECT_EQ(i, -1);
    } else {
        ASSERT_GE(i, 0);
        EXPECT_STREQ(tree().path(tree().entry(static_cast<std::size_t>(i))), GetParam().found);
    }
}

// A wanted path without a version takes what is there, but a given version must match. Case, the
// kind of slash, a missing leading slash and the bare dot that ends "README." make no difference.
// The folder does: /B.TXT is not searched for in /DIR, and the root itself is never found.
INSTANTIATE_TEST_SUITE_P(Paths, IsoFind,
                         testing::Values(find_case{"/A.BIN;1", "/A.BIN;1"}, find_case{"/A.BIN", "/A.BIN;1"},
                                         find_case{"a.bin", "/A.BIN;1"},
                                         find_case{"/dir/b.txt", "/DIR/B.TXT;1"},
                                         find_case{"\\DIR\\B.TXT;1", "/DIR/B.TXT;1"},
                                         find_case{"/README", "/README.;1"}, find_case{"/DIR", "/DIR"},
                                         find_case{"/A.BIN;2", nullptr}, find_case{"/B.TXT", nullptr},
                                         find_case{"/DIR/B.TXT/X", nullptr}, find_case{"/", nullptr}));

// Untrusted trees: each damage is skipped, never followed, never a hang.
TEST(IsoTree, SkipsLoopsAndDirectoriesListedTwice) {
    disc_builder d = sample_disc();
    // B.TXT;1 starts at 68 and takes 33 bytes plus 7 for its name, 40 in all, so the next record
    // goes at 108.
    std::size_t at = 108;  // after B.TXT's record in DIR
    // UP points back to the root's sector and SELF to the directory holding it. Neither may even
    // appear as an entry, since both extents are already in the tree.
    d.record(19, at, "UP", 18, 2048, true);
    d.record(19, at, "SELF", 19, 2048, true);
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    EXPECT_EQ(paths_of(tree()), (std::vector<std::string>{"/A.BIN;1", "/README.;1", "/DIR", "/DIR/B.TXT;1"}));
}

TEST(IsoTree, AZeroLengthRecordPadsToTheSectorEnd) {
    disc_builder d(24);
    d.descriptor(18, 4096);  // the root spans sectors 18 and 19
    std::size_t at = 0;
    d.record(18, at, "ONE;1", 20, 1, false);
    // record() has moved at past ONE;1. The byte found there is a record length of 0, which sends
    // the reader to the next sector, so HIDDEN;1 must stay unseen while TWO;1 is found.
    at += 10;  // a gap of zero bytes, then a record that is padding's victim
    d.record(18, at, "HIDDEN;1", 21, 1, false);
    at = 0;
    d.record(19, at, "TWO;1", 22, 1, false);
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    EXPECT_EQ(paths_of(tree()), (std::vector<std::string>{"/ONE;1", "/TWO;1"}));
}

TEST(IsoTree, SkipsRecordsThatDontFitAndStaysInsideTheImage) {
    disc_builder d(24);
    d.descriptor(18, 0xFFFFFFFF);  // an absurd root size
    std::size_t at = 0;
    d.record(18, at, "OK;1", 20, 1, false);
    // record() returns where the record starts; byte 32 of a directory record holds the length of
    // its name.
    std::size_t bad = d.record(18, at, "LONGNAME;1", 21, 1, false);
    d.data(18)[bad + 32] = 200;                             // a name longer than its record
    // FAR keeps its own entry, as its record is well formed; just its contents can't be read.
    d.record(18, at, "FAR", 0x7FFFFFF0, 0xFFFFFFFF, true);  // a directory past the image's end
    at = 2040;
    d.data(18)[at] = 40;  // a record running past the sector's end
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    EXPECT_EQ(paths_of(tree()), (std::vector<std::string>{"/OK;1", "/FAR"}));
}

TEST(IsoTree, NoDescriptorNoTree) {
    disc_builder d(20);
    memory_image image(d.bytes());
    // An image without a descriptor fails to read, but over_limit() stays false, so a caller can
    // tell this failure from a tree that is too big.
    EXPECT_FALSE(tree().read(image, 0));
    EXPECT_FALSE(tree().over_limit());
}

// Five folders of 200 characters deep, and a file in the last one whose
// name takes its path to name_len + 1006 characters.
class IsoPathLimit : public testing::TestWithParam<std::size_t> {};

TEST_P(IsoPathLimit, AcceptsPathsShorterThanTheLimitAndNamesIt) {
    disc_builder d(25);
    d.descriptor(18, 2048);
    for (std::uint32_t level = 0; level < 5; ++level) {
        std::size_t at = 0;
        // Each folder's record lies in sector 18 + level and points to the next sector; the fifth
        // leads to sector 23, where the file is recorded. A name of 200 keeps the record length
        // within its single byte.
        d.record(18 + level, at, std::string(200, static_cast<char>('A' + level)), 19 + level, 2048, true);
    }
    std::size_t at = 0;
    // The version takes two of the wanted characters, so the whole name is GetParam() long.
    const std::string name = std::string(GetParam() - 2, 'F') + ";1";
    d.record(23, at, name, 24, 1, false);
    memory_image image(d.bytes());
    // Five times a slash and 200 characters, then a slash and the name: 17 gives 1023, 18 gives
    // 1024.
    const std::size_t len = 5 * 201 + 1 + GetParam();
    const bool fits = len < iso_tree::MAX_PATH_LEN;
    // One path that is too long fails the whole read instead of being left out, and over_limit()
    // gives the reason.
    EXPECT_EQ(tree().read(image, 0), fits) << len;
    EXPECT_EQ(tree().over_limit(), !fits) << len;
    if (fits) {
        EXPECT_EQ(std::strlen(tree().path(tree().entry(tree().count() - 1))), len);
    }
}

INSTANTIATE_TEST_SUITE_P(NameLengths, IsoPathLimit, testing::Values(std::size_t{17}, std::size_t{18}));

struct volume_case {
    const char* name;
    std::string bytes;
    // Size the image claims to have, whatever bytes holds; rows with 0 go by the length of bytes.
    std::uint64_t size;
    volume_check result;
    std::uint32_t first_lba = 0;
    std::uint32_t sheet_lba = ANY_FIRST_LBA;  // where a cue sheet puts the first sector
};

void PrintTo(const volume_case& c, std::ostream* os) { *os << c.name; }

class VolumeCheck : public testing::TestWithParam<volume_case> {};

TEST_P(VolumeCheck, TellsWhatTheImageIs) {
    memory_image image(GetParam().bytes, GetParam().size);
    volume_facts facts;
    EXPECT_EQ(check_volume(image, facts, GetParam().sheet_lba), GetParam().result);
    // first_lba is compared for accepted images alone; in the other rows it has no meaning.
    if (GetParam().result == volume_check::ok) {
        EXPECT_EQ(facts.first_lba, GetParam().first_lba);
    }
}

std::string raw_disc() { return sample_disc().bytes(); }

// 0x8000 is sector 16 at 2048 bytes a sector. The total of 40960 bytes is no multiple of 2352, so
// this image must be recognised before it could be called not_whole.
std::string iso_2048() {
    std::string iso(20 * 2048, '\0');
    // The literal is split because a hex escape takes all hex digits that follow: "\x01CD001"
    // would be read as one oversized escape.
    iso.replace(0x8000, 6,
                "\x01"
                "CD001");
    return iso;
}

// Takes bytes by value, so the change is made to a copy and the caller's image stays whole.
std::string without(std::string bytes, std::size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

// The sample disc with sector 16's header naming another LBA (BCD m, s, f).
std::string headed(std::uint8_t m, std::uint8_t s, std::uint8_t f) {
    std::string bytes = raw_disc();
    // A raw sector opens with 12 sync bytes; minute, second and frame follow at 12, 13 and 14.
    bytes[16 * 2352 + 12] = static_cast<char>(m);
    bytes[16 * 2352 + 13] = static_cast<char>(s);
    bytes[16 * 2352 + 14] = static_cast<char>(f);
    return bytes;
}

// User data starts 24 bytes into a raw sector, so 24 + 1 hits the "CD001" mark and 24 + 129 the
// high byte of the little-endian block size: 0x02 there makes 0x0200, or 512. The size 2352 << 21
// is 4932501504, past 4 GiB yet whole sectors, so not_whole can't be the answer. 00:02:15 is frame
// 165, LBA 15; as sector 16 it would put the image's start at -1.
INSTANTIATE_TEST_SUITE_P(
    Images, VolumeCheck,
    testing::Values(
        volume_case{"Raw", raw_disc(), 0, volume_check::ok},
        volume_case{"Iso2048", iso_2048(), 0, volume_check::iso_2048},
        volume_case{"NotWhole", raw_disc() + "x", 0, volume_check::not_whole},
        volume_case{"FourGiB", raw_disc(), std::uint64_t{2352} << 21, volume_check::too_large},
        volume_case{"NoSync", without(raw_disc(), 16 * 2352 + 1, 0), 0, volume_check::no_sync},
        volume_case{"NoDescriptor", without(raw_disc(), 16 * 2352 + 24 + 1, 'X'), 0,
                    volume_check::no_descriptor},
        volume_case{"TooSmall", std::string(2352 * 4, '\0'), 0, volume_check::no_sync},
        // 00:15:66 is frame 1191, LBA 1041: the image starts at LBA 1025.
        volume_case{"StartsLater", headed(0x00, 0x15, 0x66), 0, volume_check::ok, 1025},
        volume_case{"WhereTheSheetPutsIt", headed(0x00, 0x15, 0x66), 0, volume_check::ok, 1025, 1025},
        volume_case{"ElsewhereThanTheSheet", headed(0x00, 0x15, 0x66), 0, volume_check::lba_differs, 0, 1175},
        volume_case{"AtZeroWhereTheSheetSaysLater", raw_disc(), 0, volume_check::lba_differs, 0, 150},
        volume_case{"NamesLba15", headed(0x00, 0x02, 0x15), 0, volume_check::low_first_lba},
        volume_case{"NoAddress", headed(0x00, 0x00, 0x00), 0, volume_check::low_first_lba},
        volume_case{"BlockSize512", without(raw_disc(), 16 * 2352 + 24 + 129, 0x02), 0,
                    volume_check::bad_block_size}));

}  // namespace

namespace {

// Turns the runs into pairs, which the test library can compare and print without help.
std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_of(const free_map& m) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (const sector_run& r : m.runs()) runs.emplace_back(r.start, r.count);
    return runs;
}

// The sample disc: system area 0-15, descriptor 16, root 18, DIR 19, A.BIN
// 20-21, README 22, B.TXT 23; sector 17 holds no descriptor, so it is free.
TEST(FreeMap, LeavesOnlyTheSectorsNothingOwns) {
    disc_builder d = sample_disc();
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    free_map m;
    m.build(tree(), 0, 26);  // two sectors more than the image: free too
    using runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(runs_of(m), (runs{{17, 1}, {24, 2}}));
    // free_from() counts from the given sector to the end of its run: 25 lies inside the run 24-25
    // and leaves 1, while an owned sector gives 0.
    EXPECT_EQ(m.free_from(17), 1u);
    EXPECT_EQ(m.free_from(20), 0u);
    EXPECT_EQ(m.free_from(25), 1u);
    // The neighbours 19 and 22 are still owned, so the released sectors form a run of their own.
    m.release({20, 2});
    EXPECT_EQ(runs_of(m), (runs{{17, 1}, {20, 2}, {24, 2}}));
    m.take({17, 1});
    // Taking the first sector of a run shortens it from the front: {20, 2} becomes {21, 1}. Taking
    // 17 removed its run altogether.
    m.take({20, 1});
    EXPECT_EQ(runs_of(m), (runs{{21, 1}, {24, 2}}));
}

// A root of 300 files over several sectors, listed out of order, with two
// versions of one name and a name in lower case: find() meets each by its
// sorted path as a walk through every entry would.
// Records in the order find() compares paths, as disc tools write them:
// the tree as walked is that order, two versions of a name kept apart.
TEST(IsoFind, FindsEveryPathOfATreeRecordedInOrder) {
    disc_builder d(30);
    d.descriptor(18, 2048);
    std::size_t at = 0;
    d.record(18, at, "A", 19, 2048, true);
    // The name A is a prefix of A.BIN. Compared byte for byte, "/A.BIN;1" would come before
    // "/A/C.BIN;1", as '.' is 0x2E and '/' is 0x2F, although the record of A stands first here.
    d.record(18, at, "A.BIN;1", 22, 1, false);
    d.record(18, at, "B", 20, 2048, true);
    at = 0;
    d.record(19, at, "C.BIN;1", 23, 1, false);
    d.record(19, at, "C.BIN;2", 24, 1, false);
    d.record(19, at, "D", 21, 2048, true);
    at = 0;
    d.record(21, at, "E.BIN;1", 25, 1, false);
    at = 0;
    d.record(20, at, "F.BIN;1", 26, 1, false);
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    const auto found = [](const char* wanted) {
        const long i = tree().find(wanted);
        // "-" can't be mistaken for a path, since listed paths begin with a slash.
        return i < 0 ? std::string("-") : std::string(tree().path(tree().entry(static_cast<std::size_t>(i))));
    };
    EXPECT_EQ(found("/a"), "/A");
    // Without a version, the first of the two recorded is the answer.
    EXPECT_EQ(found("/A/C.BIN"), "/A/C.BIN;1");
    EXPECT_EQ(found("/A/C.BIN;2"), "/A/C.BIN;2");
    EXPECT_EQ(found("/A/D/E.BIN"), "/A/D/E.BIN;1");
    EXPECT_EQ(found("/A.BIN"), "/A.BIN;1");
    EXPECT_EQ(found("/B/F.BIN"), "/B/F.BIN;1");
    EXPECT_EQ(found("/B"), "/B");
    // E.BIN exists, but in /A/D; a lookup must not slip into a deeper folder.
    EXPECT_EQ(found("/A/E.BIN"), "-");
}

TEST(IsoFind, FindsEveryFileOfALargeDirectory) {
    constexpr std::uint32_t FILES = 300;
    disc_builder d(40);
    d.descriptor(18, 8 * 2048);
    std::uint32_t sector = 18;
    std::size_t at = 0;
    const auto add = [&](const std::string& name, std::uint32_t extent) {
        // Records may not cross a sector's end. The 1 allows for the pad byte that keeps record
        // lengths even; with 44 bytes each, 46 records fit and the 302 take seven of the root's
        // eight sectors.
        if (at + 33 + name.size() + 1 > 2048) {
            ++sector;
            at = 0;
        }
        d.record(sector, at, name, extent, 1, false);
    };
    for (std::uint32_t k = 0; k < FILES; ++k) {
        // 7 and 300 share no factor, so each number comes up exactly once: 0, 7, ... 294, then 1,
        // 8 and so on.
        const std::uint32_t i = k * 7 % FILES;  // out of order
        char name[16];
        std::snprintf(name, sizeof name, "F%03u.BIN;1", static_cast<unsigned>(i));
        // The extent encodes the file's number, so a lookup that lands on a wrong entry shows up.
        // Most extents lie past the 40 sectors of the image, which doesn't keep the files from
        // being listed.
        add(name, 30 + i);
    }
    add("F005.BIN;2", 1005);
    add("lower.txt;1", 1006);
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    // The 300 files, the two added after them, and the root.
    ASSERT_EQ(tree().count(), FILES + 3);
    for (std::uint32_t i = 0; i < FILES; ++i) {
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, "/f%03u.bin", static_cast<unsigned>(i));
        const long found = tree().find(wanted);
        ASSERT_GE(found, 0) << wanted;
        EXPECT_EQ(tree().entry(static_cast<std::size_t>(found)).lba, 30 + i) << wanted;
    }
    const auto lba_of = [](const char* wanted) {
        const long found = tree().find(wanted);
        // 0 stands for not found; no file here has an extent below 30.
        return found < 0 ? 0 : tree().entry(static_cast<std::size_t>(found)).lba;
    };
    EXPECT_EQ(lba_of("/F005.BIN"), 35u) << "the first of the two versions";
    EXPECT_EQ(lba_of("/F005.BIN;2"), 1005u);
    EXPECT_EQ(lba_of("LOWER.TXT"), 1006u);
    EXPECT_EQ(tree().find("/F300.BIN"), -1);
    // A mere prefix of a name is no match, nor is a known name with an unknown version.
    EXPECT_EQ(tree().find("/F00.BIN"), -1);
    EXPECT_EQ(tree().find("/F005.BIN;3"), -1);
}

struct closest_case {
    const char* wanted;
    const char* closest;
};

void PrintTo(const closest_case& c, std::ostream* os) { *os << c.wanted; }

class IsoClosest : public testing::TestWithParam<closest_case> {};

// Distance is measured over the whole path. For /DIR/B the folder /DIR is two edits away and
// /DIR/B.TXT four, yet the file is named, because folders don't compete.
TEST_P(IsoClosest, NamesTheFileFewestEditsAway) {
    disc_builder d = sample_disc();
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    const long i = tree().closest(GetParam().wanted);
    ASSERT_GE(i, 0);
    EXPECT_STREQ(tree().path(tree().entry(static_cast<std::size_t>(i))), GetParam().closest);
}

// Case and versions count for nothing; folders are never the answer.
INSTANTIATE_TEST_SUITE_P(Paths, IsoClosest,
                         testing::Values(closest_case{"/A.BN", "/A.BIN;1"},
                                         closest_case{"/dir/b.tx;1", "/DIR/B.TXT;1"},
                                         closest_case{"/READ.ME", "/README.;1"},
                                         closest_case{"/DR/B.TXT", "/DIR/B.TXT;1"},
                                         closest_case{"/DIR/B", "/DIR/B.TXT;1"}));

TEST(IsoClosest, NoneInATreeWithoutFiles) {
    disc_builder d(24);
    d.descriptor(18, 2048);
    std::size_t at = 0;
    // The tree does hold an entry besides the root, but it is a folder, so there is nothing to
    // suggest.
    d.record(18, at, "EMPTY", 19, 2048, true);
    memory_image image(d.bytes());
    ASSERT_TRUE(tree().read(image, 0));
    EXPECT_EQ(tree().closest("/A.BIN"), -1);
}

}  // namespace
