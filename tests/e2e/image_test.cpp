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

#include "disc/sector.h"
#include "e2e/disc_images.h"
#include "e2e/fixtures.h"
#include "support/check_codes.h"

namespace {

const std::map<std::string, std::string> DISC_FILES = {
    {"A.BIN", counting_bytes(3000, 1)},  {"DATA/TEXT.BIN", counting_bytes(5000, 2)},
    {"DATA/SUB/README.TXT", "hello\n"},  {"DATA/EMPTY.BIN", ""},
    {"Z.BIN", counting_bytes(10000, 3)},
};

// The disc in dir: disc.iso, and disc.bin in Mode 2 Form 1 or Mode 1 sectors.
struct disc {
    std::string iso;
    std::string raw;
    iso_listing listing;
};

disc make_disc(const scratch_dir& dir, bool mode1 = false) {
    disc d;
    d.iso = make_iso(dir, DISC_FILES);
    d.raw = raw_image_of(d.iso, mode1);
    dir.write("disc.bin", d.raw);
    d.listing = isoinfo_files(dir.file("disc.iso"));
    return d;
}

long lba_of(const disc& d, const std::string& path) { return d.listing.files.at(path).first; }

run_result graft(const scratch_dir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-i", "disc.bin", "-d", "graft"});
    return run_detached(args, "", dir.path());
}

// Checks what every patch from the image must be, and returns the image
// with the patch applied.
std::string applied(const scratch_dir& dir, const disc& d, const std::string& patch_name = "out.ppf") {
    const ppf_patch patch = parsed(dir.read(patch_name));
    EXPECT_EQ(patch.image_size, d.raw.size());
    EXPECT_EQ(patch.check_block, d.raw.substr(0x9320, 1024));
    std::uint64_t last_end = 0;
    for (const ppf_record& r : patch.records) {
        EXPECT_GE(r.offset, last_end) << "records in ascending order";
        EXPECT_LE(r.data.size(), 255u);
        EXPECT_EQ(r.offset / 2352, (r.offset + r.data.size() - 1) / 2352) << "a record crosses a sector";
        last_end = r.offset + r.data.size();
    }
    std::string image = d.raw;
    std::string error;
    EXPECT_TRUE(apply_ppf(patch, image, true, error)) << error;
    return image;
}

// Every data sector has valid EDC and ECC, and only allowed sectors changed.
void expect_valid_disc(const std::string& before, const std::string& after, const std::set<long>& allowed) {
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t lba = 0; lba * RAW_SECTOR_LEN < after.size(); ++lba) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(after.data() + lba * RAW_SECTOR_LEN);
        std::string why;
        EXPECT_TRUE(check_codes_valid(raw, why)) << "LBA " << lba << ": " << why;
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
    std::vector<std::pair<std::string, std::string>> files;  // ISO path, new content
};

void PrintTo(const replace_case& c, std::ostream* os) { *os << c.name; }

class ImagePatch : public testing::TestWithParam<replace_case> {};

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
        allowed.insert(d.listing.directories.at(path.substr(0, path.rfind('/') + 1)));
    }
    args.push_back("out.ppf");
    const run_result r = graft(dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(dir.read("disc.bin"), d.raw) << "the image is only ever read";

    const std::string patched = applied(dir, d);
    expect_valid_disc(d.raw, patched, allowed);
    for (const auto& [path, bytes] : c.files) EXPECT_EQ(extract(dir, patched, c.mode1, path), bytes) << path;
    EXPECT_EQ(extract(dir, patched, c.mode1, "/DATA/SUB/README.TXT;1"), "hello\n");
}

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

TEST(ImageList, AgreesWithIsoinfo) {
    NEED_TOOLS("genisoimage", "isoinfo");
    for (const bool mode1 : {false, true}) {
        scratch_dir dir;
        const disc d = make_disc(dir, mode1);
        const run_result r = run_detached({"-i", "disc.bin", "-l"}, "", dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.out;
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
            if (form != "-") fields >> form;  // "Form 1", "Mode 1"
            fields >> path;
            listed[path] = {lba, size};
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lX", lba * 0x800);
            EXPECT_EQ(offset, hex) << line;
            EXPECT_EQ(sectors, (size + 2047) / 2048) << line;
            EXPECT_GE(room, sectors) << line;
            if (size > 0) {
                EXPECT_EQ(form, "1") << line;
            }
            EXPECT_GE(lba, last_lba) << "sorted by LBA";
            last_lba = lba;
        }
        EXPECT_EQ(listed, d.listing.files);
        EXPECT_NE(r.out.find(mode1 ? "Mode 1" : "Form 1"), std::string::npos);
    }
}

