// Replacements on discs as other tools and pressed discs have them: end
// marks on the last sector of each file and directory, Joliet trees, hard
// links, extended attribute records, records the reader must refuse, and
// data tracks that don't start at LBA 0. Each patched image is compared
// with one built here from the rules a careful rebuild follows.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "e2e/rebuilt_disc.h"

namespace {

struct extent_case {
    const char* name;
    std::string options;  // genisoimage's
    std::string path;     // as isoinfo lists it
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> links;
    long attribute_sectors;  // an extended attribute record put before the data
};

void PrintTo(const extent_case& c, std::ostream* os) { *os << c.name; }

class ExtentReplacement : public testing::TestWithParam<extent_case> {};

TEST_P(ExtentReplacement, GivesTheImageARebuildGives) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const extent_case& c = GetParam();
    scratch_dir dir;
    disc d = make_disc(dir, c.options, c.links);
    list_disc(dir, d);
    const long lba = d.listing.files.at(c.path).first;
    auto old_size = static_cast<std::uint32_t>(d.listing.files.at(c.path).second);
    if (c.attribute_sectors > 0) {
        // The record now says: one sector of attributes, then 2048 bytes of data.
        const std::size_t record = record_of(d.iso, static_cast<std::uint32_t>(lba), old_size);
        d.iso[record + 1] = static_cast<char>(c.attribute_sectors);
        old_size = 2048;
        d.iso.replace(record + 10, 8, both_endian(old_size));
    }
    dir.write("new", c.bytes);
    const std::string patched = patched_image(dir, raw_of(d), {"-r", c.path + "=new"});
    expect_same_valid_image(patched, expected_image(d, lba, old_size, c.bytes, c.attribute_sectors));
}

INSTANTIATE_TEST_SUITE_P(
    Discs, ExtentReplacement,
    testing::Values(extent_case{"ShorterBySectors", "", "/Z.BIN;1", counting_bytes(3000, 9), {}, 0},
                    extent_case{"ShorterWithinItsSectors", "", "/Z.BIN;1", counting_bytes(9000, 9), {}, 0},
                    extent_case{"Emptied", "", "/DATA/TEXT.BIN;1", "", {}, 0},
                    extent_case{"JolietTree", "-J", "/Z.BIN;1", counting_bytes(3000, 9), {}, 0},
                    extent_case{
                        "HardLink", "", "/H1.BIN;1", counting_bytes(2000, 9), {{"H1.BIN", "H2.BIN"}}, 0},
                    extent_case{"ExtendedAttributeRecord", "", "/A.BIN;1", counting_bytes(100, 9), {}, 1}));

// Records the image step can't replace in place are refused by name, and
// associated-file records are neither listed nor matched.
TEST(ExtentRecords, AnAssociatedRecordIsNeverMatched) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    disc d = make_disc(dir, "");
    list_disc(dir, d);
    // A.BIN's record becomes an associated record named Z.BIN, before Z.BIN's own.
    const std::size_t record =
        record_of(d.iso, static_cast<std::uint32_t>(d.listing.files.at("/A.BIN;1").first), 3000);
    d.iso[record + 25] = 0x04;
    d.iso.replace(record + 33, 7, "Z.BIN;1");
    dir.write("disc.bin", raw_of(d));
    const run_result listed = run_detached({"-i", "disc.bin", "-l"}, "", dir.path());
    const std::string a = std::to_string(d.listing.files.at("/A.BIN;1").first);
    EXPECT_EQ(listed.out.find("\n" + std::string(8 - a.size(), ' ') + a + " "), std::string::npos)
        << listed.out;
    dir.write("new", "new Z");
    const long z = d.listing.files.at("/Z.BIN;1").first;
    const std::string patched = patched_image(dir, raw_of(d), {"-r", "/Z.BIN=new"});
    expect_same_valid_image(patched, expected_image(d, z, 10000, "new Z"));
}

struct record_refusal {
    const char* name;
    std::size_t at;  // in Z.BIN's directory record
    char value;
    std::string message;
};

void PrintTo(const record_refusal& c, std::ostream* os) { *os << c.name; }

class ExtentRefusal : public testing::TestWithParam<record_refusal> {};

TEST_P(ExtentRefusal, NamesTheFile) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    disc d = make_disc(dir, "");
    list_disc(dir, d);
    const std::size_t record =
        record_of(d.iso, static_cast<std::uint32_t>(d.listing.files.at("/Z.BIN;1").first), 10000);
    d.iso[record + GetParam().at] = GetParam().value;
    dir.write("disc.bin", raw_of(d));
    dir.write("new", "x");
    const run_result r =
        run_detached({"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=new", "out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, GetParam().message);
    EXPECT_FALSE(dir.exists("out.ppf"));
}

INSTANTIATE_TEST_SUITE_P(
    Records, ExtentRefusal,
    testing::Values(record_refusal{"FileUnitSize", 26, 1, "\nCan't replace /Z.BIN;1: it is interleaved!\n"},
                    record_refusal{"InterleaveGap", 27, 2, "\nCan't replace /Z.BIN;1: it is interleaved!\n"},
                    record_refusal{"MultiExtentFlag", 25, '\x80',
                                   "\nCan't replace /Z.BIN;1: it has more than one extent!\n"}));

// A data track cut from a larger disc: its first sector is LBA 1000, and the
// tree's LBAs count from the disc's start.
TEST(ExtentTrack, StartingAtLba1000IsListedAndPatched) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    disc d = make_disc(dir, "-C 0,1000");
    d.first_lba = 1000;
    list_disc(dir, d);
    const long lba = d.listing.files.at("/Z.BIN;1").first;
    ASSERT_GT(lba, 1000);
    dir.write("disc.bin", raw_of(d));
    const run_result listed = run_detached({"-i", "disc.bin", "-l"}, "", dir.path());
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%lX", (lba - 1000) * 2048);
    EXPECT_NE(
        listed.out.find(std::to_string(lba) + "  " + std::string(10 - std::strlen(offset), ' ') + offset),
        std::string::npos)
        << listed.out;
    dir.write("new", counting_bytes(3000, 9));
    const std::string patched = patched_image(dir, raw_of(d), {"-r", "/Z.BIN=new"});
    expect_same_valid_image(patched, expected_image(d, lba, 10000, counting_bytes(3000, 9)));
}

}  // namespace
