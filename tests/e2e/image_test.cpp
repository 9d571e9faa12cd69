// Patches made from the original image: a genisoimage disc wrapped into raw
// sectors, files replaced by their ISO 9660 path, the patch applied, every
// sector checked, and the files read back with bchunk and isoinfo.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "disc/iso9660.h"
#include "disc/sector.h"
#include "e2e/disc_images.h"
#include "e2e/fixtures.h"
#include "support/check_codes.h"

namespace {

// Several expected messages depend on these sizes: A.BIN takes 2 sectors, TEXT.BIN 3, Z.BIN 5 and
// EMPTY.BIN none. The names have no leading slash and no version, while paths inside the image
// have both, as in /A.BIN;1.
const std::map<std::string, std::string> DISC_FILES = {
    {"A.BIN", counting_bytes(3000, 1)},  {"DATA/TEXT.BIN", counting_bytes(5000, 2)},
    {"DATA/SUB/README.TXT", "hello\n"},  {"DATA/EMPTY.BIN", ""},
    {"Z.BIN", counting_bytes(10000, 3)},
};

// The disc in dir: disc.iso, and disc.bin in Mode 2 Form 1 or Mode 1 sectors.
struct disc {
    std::string iso;
    // The content of disc.bin. A test that changes this string has to write the file again, or the
    // tool will see the old bytes.
    std::string raw;
    // Taken from disc.iso, so it goes on describing the undamaged disc when raw is altered later.
    iso_listing listing;
};

// make_iso has to come first, since isoinfo reads the disc.iso it leaves in dir.
disc make_disc(const scratch_dir& dir, bool mode1 = false) {
    disc d;
    d.iso = make_iso(dir, DISC_FILES);
    d.raw = raw_image_of(d.iso, mode1);
    dir.write("disc.bin", d.raw);
    d.listing = isoinfo_files(dir.file("disc.iso"));
    return d;
}

// Expects the full path with its version, such as /Z.BIN;1; an unknown path throws out of at().
long lba_of(const disc& d, const std::string& path) { return d.listing.files.at(path).first; }

// Puts the image and a description in front of args, so a caller gives only what differs, with the
// patch name last. The tool runs inside dir, which lets file names be relative, and gets no input.
run_result graft(const scratch_dir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-i", "disc.bin", "-d", "graft"});
    return run_detached(args, "", dir.path());
}

// Checks what every patch from the image must be, and returns the image
// with the patch applied.
std::string applied(const scratch_dir& dir, const disc& d, const std::string& patch_name = "out.ppf") {
    const ppf_patch patch = parsed(dir.read(patch_name));
    EXPECT_EQ(patch.image_size, d.raw.size());
    // 0x9320 is 16 * 2352 + 32, which lies in the sector of the volume descriptor. The patch
    // carries these 1024 bytes as they were before it, so that an applier can recognize the image.
    EXPECT_EQ(patch.check_block, d.raw.substr(0x9320, 1024));
    std::uint64_t last_end = 0;
    for (const ppf_record& r : patch.records) {
        // Each record starts at or after the end of the one before it: neighbours may touch but
        // not overlap.
        EXPECT_GE(r.offset, last_end) << "records in ascending order";
        // A PPF record stores its length in a single byte.
        EXPECT_LE(r.data.size(), 255u);
        // Compares the sectors of the first and the last byte. A record of 4 bytes at offset 2350
        // would give sectors 0 and 1 and fail.
        EXPECT_EQ(r.offset / 2352, (r.offset + r.data.size() - 1) / 2352) << "a record crosses a sector";
        last_end = r.offset + r.data.size();
    }
    // Applied to a copy, so the caller can still compare the result with d.raw.
    std::string image = d.raw;
    std::string error;
    EXPECT_TRUE(apply_ppf(patch, image, true, error)) << error;
    return image;
}

// Every data sector has valid EDC and ECC, and only allowed sectors changed.
void expect_valid_disc(const std::string& before, const std::string& after, const std::set<long>& allowed) {
    // The loop below reads both images at the same offsets, so it may run only when their lengths
    // agree.
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t lba = 0; lba * RAW_SECTOR_LEN < after.size(); ++lba) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(after.data() + lba * RAW_SECTOR_LEN);
        std::string why;
        EXPECT_TRUE(check_codes_valid(raw, why)) << "LBA " << lba << ": " << why;
        // A sector in the set may change but need not.
        if (allowed.count(static_cast<long>(lba)) == 0) {
            EXPECT_EQ(after.compare(lba * RAW_SECTOR_LEN, RAW_SECTOR_LEN, before, lba * RAW_SECTOR_LEN,
                                    RAW_SECTOR_LEN),
                      0)
                << "LBA " << lba << " was not to change";
        }
    }
}

struct replace_case {
    const char* name;
    bool mode1;
    // Paths carry their version here, since they also serve as keys into the listing.
    std::vector<std::pair<std::string, std::string>> files;  // ISO path, new content
};

void PrintTo(const replace_case& c, std::ostream* os) { *os << c.name; }

class ImagePatch : public testing::TestWithParam<replace_case> {};