// A damaged or unsuitable image, or an unsuitable replacement: refused before
// anything is created or asked, with the image left as it was.
struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    void (*damage)(std::string& raw, const disc& d);
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class ImageRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(ImageRefusal, ComesBeforeAnythingIsCreated) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const refusal_case& c = GetParam();
    scratch_dir dir;
    disc d = make_disc(dir);
    if (c.damage != nullptr) {
        c.damage(d.raw, d);
        dir.write("disc.bin", d.raw);
    }
    dir.write("new", counting_bytes(5000, 4));
    dir.write("small", "x");
    const run_result r = run_detached(c.args, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    std::string message = c.message;
    const std::size_t at = message.find("LBA ?");
    if (at != std::string::npos) message.replace(at, 5, "LBA " + std::to_string(lba_of(d, "/Z.BIN;1")));
    EXPECT_EQ(r.out, BANNER + message);
    EXPECT_FALSE(dir.exists("out.ppf"));
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
}

void make_z_form2(std::string& raw, const disc& d) {
    raw[static_cast<std::size_t>(lba_of(d, "/Z.BIN;1")) * 2352 + 18] = 0x28;
}
void make_z_audio(std::string& raw, const disc& d) {
    raw[static_cast<std::size_t>(lba_of(d, "/Z.BIN;1")) * 2352 + 1] = 0x00;
}
void drop_descriptor(std::string& raw, const disc&) { raw[16 * 2352 + 24 + 1] = 'X'; }
// A logical block size of 512 (both-endian 16-bit at 128), EDC kept valid.
void make_blocks_512(std::string& raw, const disc&) {
    raw[16 * 2352 + 24 + 129] = raw[16 * 2352 + 24 + 130] = 0x02;
    rebuild_check_codes(reinterpret_cast<std::uint8_t*>(&raw[16 * 2352]), sector_layout::mode2_form1);
}
// Sector 16's header names LBA 5 (00:02:05).
void name_lba_5(std::string& raw, const disc&) { raw[16 * 2352 + 14] = 0x05; }
void add_a_byte(std::string& raw, const disc&) { raw += 'x'; }
// Points /Z.BIN's directory record at sectors past the image's end.
void move_z_past_the_end(std::string& raw, const disc& d) {
    const std::size_t root = static_cast<std::size_t>(d.listing.directories.at("/")) * 2352 + 24;
    const std::size_t name = raw.find("Z.BIN;1", root);
    ASSERT_LT(name, root + 2048);
    const std::size_t extent = name - 33 + 2;
    const std::string far = "\x00\x00\x10\x00\x00\x10\x00\x00"s;  // LBA 0x100000, both-endian
    raw.replace(extent, 8, far);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageRefusal,
    testing::Values(
        refusal_case{"TooLarge",
                     {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=new", "out.ppf"},
                     "\nCan't replace /A.BIN;1: the new file needs 3 sectors, the old one has room for 2! "
                     "(--move puts it in free "
                     "room elsewhere)\n",
                     nullptr},
        refusal_case{"NotFound",
                     {"-i", "disc.bin", "-d", "d", "-r", "/NOPE.BIN=new", "out.ppf"},
                     "\nNo file /NOPE.BIN in the image!\n",
                     nullptr},
        refusal_case{"Directory",
                     {"-i", "disc.bin", "-d", "d", "-r", "/data=new", "out.ppf"},
                     "\nCan't replace /data: it is a directory!\n",
                     nullptr},
        refusal_case{"SameFileTwice",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "-r", "/z.bin;1=new", "out.ppf"},
                     "\nCan't replace /z.bin;1 twice in one patch!\n",
                     nullptr},
        refusal_case{"EmptyFileOwnsNoSector",
                     {"-i", "disc.bin", "-d", "d", "-r", "/DATA/EMPTY.BIN=small", "out.ppf"},
                     "\nCan't replace /DATA/EMPTY.BIN;1: the new file needs 1 sectors, the old one has room "
                     "for 0! (--move puts it "
                     "in free room elsewhere)\n",
                     nullptr},
        refusal_case{"NewFileMissing",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=missing", "out.ppf"},
                     "\nCan't open file missing!\n",
                     nullptr},
        refusal_case{"Form2Sectors",
                     {"-i", "disc.bin", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nCan't write into LBA ?: it is a Form 2 sector!\n",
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
        refusal_case{"ImageMissing",
                     {"-i", "nope.bin", "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nCan't open image nope.bin!\n",
                     nullptr},
        // Longer than any message buffer: printed whole all the same.
        refusal_case{"LongImageName",
                     {"-i", std::string(600, 'n'), "-d", "d", "-r", "/Z.BIN=small", "out.ppf"},
                     "\nCan't open image " + std::string(600, 'n') + "!\n",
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
    std::snprintf(offset, sizeof offset, "%lX", lba * 0x800);
    dir.write("new", "short now");
    const run_result r = graft(dir, {"-o", offset, "new", "out.ppf"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(
        r.out.find("/DATA/TEXT.BIN;1: LBA " + std::to_string(lba) + ", 5000 -> 9 bytes, 2 sectors rewritten"),
        std::string::npos)
        << r.out;
    const std::string patched = applied(dir, d);
    expect_valid_disc(d.raw, patched, {lba, d.listing.directories.at("/DATA/")});
    EXPECT_EQ(extract(dir, patched, false, "/DATA/TEXT.BIN;1"), "short now");
}

TEST(ImageOffset, ElsewhereWritesTheBytesThereAndSaysSo) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const long lba = lba_of(d, "/Z.BIN;1");
    char offset[16];
    std::snprintf(offset, sizeof offset, "%lX", lba * 0x800 + 0x7F0);
    dir.write("new", counting_bytes(40, 5));
    const run_result r = graft(dir, {"-o", offset, "new", "out.ppf"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("(no ISO 9660 file starts there)"), std::string::npos) << r.out;
    const std::string patched = applied(dir, d);
    expect_valid_disc(d.raw, patched, {lba, lba + 1});
    for (std::size_t i = 0; i < 40; ++i) {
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
    EXPECT_NE(r.out.find("0 sectors rewritten\n1 record, patch of 1090 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nThe new files are the same as the old ones: the patch changes nothing.\n"),
              std::string::npos)
        << r.out;
    const ppf_patch patch = parsed(dir.read("out.ppf"));
    ASSERT_EQ(patch.records.size(), 1u);
    EXPECT_EQ(patch.records[0].offset, static_cast<std::uint32_t>(lba_of(d, "/A.BIN;1")) * 2352 + 24);
    EXPECT_EQ(applied(dir, d), d.raw);
}

// Changing one byte of a large file costs that byte and the sector's codes.
TEST(ImagePatch, OneChangedByteGivesASmallPatch) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    std::string big = counting_bytes(1 << 20, 5);
    run_shell("mkdir '" + dir.file("disc") + "'");
    dir.write("disc/BIG.BIN", big);
    run_shell("genisoimage -quiet -o '" + dir.file("disc.iso") + "' '" + dir.file("disc") + "'");
    const std::string raw = raw_image_of(dir.read("disc.iso"));
    dir.write("disc.bin", raw);
    big[300000] = static_cast<char>(~big[300000]);
    dir.write("new", big);
    const run_result r = graft(dir, {"-r", "/BIG.BIN=new", "out.ppf"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_LE(dir.read("out.ppf").size(), 1084u + 300u);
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
    const run_result r = run_detached({"-i", "disc.bin", "new", "out.ppf"},
                                      "By hand\n" + std::string(offset) + "\n", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.rfind(BANNER + DESC_PROMPT + OFFSET_PROMPT + NO_DIZ, 0), 0u) << r.out;
    const ppf_patch patch = parsed(dir.read("out.ppf"));
    EXPECT_EQ(patch.description, "By hand" + zeros(43));
    EXPECT_EQ(extract(dir, applied(dir, d), false, "/A.BIN;1"), "typed");
}

// Ctrl-C at either prompt: the image and an old patch stay as they were.
TEST(ImageInterrupted, LeavesTheImageAndTheOldPatch) {
    NEED_TOOLS("genisoimage", "isoinfo");
    for (const bool at_offset : {false, true}) {
        scratch_dir dir;
        const disc d = make_disc(dir);
        dir.write("new", "x");
        dir.write("out.ppf", "old patch");
        pty_session s(tool_command({"-i", "disc.bin", "new", "out.ppf"}), dir.path());
        ASSERT_TRUE(s.wait_for("(max 50 chars): ")) << s.output();
        ASSERT_TRUE(s.wait_keystroke_mode(true));
        if (at_offset) {
            s.send("d\r");
            ASSERT_TRUE(s.wait_for("bin offset): "));
        }
        s.send("\x03");
        EXPECT_EQ(s.finish().signal, SIGINT);
        EXPECT_EQ(dir.read("disc.bin"), d.raw);
        EXPECT_EQ(dir.read("out.ppf"), "old patch");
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
    if (stat(short_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 64 || st.st_size > 10000) {
        GTEST_SKIP() << "no file here that reads shorter than its size";
    }
    scratch_dir dir;
    const disc d = make_disc(dir);
    dir.write("small", "x");
    const run_result r = graft(dir, {"-r", "/Z.BIN=" + short_file, "-r", "/A.BIN=small", "out.ppf"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.substr(r.out.find("\nCan't")), "\nCan't read file " + short_file + "!\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
}

}  // namespace
