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

#include "disc/sector.h"
#include "e2e/disc_images.h"
#include "e2e/fixtures.h"
#include "support/check_codes.h"

namespace {

std::string both_endian(std::uint32_t v) {
    return le32(v) + std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                                 static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A disc made by genisoimage with extra options, from files written here
// and the hard links made after them.
struct disc {
    std::string iso;  // the 2048-byte sectors, as edited
    iso_listing listing;
    std::set<long> marks;  // the sectors that carry end marks
    std::uint32_t first_lba = 0;
};

disc make_disc(const scratch_dir& dir, const std::string& options,
               const std::vector<std::pair<std::string, std::string>>& links = {}) {
    for (const auto& [path, bytes] : std::map<std::string, std::string>{
             {"A.BIN", counting_bytes(3000, 1)},
             {"DATA/TEXT.BIN", counting_bytes(5000, 2)},
             {"H1.BIN", counting_bytes(6000, 4)},
             {"Z.BIN", counting_bytes(10000, 3)},
         }) {
        run_shell("mkdir -p \"$(dirname '" + dir.file("disc/" + path) + "')\"");
        dir.write("disc/" + path, bytes);
    }
    for (const auto& [from, to] : links)
        run_shell("ln '" + dir.file("disc/" + from) + "' '" + dir.file("disc/" + to) + "'");
    run_shell("genisoimage -quiet " + options + " -o '" + dir.file("disc.iso") + "' '" + dir.file("disc") +
              "'");
    disc d;
    d.iso = dir.read("disc.iso");
    return d;
}

// Lists the disc (isoinfo reads a later session's image with -N), and
// marks the last sector of each file and directory.
void list_disc(const scratch_dir& dir, disc& d) {
    dir.write("listed.iso", d.iso);
    const std::string session = d.first_lba == 0 ? "" : "-N " + std::to_string(d.first_lba);
    d.listing = isoinfo_files(dir.file("listed.iso"), session);
    d.marks = last_sectors(d.listing, d.first_lba);
}

std::string raw_of(const disc& d) { return raw_image_of(d.iso, false, d.first_lba, d.marks); }

// The directory record of the extent at lba with the old size, found by
// its extent and data length fields.
std::size_t record_of(const std::string& iso, std::uint32_t lba, std::uint32_t size) {
    const std::size_t at = iso.find(both_endian(lba) + both_endian(size));
    EXPECT_NE(at, std::string::npos);
    return at - 2;
}

// The image a careful rebuild gives: the new bytes at the data's place,
// zeros to the end of its last sector, every record of the extent with the
// new size, and the end marks on the new last sector.
std::string expected_image(disc d, long lba, std::uint32_t old_size, const std::string& bytes,
                           long attribute = 0) {
    const auto data = static_cast<std::size_t>(lba - d.first_lba + attribute) * 2048;
    const std::size_t sectors = std::max<std::size_t>(1, (bytes.size() + 2047) / 2048);
    d.iso.replace(data, bytes.size(), bytes);
    std::fill(d.iso.begin() + static_cast<long>(data + bytes.size()),
              d.iso.begin() + static_cast<long>(data + sectors * 2048), '\0');
    const std::string old_fields = both_endian(static_cast<std::uint32_t>(lba)) + both_endian(old_size);
    const std::string new_fields =
        both_endian(static_cast<std::uint32_t>(lba)) + both_endian(static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t at = d.iso.find(old_fields); at != std::string::npos;
         at = d.iso.find(old_fields, at + 1)) {
        d.iso.replace(at, new_fields.size(), new_fields);
    }
    d.marks.insert(static_cast<long>(data / 2048 + sectors - 1));
    return raw_of(d);
}

std::string patched_image(const scratch_dir& dir, const std::string& raw,
                          const std::vector<std::string>& args) {
    dir.write("disc.bin", raw);
    std::vector<std::string> all = {"-i", "disc.bin", "-d", "d"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("out.ppf");
    const run_result r = run_detached(all, "", dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string image = raw;
    std::string error;
    EXPECT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), image, true, error)) << error;
    return image;
}

void expect_same_valid_image(const std::string& patched, const std::string& expected) {
    ASSERT_EQ(patched.size(), expected.size());
    for (std::size_t lba = 0; lba * 2352 < patched.size(); ++lba) {
        std::string why;
        EXPECT_TRUE(
            check_codes_valid(reinterpret_cast<const std::uint8_t*>(patched.data() + lba * 2352), why))
            << "LBA " << lba << ": " << why;
        EXPECT_EQ(patched.compare(lba * 2352, 2352, expected, lba * 2352, 2352), 0) << "sector " << lba;
    }
}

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
    EXPECT_EQ(r.out, BANNER + GetParam().message);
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