// Applies the patch to the original and then looks at it from both sides: sector by sector for
// valid codes and stray changes, and through bchunk and isoinfo for the content of the files.
TEST_P(ImagePatch, LeavesAValidDiscWithTheNewFiles) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    const replace_case& c = GetParam();
    scratch_dir dir;
    const disc d = make_disc(dir, c.mode1);
    std::vector<std::string> args;
    std::set<long> allowed;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const auto& [path, bytes] = c.files[i];
        const std::string name = "new" + std::to_string(i);
        dir.write(name, bytes);
        args.insert(args.end(), {"-r", path + "=" + name});
        const long lba = lba_of(d, path);
        // An emptied file still ends in its first sector, whose data is zeroed.
        const long sectors = std::max(1L, static_cast<long>((bytes.size() + 2047) / 2048));
        for (long s = 0; s < sectors; ++s) allowed.insert(lba + s);
        // The size of a file stands in its directory, so that sector changes as well.
        // /DATA/TEXT.BIN;1 is cut after the last slash to /DATA/, the form of the listing's keys.
        allowed.insert(d.listing.directories.at(path.substr(0, path.rfind('/') + 1)));
    }
    args.push_back("out.ppf");
    const run_result r = graft(dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(dir.read("disc.bin"), d.raw) << "the image is only ever read";

    const std::string patched = applied(dir, d);
    expect_valid_disc(d.raw, patched, allowed);
    for (const auto& [path, bytes] : c.files) EXPECT_EQ(extract(dir, patched, c.mode1, path), bytes) << path;
    // A file the patch does not name has to read back as before.
    EXPECT_EQ(extract(dir, patched, c.mode1, "/DATA/SUB/README.TXT;1"), "hello\n");
}

// Two of the sizes are exact fits: 4096 bytes fill both sectors of A.BIN, and 10240 bytes fill the
// five of Z.BIN. A limit that is off by one would refuse them.
INSTANTIATE_TEST_SUITE_P(
    Replacements, ImagePatch,
    testing::Values(
        replace_case{"ShorterFile", false, {{"/DATA/TEXT.BIN;1", counting_bytes(4000, 9)}}},
        replace_case{"LongerWithinItsSectors", false, {{"/A.BIN;1", counting_bytes(4096, 8)}}},
        replace_case{
            "TwoFiles", false, {{"/A.BIN;1", counting_bytes(100, 7)}, {"/Z.BIN;1", counting_bytes(9000, 6)}}},
        replace_case{"EmptiedFile", false, {{"/DATA/TEXT.BIN;1", ""}}},
        replace_case{"Mode1ShorterFile", true, {{"/DATA/TEXT.BIN;1", counting_bytes(4000, 9)}}},
        replace_case{"Mode1TwoFiles",
                     true,
                     {{"/A.BIN;1", counting_bytes(5, 7)}, {"/Z.BIN;1", counting_bytes(10240, 6)}}}));

// Parses each line of the tool's own listing and compares the result with that of isoinfo, for
// both kinds of sectors.
TEST(ImageList, AgreesWithIsoinfo) {
    NEED_TOOLS("genisoimage", "isoinfo");
    for (const bool mode1 : {false, true}) {
        scratch_dir dir;
        const disc d = make_disc(dir, mode1);
        const run_result r = run_detached({"-i", "disc.bin", "-l"}, "", dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.out;
        // Cuts off the banner; the line that comes next holds the column titles and is read only
        // to get past it.
        std::istringstream lines(r.out.substr(BANNER.size()));
        std::string header;
        std::getline(lines, header);
        std::map<std::string, std::pair<long, long>> listed;
        long last_lba = -1;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            long lba = 0;
            std::string offset;
            long size = 0;
            long sectors = 0;
            long room = 0;
            std::string form;
            std::string path;
            fields >> lba >> offset >> size >> sectors >> room >> form;
            // The kind of sector is two words, and the second one replaces the first, so for
            // either kind the value ends as the form or mode number. A lone dash has no second
            // word, and reading on would swallow the path.
            if (form != "-") fields >> form;  // "Form 1", "Mode 1"
            fields >> path;
            listed[path] = {lba, size};
            char hex[32];
            // The offset counts 2048 bytes to a sector, not 2352: LBA 24 is listed as 0xC000.
            std::snprintf(hex, sizeof hex, "0x%lX", lba * 0x800);
            EXPECT_EQ(offset, hex) << line;
            EXPECT_EQ(sectors, (size + 2047) / 2048) << line;
            // The room includes the file's own sectors, so it can't be less than what the file
            // takes.
            EXPECT_GE(room, sectors) << line;
            // An empty file owns no sector whose form could be named.
            if (size > 0) {
                EXPECT_EQ(form, "1") << line;
            }
            // Equal LBAs pass: an empty file takes no space, so another file may start at the same
            // place.
            EXPECT_GE(lba, last_lba) << "sorted by LBA";
            last_lba = lba;
        }
        // Comparing the whole maps finds missing and extra files as well as wrong values.
        EXPECT_EQ(listed, d.listing.files);
        EXPECT_NE(r.out.find(mode1 ? "Mode 1" : "Form 1"), std::string::npos);
    }
}

// A damaged or unsuitable image, or an unsuitable replacement: refused before
// anything is created or asked, with the image left as it was.
struct refusal_case {
    const char* name;
    // The word INSIDE_Z stands for an offset that is known only once the disc has been made.
    std::vector<std::string> args;
    // Everything expected on the error stream. An "LBA ?" in it is filled in with the first sector
    // of Z.BIN.
    std::string message;
    // Alters the raw image before the run, or is null for a disc that stays intact.
    void (*damage)(std::string& raw, const disc& d);
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class ImageRefusal : public testing::TestWithParam<refusal_case> {};

// Beyond the message itself, this checks that no patch appears and that the image keeps its bytes,
// damaged ones included.
TEST_P(ImageRefusal, ComesBeforeAnythingIsCreated) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const refusal_case& c = GetParam();
    scratch_dir dir;
    disc d = make_disc(dir);
    if (c.damage != nullptr) {
        c.damage(d.raw, d);
        // make_disc has already written the intact image, so the damaged one must replace it on
        // disk.
        dir.write("disc.bin", d.raw);
    }
    dir.write("new", counting_bytes(5000, 4));
    dir.write("small", "x");
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        // The offset is hexadecimal and counts 2048 bytes to a sector. Adding 0x10 keeps it away
        // from the file's start, where the file would be replaced as a whole.
        if (arg != "INSIDE_Z") continue;  // a CD offset inside /Z.BIN's first sector
        char offset[16];
        std::snprintf(offset, sizeof offset, "%lX", lba_of(d, "/Z.BIN;1") * 0x800 + 0x10);
        arg = offset;
    }
    const run_result r = run_detached(args, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    std::string message = c.message;
    const std::size_t at = message.find("LBA ?");
    if (at != std::string::npos) message.replace(at, 5, "LBA " + std::to_string(lba_of(d, "/Z.BIN;1")));
    // Only the banner is on standard output, so the run ended before any prompt or report.
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(dir.exists("out.ppf"));
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
}

// Sets the submode of Z.BIN's first sector to data (0x08) plus Form 2 (0x20). The other four
// sectors stay Form 1, so one is enough for the refusal.
void make_z_form2(std::string& raw, const disc& d) {
    raw[static_cast<std::size_t>(lba_of(d, "/Z.BIN;1")) * 2352 + 18] = 0x28;
}
// Breaks the sync pattern, whose second byte is 0xFF in a data sector. Without the pattern the
// sector passes for audio.
void make_z_audio(std::string& raw, const disc& d) {
    raw[static_cast<std::size_t>(lba_of(d, "/Z.BIN;1")) * 2352 + 1] = 0x00;
}
// The user data of a Mode 2 sector starts at byte 24, and the identifier CD001 at byte 1 of the
// descriptor, so this spoils its first letter.
void drop_descriptor(std::string& raw, const disc&) { raw[16 * 2352 + 24 + 1] = 'X'; }
// A logical block size of 512 (both-endian 16-bit at 128), EDC kept valid.
void make_blocks_512(std::string& raw, const disc&) {
    // 512 is 0x0200, stored as 00 02 and then 02 00. The high bytes are therefore the two in the
    // middle, at 129 and 130; the outer ones are zero for 2048 as well.
    raw[16 * 2352 + 24 + 129] = raw[16 * 2352 + 24 + 130] = 0x02;
    rebuild_check_codes(reinterpret_cast<std::uint8_t*>(&raw[16 * 2352]), sector_layout::mode2_form1);
}
// Sector 16's header names LBA 5 (00:02:05).
void name_lba_5(std::string& raw, const disc&) { raw[16 * 2352 + 14] = 0x05; }
void add_a_byte(std::string& raw, const disc&) { raw += 'x'; }
// Points the directory record of name, in the directory at LBA directory,
// at another extent.
void set_extent(std::string& raw, long directory, const std::string& name, std::uint32_t lba) {
    // Start of the directory's user data, behind 24 bytes of sync, header and subheader.
    const std::size_t data = static_cast<std::size_t>(directory) * 2352 + 24;
    const std::size_t at = raw.find(name, data);
    // The search runs on through the rest of the image, so a hit beyond the directory's first
    // sector would be some other text. Directories that spill into a second sector are not
    // handled.
    ASSERT_LT(at, data + 2048);
    std::uint8_t both[8];
    store_both_endian(both, lba);
    // The name begins 33 bytes into a directory record, so at - 33 is the record's start. The
    // extent follows at byte 2, as 4 bytes little-endian and 4 big-endian.
    raw.replace(at - 33 + 2, 8, reinterpret_cast<const char*>(both), 8);
}
// Points /Z.BIN's directory record at sectors past the image's end.
void move_z_past_the_end(std::string& raw, const disc& d) {
    // LBA 0x100000 is sector 1048576, far beyond the few files of this disc.
    set_extent(raw, d.listing.directories.at("/"), "Z.BIN;1", 0x100000);
}

// Points /Z.BIN's directory record at the last LBA, with an extended
// attribute record after which its data would wrap around to LBA 0.
void wrap_z_past_the_last_lba(std::string& raw, const disc& d) {
    // One attribute sector puts the data at 0xFFFFFFFF + 1, which is 0 in 32 bits. A bounds check
    // done in 32 bits would take that for a place inside the image.
    set_extent(raw, d.listing.directories.at("/"), "Z.BIN;1", 0xFFFFFFFF);
    const std::size_t root = static_cast<std::size_t>(d.listing.directories.at("/")) * 2352 + 24;
    // Byte 1 of a directory record is the length of the extended attribute record. set_extent has
    // not touched the name, so the search still finds it.
    raw[raw.find("Z.BIN;1", root) - 33 + 1] = 1;
}

// A.BIN has room for two sectors, so 5000 bytes are 904 over 4096. /Z.BIN and /z.bin;1 count as
// one file, because neither case nor version tells paths apart. The name of 600 letters is longer
// than common file systems take, so opening it fails with its own error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageRefusal,
    testing::Values(
        refusal_case{
            "TooLarge",
            {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new", "out.ppf"},
            "\nCan't replace /A.BIN;1: the new file needs 3 sectors, the old one has room for 2 (at "
            "most 4096 bytes; the new file is 904 bytes over)! --move puts it in free room elsewhere.\n",
            nullptr},
        refusal_case{"NotFound",
                     {"-i", "disc.bin", "-d", "d", "-r", "/data/text.bn=new", "out.ppf"},
                     "\nNo file /data/text.bn in the image; the closest is /DATA/TEXT.BIN;1 (-l lists them "
                     "all)!\n",
                     nullptr},
        refusal_case{"Directory",
                     {"-i", "disc.bin", "-d", "d", "-r", "/data=new", "out.ppf"},
                     "\nCan't replace /data: it is a directory!\n",
                     nullptr},
        refusal_case{"SameFileTwice",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "-r", "/z.bin;1=new", "out.ppf"},
                     "\nCan't replace /z.bin;1 twice in one patch!\n",
                     nullptr},
        refusal_case{
            "EmptyFileOwnsNoSector",
            {"-i", "disc.bin", "-d", "d", "-r", "/DATA/EMPTY.BIN=small", "out.ppf"},
            "\nCan't replace /DATA/EMPTY.BIN;1: the new file needs 1 sector, the old one has room for "
            "0 (at most 0 bytes; the new file is 1 byte over)! --move puts it in free room elsewhere.\n",
            nullptr},
        refusal_case{"NewFileMissing",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=missing", "out.ppf"},
                     "\nCan't open file missing: No such file or directory!\n",
                     nullptr},
        // Files with Form 2 sectors take whole sectors; bytes at an offset
        // inside them are refused.
        refusal_case{
            "Form2SectorsAtAnOffset",
            {"-i", "disc.bin", "-d", "d", "-o", "INSIDE_Z", "small", "out.ppf"},
            "\nCan't write into LBA ?: it is a Form 2 sector! A file with Form 2 sectors (XA audio or "
            "video) is replaced whole with -r, from 2336-byte or 2352-byte sectors.\n",
            make_z_form2},
        refusal_case{"AudioSectors",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nCan't write into LBA ?: it is no data sector!\n",
                     make_z_audio},
        refusal_case{"Iso2048",
                     {"-i", "disc.iso", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nImage disc.iso is a 2048-byte ISO: PPF patches apply to the raw .bin of the disc!\n",
                     nullptr},
        refusal_case{"NotWholeSectors",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nImage disc.bin is not a whole number of 2352-byte sectors!\n",
                     add_a_byte},
        refusal_case{"NoDescriptor",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nImage disc.bin has no ISO 9660 volume descriptor!\n",
                     drop_descriptor},
        refusal_case{"BlockSize512",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nImage disc.bin has a logical block size of 512 bytes, not 2048!\n",
                     make_blocks_512},
        refusal_case{"FirstLbaBelow16",
                     {"-i", "disc.bin", "-l"},
                     "\nImage disc.bin: its sector 16 names LBA 5, below 16!\n",
                     name_lba_5},
        refusal_case{"ExtentPastTheEnd",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nCan't replace /Z.BIN;1: its sectors lie past the image's end!\n",
                     move_z_past_the_end},
        refusal_case{"ExtentWrapsPastTheLastLba",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nCan't replace /Z.BIN;1: its sectors lie past the image's end!\n",
                     wrap_z_past_the_last_lba},
        refusal_case{"ImageMissing",
                     {"-i", "nope.bin", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nCan't open image nope.bin: No such file or directory!\n",
                     nullptr},
        // Longer than any message buffer: printed whole all the same.
        refusal_case{"LongImageName",
                     {"-i", std::string(600, 'n'), "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nCan't open image " + std::string(600, 'n') + ": File name too long!\n",
                     nullptr},
        refusal_case{"OffsetPastTheEnd",
                     {"-i", "disc.bin", "-d", "d", "-o", "FFFFF000", "new", "out.ppf"},
                     "\nThe file doesn't fit in the image: it would end past its last sector!\n",
                     nullptr},
        refusal_case{"PatchIsTheImage",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "--", "disc.bin"},
                     "\nCan't create file disc.bin: it would overwrite an input file!\n",
                     nullptr}));

// A NEWFILE placed with -o at the start of a file's extent replaces that
// file: its directory size changes too.
TEST(ImageOffset, AtAnExtentStartReplacesThatFile) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const long lba = lba_of(d, "/DATA/TEXT.BIN;1");
    char offset[16];
    // Hexadecimal without a prefix, at 2048 bytes to a sector.
    std::snprintf(offset, sizeof offset, "%lX", lba * 0x800);
    dir.write("new", "short now");
    const run_result r = graft(dir, {"-o", offset, "new", "out.ppf"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Two sectors: the one that holds the nine bytes, and the directory whose record changes from
    // 5000 to 9.
    EXPECT_NE(
        r.out.find("/DATA/TEXT.BIN;1: LBA " + std::to_string(lba) + ", 5000 -> 9 bytes, 2 sectors rewritten"),
        std::string::npos)
        << r.out;
    const std::string patched = applied(dir, d);
    // The second and third sectors of the old file are not in the set, so they must keep their old
    // bytes.
    expect_valid_disc(d.raw, patched, {lba, d.listing.directories.at("/DATA/")});
    EXPECT_EQ(extract(dir, patched, false, "/DATA/TEXT.BIN;1"), "short now");
}

TEST(ImageOffset, ElsewhereWritesTheBytesThereAndSaysSo) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const long lba = lba_of(d, "/Z.BIN;1");
    char offset[16];
    // Only 16 bytes are left in the sector at 0x7F0, so the 40 new ones split into 16 there and 24
    // at the start of the next.
    std::snprintf(offset, sizeof offset, "%lX", lba * 0x800 + 0x7F0);
    dir.write("new", counting_bytes(40, 5));
    const run_result r = graft(dir, {"-o", offset, "new", "out.ppf"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("(no ISO 9660 file starts there)"), std::string::npos) << r.out;
    const std::string patched = applied(dir, d);
    // No directory sector is allowed: bytes written inside a file leave its size alone.
    expect_valid_disc(d.raw, patched, {lba, lba + 1});
    for (std::size_t i = 0; i < 40; ++i) {
        // Turns an offset in 2048-byte sectors into one in the raw image. With i = 16 it passes
        // from the last data byte of the first sector to byte 24 of the second, skipping the codes
        // and headers between them.
        const std::size_t cd = static_cast<std::size_t>(lba) * 2048 + 0x7F0 + i;
        EXPECT_EQ(patched[cd / 2048 * 2352 + 24 + cd % 2048], counting_bytes(40, 5)[i]);
    }
}

// Appliers loop on or refuse a patch without records: the patch of an
// unchanged file rewrites one byte with the value it has.
TEST(ImagePatch, TheSameFileGivesOneRecordThatChangesNothing) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    dir.write("same", DISC_FILES.at("A.BIN"));
    const run_result r = graft(dir, {"-r", "/A.BIN=same", "out.ppf"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The 1090 bytes are 1084 before the records, then one record of a 4-byte offset, a 1-byte
    // length and a single data byte.
    EXPECT_NE(r.out.find("0 sectors rewritten\n1 record, patch of 1090 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nThe new files are the same as the old ones: the patch changes nothing.\n"),
              std::string::npos)
        << r.out;
    const ppf_patch patch = parsed(dir.read("out.ppf"));
    ASSERT_EQ(patch.records.size(), 1u);
    // The first byte of the file's user data, 24 bytes into its raw sector.
    EXPECT_EQ(patch.records[0].offset, static_cast<std::uint32_t>(lba_of(d, "/A.BIN;1")) * 2352 + 24);
    EXPECT_EQ(applied(dir, d), d.raw);
}

// An empty file in the place of an empty one writes into no sector, not
// even the one at its LBA: that one may hold no user data, or be the
// image's end.
TEST(ImagePatch, AnEmptyFileForAnEmptyOneRewritesNoSector) {
    NEED_TOOLS("genisoimage", "isoinfo");
    // Lambdas without captures convert to plain function pointers, so each case can carry its own
    // damage.
    const struct {
        const char* name;
        void (*damage)(std::string& raw, const disc& d);
    } cases[] = {
        {"its LBA a Form 2 sector",
         [](std::string& raw, const disc& d) {
             // The LBA in an empty file's record belongs to no data of that file, so the kind of
             // sector found there must not lead to a refusal.
             raw[static_cast<std::size_t>(lba_of(d, "/DATA/EMPTY.BIN;1")) * 2352 + 18] = 0x28;
         }},
        {"its LBA the image's end",
         [](std::string& raw, const disc& d) {
             // One past the last sector, so reading or writing there would go beyond the image.
             set_extent(raw, d.listing.directories.at("/DATA/"), "EMPTY.BIN;1",
                        static_cast<std::uint32_t>(raw.size() / 2352));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        // Each case gets a fresh disc, so the first damage doesn't carry over into the second.
        disc d = make_disc(dir);
        c.damage(d.raw, d);
        dir.write("disc.bin", d.raw);
        dir.write("empty", "");
        const run_result r = graft(dir, {"-r", "/DATA/EMPTY.BIN=empty", "out.ppf"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        // One record is still expected: a patch has to contain one even when no sector changes.
        EXPECT_NE(r.out.find("0 -> 0 bytes, 0 sectors rewritten\n1 record,"), std::string::npos) << r.out;
        EXPECT_EQ(applied(dir, d), d.raw);
    }
}

// Changing one byte of a large file costs that byte and the sector's codes.
TEST(ImagePatch, OneChangedByteGivesASmallPatch) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    std::string big = counting_bytes(1 << 20, 5);
    // The common set of files has none this large, so the disc is built by hand here instead of
    // with make_disc.
    run_shell("mkdir '" + dir.file("disc") + "'");
    dir.write("disc/BIG.BIN", big);
    run_shell("genisoimage -quiet -o '" + dir.file("disc.iso") + "' '" + dir.file("disc") + "'");
    const std::string raw = raw_image_of(dir.read("disc.iso"));
    dir.write("disc.bin", raw);
    // Inverting the bits gives a different value whatever the byte was. It lies in the file's
    // sector 146, counted from 0, since 146 * 2048 = 299008.
    big[300000] = static_cast<char>(~big[300000]);
    dir.write("new", big);
    const run_result r = graft(dir, {"-r", "/BIG.BIN=new", "out.ppf"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // 1084 bytes come before the records. The 300 leave space for the changed byte, for what
    // changes in the sector's 280 bytes of EDC and ECC, and for the 5 bytes that open each record;
    // a sector written whole would go far over.
    EXPECT_LE(dir.read("out.ppf").size(), 1084u + 300u);
    // The size is the same as before, so the directory needs no change and a single sector is
    // counted.
    EXPECT_NE(r.out.find("1048576 -> 1048576 bytes, 1 sector rewritten"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Without -d and -o, the description and the offset are asked for as in a
// plain run.
TEST(ImageOffset, TypedAnswersWorkAsGivenOnes) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    dir.write("new", "typed");
    char offset[16];
    std::snprintf(offset, sizeof offset, "%lX", lba_of(d, "/A.BIN;1") * 0x800);
    // One line of input for each prompt, in the order in which they are asked: description, then
    // offset.
    const run_result r = run_detached({"-i", "disc.bin", "new", "out.ppf"},
                                      "By hand\n" + std::string(offset) + "\n", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with both prompts in that order.
    EXPECT_EQ(r.out.rfind(BANNER + DESC_PROMPT + OFFSET_PROMPT + NO_DIZ, 0), 0u) << r.out;
    const ppf_patch patch = parsed(dir.read("out.ppf"));
    // The field is 50 bytes wide: seven letters and 43 zero bytes.
    EXPECT_EQ(patch.description, "By hand" + zeros(43));
    EXPECT_EQ(extract(dir, applied(dir, d), false, "/A.BIN;1"), "typed");
}

// Ctrl-C at either prompt: the image and an old patch stay as they were.
TEST(ImageInterrupted, LeavesTheImageAndTheOldPatch) {
    NEED_TOOLS("genisoimage", "isoinfo");
    // The first round interrupts the description prompt, the second answers it and interrupts the
    // one for the offset.
    for (const bool at_offset : {false, true}) {
        scratch_dir dir;
        const disc d = make_disc(dir);
        dir.write("new", "x");
        dir.write("out.ppf", OLD_PATCH);
        // Runs on a pseudo-terminal, because keystroke input and Ctrl-C as a key need a terminal
        // and not a pipe.
        pty_session s(tool_command({"-i", "disc.bin", "new", "out.ppf"}), dir.path());
        ASSERT_TRUE(s.wait_for("(max 50 chars): ")) << s.output();
        // Seeing the prompt is not enough: the terminal has to be in keystroke mode before a key
        // is sent, or the key might be handled in the old mode.
        ASSERT_TRUE(s.wait_keystroke_mode(true));
        if (at_offset) {
            s.send("d\r");
            ASSERT_TRUE(s.wait_for("bin offset): "));
        }
        s.send("\x03");
        // The process has to end by the signal itself and not with an exit code, so that a calling
        // shell can tell it was interrupted.
        EXPECT_EQ(s.finish().signal, SIGINT);
        EXPECT_EQ(dir.read("disc.bin"), d.raw);
        EXPECT_EQ(dir.read("out.ppf"), OLD_PATCH);
    }
}

}  // namespace

namespace {

// Files under /sys claim a size of a page but hold fewer bytes: the run
// names the file that read short, and no patch is left.
TEST(ImagePatch, ANewFileThatReadsShortIsNamed) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const std::string short_file = "/sys/kernel/uevent_seqnum";
    struct stat st {};
    // The claimed size must be more than the short number the file holds, hence the 64. It must
    // also fit the five sectors of Z.BIN, or the run would stop at the size check without reading
    // anything.
    if (stat(short_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 64 || st.st_size > 10000) {
        GTEST_SKIP() << "no file here that reads shorter than its size";
    }
    scratch_dir dir;
    const disc d = make_disc(dir);
    dir.write("small", "x");
    // A second, readable file comes after the short one, so the message has to name the one that
    // failed and not simply the last.
    const run_result r = graft(dir, {"-r", "/Z.BIN=" + short_file, "-r", "/A.BIN=small", "out.ppf"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\nCan't read file " + short_file + "!\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
}

}  // namespace

namespace {

// A folder of changed, identical and linked files beside a -r replacement:
// the changed ones are placed, the identical ones skipped, a link to a
// file counts as that file and a link to a folder is not followed.
TEST(ImageTree, ReplacesTheChangedFilesAndSkipsTheSame) {
    // The paths in the folder stand for paths in the image, and -r adds a file from elsewhere.
    // Both kinds end up in one patch.
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const std::string new_text = counting_bytes(4000, 9);
    const std::string new_z = counting_bytes(9000, 6);
    run_shell("mkdir -p '" + dir.file("mod/data/SUB") + "'");
    dir.write("mod/data/text.bin", new_text);                                    // changed, in another case
    dir.write("mod/data/SUB/README.TXT", DISC_FILES.at("DATA/SUB/README.TXT"));  // the same
    dir.write("mod/data/EMPTY.BIN", "");                                         // the same
    dir.write("z.new", new_z);
    // The target of the link is relative to mod, so it leads to z.new beside that folder. Kept out
    // there, z.new is not itself taken for a file of the image.
    ASSERT_EQ(symlink("../z.new", dir.file("mod/Z.BIN").c_str()), 0);  // changed, through a link
    // If this link were followed, its files would have paths under /LINK that the image lacks, and
    // the run would be refused.
    ASSERT_EQ(symlink("data", dir.file("mod/LINK").c_str()), 0);       // never followed
    dir.write("a.new", counting_bytes(100, 7));

    const run_result r = graft(dir, {"-r", "/A.BIN=a.new", "-R", "mod", "out.ppf"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The four are text.bin, README.TXT, EMPTY.BIN and Z.BIN. A.BIN was given with -r and is not
    // part of the count.
    EXPECT_NE(r.out.find("\nFolder mod: 4 files compared, 2 changed, 2 the same and skipped\n"),
              std::string::npos)
        << r.out;
    // The last 24 characters are exactly this line with both its newlines, so nothing may be
    // printed after it.
    EXPECT_EQ(r.out.substr(r.out.size() - 24), "\nPatch written: out.ppf\n");

    const std::string patched = applied(dir, d);
    // The directory /DATA/SUB/ is left out, because its only file is the same and its record must
    // not change.
    std::set<long> allowed{d.listing.directories.at("/"), d.listing.directories.at("/DATA/")};
    // These are the sector counts of the old files, so the check is a little looser than need be:
    // 100 bytes take one of A.BIN's two sectors.
    for (const auto& [path, sectors] :
         {std::pair<std::string, long>{"/A.BIN;1", 2}, {"/DATA/TEXT.BIN;1", 3}, {"/Z.BIN;1", 5}}) {
        for (long s = 0; s < sectors; ++s) allowed.insert(lba_of(d, path) + s);
    }
    expect_valid_disc(d.raw, patched, allowed);
    EXPECT_EQ(extract(dir, patched, false, "/A.BIN;1"), counting_bytes(100, 7));
    EXPECT_EQ(extract(dir, patched, false, "/DATA/TEXT.BIN;1"), new_text);
    EXPECT_EQ(extract(dir, patched, false, "/Z.BIN;1"), new_z);
    EXPECT_EQ(extract(dir, patched, false, "/DATA/SUB/README.TXT;1"), "hello\n");
}

struct tree_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under mod/; a name ending in "/" is a folder
    std::vector<std::string> args;                           // before "-R mod out.ppf"
    std::string message;
};

void PrintTo(const tree_case& c, std::ostream* os) { *os << c.name; }

// What a folder can't do, refused before anything is created.
class TreeRefusal : public testing::TestWithParam<tree_case> {};

TEST_P(TreeRefusal, ComesBeforeAnythingIsCreated) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const tree_case& c = GetParam();
    scratch_dir dir;
    const disc d = make_disc(dir);
    // The folder exists in every case, so the missing folder reported by the last one can only be
    // the other that it names.
    run_shell("mkdir '" + dir.file("mod") + "'");
    for (const auto& [name, bytes] : c.files) {
        // A folder has to come before the files in it, as DATA/ does before DATA/EXTRA.BIN, so
        // that it exists when they are written.
        if (name.back() == '/') {
            run_shell("mkdir -p '" + dir.file("mod/" + name) + "'");
        } else {
            dir.write("mod/" + name, bytes);
        }
    }
    dir.write("small", "x");
    std::vector<std::string> args{"-i", "disc.bin", "-d", "d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The folder goes after the case's own options, so a file named with -r comes before the same
    // file met in the folder.
    args.insert(args.end(), {"-R", "mod", "out.ppf"});
    const run_result r = run_detached(args, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(dir.exists("out.ppf"));
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
}

// Numbering from 10 keeps two digits for up to 90 files, so that order by name and order by number
// agree. A.BIN is a change that could be made, and the run must be refused all the same.
std::vector<std::pair<std::string, std::string>> unknown_files(int n) {
    std::vector<std::pair<std::string, std::string>> files{{"A.BIN", "changed"}};
    for (int i = 0; i < n; ++i) files.emplace_back("NEW" + std::to_string(10 + i), "new");
    return files;
}

// The counterpart of unknown_files: the names shown start at NEW10 too, and the closing line
// appears only when some are left over.
std::string listed_unknowns(int shown, int more) {
    std::string list = "\nNo file of the image has these paths, and a patch adds no files to a disc:\n";
    for (int i = 0; i < shown; ++i) list += "  mod/NEW" + std::to_string(10 + i) + "\n";
    if (more > 0) list += "  and " + std::to_string(more) + " more\n";
    return list;
}

// With 25 unknown files, NEW10 to NEW29 are listed and five are only counted. 4097 bytes are one
// more than the two sectors of A.BIN hold. Two names for one file are refused even though one of
// them has the old content, which needs a file system that tells a.bin from A.BIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeRefusal,
    testing::Values(
        tree_case{"UnknownPaths",
                  {{"A.BIN", "changed"}, {"DATA/", ""}, {"DATA/EXTRA.BIN", "x"}, {"NEW.TXT", "x"}},
                  {},
                  "\nNo file of the image has these paths, and a patch adds no files to a disc:\n"
                  "  mod/DATA/EXTRA.BIN\n  mod/NEW.TXT\n"},
        tree_case{"ManyUnknownPaths", unknown_files(25), {}, listed_unknowns(20, 5)},
        tree_case{"AlsoNamedWithR",
                  {{"A.BIN", "changed"}},
                  {"-r", "/a.bin=small"},
                  "\nCan't replace /A.BIN;1 twice in one patch!\n"},
        tree_case{"TwoNamesOfOneFile",
                  {{"A.BIN", DISC_FILES.at("A.BIN")}, {"a.bin", "changed"}},
                  {},
                  "\nCan't replace /A.BIN;1 twice in one patch!\n"},
        tree_case{"NothingDiffers",
                  {{"A.BIN", DISC_FILES.at("A.BIN")}, {"Z.BIN", DISC_FILES.at("Z.BIN")}},
                  {},
                  "\nThe files compared are the same as the image's: there is nothing to patch!\n"},
        tree_case{
            "TooLarge",
            {{"A.BIN", counting_bytes(4097, 1)}},
            {},
            "\nCan't replace /A.BIN;1: the new file needs 3 sectors, the old one has room for 2 (at most "
            "4096 bytes; the new file is 1 byte over)! --move puts it in free room elsewhere.\n"},
        tree_case{"AFileNamedAsAFolder", {{"DATA", "x"}}, {}, "\nCan't replace /DATA: it is a directory!\n"},
        tree_case{
            "FolderMissing", {}, {"-R", "nope"}, "\nCan't read folder nope: No such file or directory!\n"}));

// Without a patch name, the patch goes beside the image under its name.
TEST(DefaultPatch, IsWrittenBesideTheImage) {
    NEED_TOOLS("genisoimage", "isoinfo");
    struct named_case {
        std::string image;
        std::string patch;
    };
    // The third image has no extension but lies in a folder with a dot in its name. Cutting at the
    // last dot of the whole path would give sub.ppf.
    for (const named_case& c :
         {named_case{"disc.bin", "disc.ppf"}, named_case{"sub/disc.bin", "sub/disc.ppf"},
          named_case{"sub.v2/disc", "sub.v2/disc.ppf"}}) {
        scratch_dir dir;
        const disc d = make_disc(dir);
        // Both folders are made in every round, since writing the image needs its folder to exist.
        run_shell("mkdir -p '" + dir.file("sub") + "' '" + dir.file("sub.v2") + "'");
        dir.write(c.image, d.raw);
        dir.write("new", "short");
        const run_result r = run_detached({"-i", c.image, "-d", "d", "-r", "/A.BIN=new"}, "", dir.path());
        ASSERT_EQ(r.exit_code, 0) << c.image << r.err;
        // Starting the search at size - 2 skips the final newline, so it finds the one before the
        // last line.
        EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2)), "\nPatch written: " + c.patch + "\n");
        EXPECT_EQ(extract(dir, applied(dir, d, c.patch), false, "/A.BIN;1"), "short") << c.image;
    }
}

// A file the user didn't name is never replaced, not even a link.
TEST(DefaultPatch, IsRefusedWhenTheNameIsTaken) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    // Called only for the disc.bin it writes.
    make_disc(dir);
    dir.write("new", "short");
    const std::string message =
        "\nCan't create file disc.ppf: it exists, and only a patch named on the command line replaces a "
        "file!\n";
    dir.write("disc.ppf", OLD_PATCH);
    run_result r = run_detached({"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(dir.read("disc.ppf"), OLD_PATCH);
    // The old patch has to go first, because symlink fails on a name that exists.
    ASSERT_EQ(std::remove(dir.file("disc.ppf").c_str()), 0);
    // The link points at nothing, so a check that follows links would find the name free, and
    // creating the patch would then write elsewhere.ppf.
    ASSERT_EQ(symlink("elsewhere.ppf", dir.file("disc.ppf").c_str()), 0);
    r = run_detached({"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(dir.exists("elsewhere.ppf"));
    // Named, the same file is replaced as any patch is.
    ASSERT_EQ(std::remove(dir.file("disc.ppf").c_str()), 0);
    dir.write("disc.ppf", OLD_PATCH);
    EXPECT_EQ(
        run_detached({"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new", "disc.ppf"}, "", dir.path()).exit_code,
        0);
    // Success alone would not show that the old content was replaced.
    EXPECT_NE(dir.read("disc.ppf"), OLD_PATCH);
}

}  // namespace
