// Files that grow: into the free sectors after them, past the volume space
// size, or moved to free room (the end of the track, a padding file) with
// every record updated, and the references to the old place in the boot
// executable found and rewritten.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "disc/sector.h"
#include "e2e/rebuilt_disc.h"
#include "support/check_codes.h"
#include "support/raw_sectors.h"

namespace {

// The ISO 9660 image inside a patched raw image, and its listing.
struct read_back {
    // Keyed by ISO path with its version, such as /A.BIN;1; each file maps to its first LBA and
    // its size in bytes.
    iso_listing listing;
    std::string iso;
};

// The extraction is run for the image it leaves in dir, so the bytes it returns are dropped. The
// file_of calls that follow read that same image, which makes this the step to run first.
read_back read_back_of(const scratch_dir& dir, const std::string& raw) {
    read_back b;
    extract(dir, raw, false, "/A.BIN;1");  // leaves back01.iso
    b.iso = dir.read("back01.iso");
    b.listing = isoinfo_files(dir.file("back01.iso"));
    return b;
}

// Needs back01.iso in dir, so read_back_of has to run before it. The single quotes keep the shell
// from taking the semicolon of a path like /Z.BIN;1 as the end of the command.
std::string file_of(const scratch_dir& dir, const std::string& path) {
    return shell_output("isoinfo -i '" + dir.file("back01.iso") + "' -x '" + path + "'");
}

// Every sector valid, and every sector outside the allowed ones unchanged.
void expect_valid_changes(const std::string& before, const std::string& after,
                          const std::set<long>& allowed) {
    // A patch rewrites bytes and must not change the length. ASSERT in a helper leaves only this
    // function, so the calling test goes on after a failure here.
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t lba = 0; lba * 2352 < after.size(); ++lba) {
        std::string why;
        EXPECT_TRUE(check_codes_valid(reinterpret_cast<const std::uint8_t*>(after.data() + lba * 2352), why))
            << "LBA " << lba << ": " << why;
        // The set permits changes and does not demand them: an allowed sector that stayed the same
        // passes too.
        if (allowed.count(static_cast<long>(lba)) == 0) {
            EXPECT_EQ(after.compare(lba * 2352, 2352, before, lba * 2352, 2352), 0) << "LBA " << lba;
        }
    }
}

// Byte 18 of a raw Mode 2 sector: 12 bytes of sync, 4 of header, then the file and channel numbers
// come before it. 0x08 marks data; 0x89 adds end of record (0x01) and end of file (0x80). The cast
// matters where char is signed, since 0x89 would otherwise come back negative.
std::uint8_t submode(const std::string& raw, long lba) {
    return static_cast<std::uint8_t>(raw[static_cast<std::size_t>(lba) * 2352 + 18]);
}

// The volume space size of the descriptor at lba of a 2048-byte image.
std::uint32_t volume_space_size(const std::string& iso, std::size_t lba) {
    // The field is 8 bytes at offset 80, little-endian half first, so reading four bytes is
    // enough. For the descriptor at LBA 16 that is byte 32848 of the image.
    return read_le32(iso, lba * 2048 + 80);
}

// TEXT.BIN has no file after it, so it can grow from 3 to 5 sectors without --move, keeping its
// LBA. The listing must announce that room before the patch makes use of it.
TEST(GrowInPlace, TheLastFileTakesTheFreeSectorsAfterIt) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    disc d = make_disc(dir, "");
    list_disc(dir, d);
    const long lba = d.listing.files.at("/DATA/TEXT.BIN;1").first;
    dir.write("disc.bin", raw_of(d));
    const std::string with_room = run_detached({"-i", "disc.bin", "-l"}, "", dir.path()).out;
    // Counted from the end of the file's three sectors to the end of the image.
    const long free_after = static_cast<long>(d.iso.size() / 2048) - (lba + 3);
    // The room column is right-aligned in 7 characters and counts the file's own sectors as well
    // as the free ones. A room of 153, for example, is printed with four spaces before it.
    EXPECT_NE(with_room.find("     3  " + std::string(7 - std::to_string(3 + free_after).size(), ' ') +
                             std::to_string(3 + free_after) + "  Form 1    /DATA/TEXT.BIN;1"),
              std::string::npos)
        << with_room;
    const std::string bytes = counting_bytes(9000, 9);  // 5 sectors where it had 3
    dir.write("new", bytes);
    const std::string patched = patched_image(dir, raw_of(d), {"-r", "/DATA/TEXT.BIN=new"});
    // 9000 bytes fill four sectors and put 808 bytes into a fifth. Comparing the whole image also
    // catches a change in any sector that the growth should have left alone.
    expect_same_valid_image(patched, expected_image(d, lba, 5000, bytes));
    EXPECT_EQ(submode(patched, lba + 2), 0x08) << "the old last sector lost its end marks";
    EXPECT_EQ(submode(patched, lba + 4), 0x89);
}

// The new file ends ten sectors after the volume does, so the size has to be raised in the primary
// and in the Joliet descriptor. A reader may use either, and a stale one would put the file's tail
// outside its volume.
TEST(GrowInPlace, PastTheVolumeSpaceSizeItGrowsInEveryDescriptor) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    disc d = make_disc(dir, "-J");
    list_disc(dir, d);
    const std::uint32_t size = volume_space_size(d.iso, 16);
    // The test depends on the volume ending exactly where the image does: only then do the sectors
    // appended below lie outside it.
    ASSERT_EQ(size, d.iso.size() / 2048);
    // The type is the first byte of a volume descriptor, and 2 means supplementary, the kind
    // Joliet uses.
    ASSERT_EQ(d.iso[17 * 2048], '\x02') << "a Joliet descriptor at 17";
    d.iso += std::string(40 * 2048, '\0');  // free sectors after the volume
    const long lba = d.listing.files.at("/DATA/TEXT.BIN;1").first;
    // From lba this reaches size + 10, well inside the 40 added sectors. Taking 100 bytes off
    // leaves the last sector partly filled, so a size rounded down instead of up would show.
    const std::string bytes = counting_bytes(static_cast<std::size_t>(size - lba + 10) * 2048 - 100, 9);
    dir.write("new", bytes);
    const std::string patched = patched_image(dir, raw_of(d), {"-r", "/DATA/TEXT.BIN=new"});
    disc grown = d;
    // Rounded up to whole sectors, this comes to size + 10. The field holds the number in both
    // byte orders, hence the 8 bytes replaced in each descriptor.
    const std::string new_size = both_endian(static_cast<std::uint32_t>(lba + (bytes.size() + 2047) / 2048));
    grown.iso.replace(16 * 2048 + 80, 8, new_size);
    grown.iso.replace(17 * 2048 + 80, 8, new_size);
    expect_same_valid_image(patched, expected_image(grown, lba, 5000, bytes));
}

// A disc with a padding file of zero bytes, and free sectors after the
// volume: Form 2 ones, which a file moved there turns into Form 1.
struct move_disc {
    disc d;
    // Longer than d.iso by the 40 sectors appended to it, so the end of the volume must be taken
    // from d.iso and the end of the image from here.
    std::string raw;
};

// Offers two kinds of room: the 20 sectors of DUMMY.BIN, which count only when declared with
// --room, and whatever follows the last file, including 40 sectors beyond the volume.
move_disc make_move_disc(const scratch_dir& dir) {
    move_disc m{make_disc(dir, "", {}, {{"DUMMY.BIN", std::string(20 * 2048, '\0')}}), ""};
    list_disc(dir, m.d);
    m.raw = raw_of(m.d);
    std::string sector(2352, '\0');
    const std::string zero(2048, '\0');
    for (std::uint32_t i = 0; i < 40; ++i) {
        // The sector number is the count of sectors already in the image, so each header names the
        // place where the sector is about to be appended.
        wrap_sector(reinterpret_cast<const std::uint8_t*>(zero.data()),
                    static_cast<std::uint32_t>(m.raw.size() / 2352), false,
                    reinterpret_cast<std::uint8_t*>(&sector[0]), true);
        // In a Form 2 sector the EDC covers the 8 subheader bytes and 2324 data bytes, 2332 in all
        // from byte 16, and fills the last four bytes. It has to be computed after those bytes are
        // in place.
        const std::uint32_t edc = edc_of(reinterpret_cast<const std::uint8_t*>(&sector[16]), 2348 - 16);
        sector.replace(2348, 4, le32(edc));
        m.raw += sector;
    }
    return m;
}

struct move_case {
    const char* name;
    // The order counts: the test expects the first file at the start of the room and each later
    // one directly behind the one before it.
    std::vector<std::pair<std::string, std::size_t>> files;  // ISO path, new size
    bool padding;  // declared as room, else the free sectors after the last file
};

// googletest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const move_case& c, std::ostream* os) { *os << c.name; }

class MoveFile : public testing::TestWithParam<move_case> {};

// Keeps next as the LBA where the coming file is expected, and walks it over the new files in
// their order. The sectors passed on the way, the descriptor and the directories are the only ones
// that may differ afterwards.
TEST_P(MoveFile, PutsItWhereItFitsWithEveryRecordUpdated) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    const move_case& c = GetParam();
    scratch_dir dir;
    const move_disc m = make_move_disc(dir);
    const iso_listing& before = m.d.listing;
    const long dummy = before.files.at("/DUMMY.BIN;1").first;
    const long volume_end = static_cast<long>(m.d.iso.size() / 2048);
    std::vector<std::string> args = {"--move"};
    if (c.padding) args.insert(args.end(), {"--room", "/DUMMY.BIN"});
    std::set<long> allowed;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const auto& [path, size] = c.files[i];
        // The same two arguments rebuild these bytes further down, where they are compared with
        // what isoinfo reads back.
        dir.write("new" + std::to_string(i), counting_bytes(size, static_cast<int>(i) + 7));
        args.insert(args.end(), {"-r", path + "=new" + std::to_string(i)});
    }
    const std::string patched = patched_image(dir, m.raw, args);
    const read_back after = read_back_of(dir, patched);
    const long text_end = before.files.at("/DATA/TEXT.BIN;1").first + 3;
    // A declared padding file is filled from its first sector; otherwise the files go right behind
    // TEXT.BIN, which is the last one on the disc.
    long next = c.padding ? dummy : text_end;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const auto& [path, size] = c.files[i];
        const std::string iso_path = path + ";1";
        const long sectors = static_cast<long>((size + 2047) / 2048);
        EXPECT_EQ(after.listing.files.at(iso_path), std::make_pair(next, static_cast<long>(size)))
            << iso_path;
        EXPECT_EQ(file_of(dir, iso_path), counting_bytes(size, static_cast<int>(i) + 7)) << iso_path;
        for (long s = next; s < next + sectors; ++s) {
            allowed.insert(s);
            // Only the final sector of a file carries the end marks. This also shows that Form 2
            // sectors became Form 1, as neither value has the 0x20 bit.
            EXPECT_EQ(submode(patched, s), s + 1 == next + sectors ? 0x89 : 0x08) << "LBA " << s;
        }
        // A file of 12000 bytes takes six sectors, so in the padding file the next one starts at
        // dummy + 6.
        next += sectors;
    }
    if (c.padding) {
        // The padding file gives up sectors from its front, so its record moves too. After one
        // file of 12000 bytes it starts at dummy + 6 with 14 sectors, 28672 bytes; after another
        // of 8000 bytes, 10 sectors are left.
        EXPECT_EQ(after.listing.files.at("/DUMMY.BIN;1"),
                  std::make_pair(next, (20 - (next - dummy)) * 2048L));
    }
    allowed.insert(16);
    // The volume grows when a file ends beyond it and otherwise keeps its size, even where the
    // files end earlier.
    EXPECT_EQ(volume_space_size(after.iso, 16), static_cast<std::uint32_t>(std::max(next, volume_end)));
    for (const auto& [path, place] : before.files) {
        const bool moved =
            path == "/DUMMY.BIN;1" || std::any_of(c.files.begin(), c.files.end(),
                                                  [&path](const auto& f) { return f.first + ";1" == path; });
        if (!moved) {
            EXPECT_EQ(after.listing.files.at(path), place) << path << " stays";
        }
    }
    // All directories are allowed, a looser rule than need be: the loop above already checks that
    // the files which did not move kept their place and size.
    for (const auto& [path, lba] : before.directories) allowed.insert(lba);
    expect_valid_changes(m.raw, patched, allowed);
    // The listing of the patched image shows the files at their new places.
    dir.write("patched.bin", patched);
    const std::string listed = run_detached({"-i", "patched.bin", "-l"}, "", dir.path()).out;
    for (const auto& [path, size] : c.files) {
        // Two spaces follow the LBA in its column, so a longer number that merely begins with the
        // same digits does not match.
        EXPECT_NE(listed.find(std::to_string(after.listing.files.at(path + ";1").first) + "  "),
                  std::string::npos)
            << listed;
    }
}

// Z.BIN has room for five sectors and 12000 bytes need six, so it cannot stay where it is. With
// the 8000 bytes of H1.BIN the padding file gives up 6 + 4 of its 20 sectors.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveFile,
    testing::Values(move_case{"IntoFreeSectorsAfterTheLastFile", {{"/A.BIN", 5000}}, false},
                    // Past the volume, into the Form 2 free sectors: they become Form 1.
                    move_case{"PastTheVolumeIntoForm2Sectors", {{"/A.BIN", 170 * 2048 - 100}}, false},
                    move_case{"IntoAPaddingFile", {{"/Z.BIN", 12000}}, true},
                    move_case{"TwoFilesIntoOnePaddingFile", {{"/Z.BIN", 12000}, {"/H1.BIN", 8000}}, true}));

TEST(MoveFile, WithoutRoomAnywhereSaysWhatIsFree) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const move_disc m = make_move_disc(dir);
    dir.write("disc.bin", m.raw);
    dir.write("new", std::string(4000 * 2048, 'x'));
    const run_result r =
        run_detached({"-i", "disc.bin", "-d", "d", "--move", "-r", "/A.BIN=new", "out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    // Measured on the raw image and not on the ISO, so the 40 Form 2 sectors after the volume
    // count as free.
    const long largest =
        static_cast<long>(m.raw.size() / 2352) - (m.d.listing.files.at("/DATA/TEXT.BIN;1").first + 3);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, "\nCan't move /A.BIN;1: it needs 4000 sectors, the largest free run holds " +
                         std::to_string(largest) + "!\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
}

}  // namespace

namespace {

// A disc address in packed decimal, 75 frames to the second, with LBA 0 at 00:02:00, hence the
// 150. LBA 200 gives frame 350, which is 4 seconds and 50 frames: bytes 00 04 50. The braces build
// a string of exactly three characters, so a zero byte does not end it early.
std::string bcd_msf(long lba) {
    const auto bcd = [](long v) { return static_cast<char>((v / 10) << 4 | (v % 10)); };
    const long frame = lba + 150;
    return {bcd(frame / 4500), bcd(frame / 75 % 60), bcd(frame % 75)};
}

// A boot executable with the game's own tables: (LBA, size in bytes) at
// 0x100 and (MSF, pad, sectors) at 0x7FC, so an entry crosses a sector's end,
// for every file; and one LBA of Z.BIN alone at 0x1000, with no size near.
std::string boot_executable(const iso_listing& l) {
    // As long as the placeholder it takes the place of in the test, so that swapping them moves no
    // file on the disc.
    std::string exe = counting_bytes(3 * 2048, 5);
    std::size_t table = 0x100;
    // The first entry starts at 2044: its address and pad fill the last four bytes of the first
    // sector, and its sector count opens the second.
    std::size_t msf = 0x7FC;
    for (const auto& [path, place] : l.files) {
        // Both names sort before /Z.BIN, so giving them entries would push Z.BIN from row 3 to row
        // 5 and away from the offsets the test looks for.
        if (path == "/SLUS_000.01;1" || path == "/SYSTEM.CNF;1") continue;
        exe.replace(
            table, 8,
            le32(static_cast<std::uint32_t>(place.first)) + le32(static_cast<std::uint32_t>(place.second)));
        exe.replace(
            msf, 8,
            bcd_msf(place.first) + '\0' + le32(static_cast<std::uint32_t>((place.second + 2047) / 2048)));
        table += 8;
        msf += 8;
    }
    exe.replace(0x1000, 4, le32(static_cast<std::uint32_t>(l.files.at("/Z.BIN;1").first)));
    return exe;
}

TEST(MoveReferences, RelinkRewritesTheTablesOfTheBootExecutable) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    const std::map<std::string, std::string> boot = {
        {"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n"},
        {"SLUS_000.01", std::string(3 * 2048, 'x')}};
    disc first = make_disc(dir, "", {}, boot);  // the same layout, to learn the LBAs
    list_disc(dir, first);
    // The tables hold LBAs that are known only once a disc exists. The placeholder of equal length
    // breaks that circle: its disc gives the LBAs, and the real executable then takes its place.
    const std::string exe = boot_executable(first.listing);
    std::map<std::string, std::string> files = boot;
    files["SLUS_000.01"] = exe;
    disc d = make_disc(dir, "", {}, files);
    list_disc(dir, d);
    // If the second disc were laid out otherwise, its tables would name wrong places and nothing
    // below would mean anything.
    ASSERT_EQ(d.listing.files, first.listing.files);
    const long z = d.listing.files.at("/Z.BIN;1").first;
    // Six sectors where Z.BIN has five, so it has to move.
    dir.write("new", counting_bytes(12000, 8));
    dir.write("disc.bin", raw_of(d));
    const run_result r = run_detached(
        {"-i", "disc.bin", "-d", "d", "--move", "--relink", "-r", "/Z.BIN=new", "out.ppf"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string patched = raw_of(d);
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), patched, true, error)) << error;
    const read_back after = read_back_of(dir, patched);
    const long moved = after.listing.files.at("/Z.BIN;1").first;
    EXPECT_EQ(moved, d.listing.files.at("/DATA/TEXT.BIN;1").first + 3);

    // Both tables now hold Z.BIN's new place and size; nothing else changed.
    iso_listing now = d.listing;
    now.files["/Z.BIN;1"] = {moved, 12000};
    // The same builder run on the updated listing gives both tables as they should now read. It
    // also puts the new LBA at 0x1000, which the next line takes back.
    std::string expected = boot_executable(now);
    expected.replace(0x1000, 4, le32(static_cast<std::uint32_t>(z)));  // no size beside it: left as it was
    // Comparing the whole executable also catches a rewrite of bytes that merely look like a
    // reference.
    EXPECT_EQ(file_of(dir, "/SLUS_000.01;1"), expected);
    EXPECT_EQ(file_of(dir, "/Z.BIN;1"), counting_bytes(12000, 8));

    const std::string at = std::to_string(z);
    EXPECT_NE(r.out.find("/Z.BIN;1: moved from LBA " + at + " to LBA " + std::to_string(moved) +
                         ", 10000 -> 12000 bytes"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nReferences to its old LBA " + at + ":\n"), std::string::npos) << r.out;
    char line[160];
    // Rows are 8 bytes, so this is 0x118, with the size at 0x11C.
    const std::size_t row = 0x100 + 8 * 3;  // Z.BIN is the fourth file in path order
    std::snprintf(line, sizeof line,
                  "\n  /SLUS_000.01;1 at 0x%zX: 32-bit LBA, size in bytes (32-bit) at 0x%zX: rewritten", row,
                  row + 4);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    // The same row of the other table: 0x814, with the sector count at 0x818.
    std::snprintf(line, sizeof line, "\n  /SLUS_000.01;1 at 0x%X: MSF, sectors (32-bit) at 0x%X: rewritten",
                  0x7FC + 8 * 3, 0x7FC + 8 * 3 + 4);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  /SLUS_000.01;1 at 0x1000: 32-bit LBA, no size beside it: reported only"),
              std::string::npos)
        << r.out;
}

TEST(MoveReferences, RelinkNeedsMove) {
    scratch_dir dir;
    const run_result r =
        run_detached({"-i", "disc.bin", "--relink", "-r", "/Z.BIN=new", "out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, "\nOption --relink needs --move!\n");
}

}  // namespace

namespace {

struct growth_refusal {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const growth_refusal& c, std::ostream* os) { *os << c.name; }

class GrowthRefusal : public testing::TestWithParam<growth_refusal> {};

TEST_P(GrowthRefusal, ComesBeforeThePatch) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const move_disc m = make_move_disc(dir);
    dir.write("disc.bin", m.raw);
    // Needs six sectors where Z.BIN has five, which is what the case without --move relies on.
    dir.write("new", counting_bytes(12000, 1));
    std::vector<std::string> args = {"-i", "disc.bin", "-d", "d"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.push_back("out.ppf");
    const run_result r = run_detached(args, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, GetParam().message);
    EXPECT_FALSE(dir.exists("out.ppf"));
}

// /z.bin is recognized as /Z.BIN;1, so paths match in either case and without the version. In the
// last case the room is 5 * 2048 = 10240 bytes, and 12000 is 1760 over.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrowthRefusal,
    testing::Values(
        growth_refusal{"RoomNotInTheImage",
                       {"--move", "--room", "/NOPE.BIN", "-r", "/Z.BIN=new"},
                       "\nNo file /NOPE.BIN in the image to use as room!\n"},
        growth_refusal{"RoomIsTheMovedFile",
                       {"--move", "--room", "/z.bin", "-r", "/Z.BIN=new"},
                       "\nCan't use /Z.BIN;1 as room: it is a file this patch replaces!\n"},
        growth_refusal{"ScanNotInTheImage",
                       {"--move", "--scan", "/NOPE.EXE", "-r", "/Z.BIN=new"},
                       "\nNo file /NOPE.EXE in the image to scan!\n"},
        growth_refusal{
            "WithoutMove",
            {"-r", "/Z.BIN=new"},
            "\nCan't replace /Z.BIN;1: the new file needs 6 sectors, the old one has room for "
            "5 (at most 10240 bytes; the new file is 1760 bytes over)! --move puts it in free room "
            "elsewhere.\n"}));

}  // namespace

namespace {

// One .bin with a second data track after the first: seen through its cue
// sheet, the first track ends where the second begins, and its last file's
// room ends there too.
TEST(GrowInPlace, RoomEndsWithTheDataTrackOfTheCueSheet) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    disc d = make_disc(dir, "");
    list_disc(dir, d);
    // The first sector after the volume, and so the first one of the second track.
    const long track = static_cast<long>(d.iso.size() / 2048);
    std::string raw = raw_of(d);
    d.iso += std::string(30 * 2048, '\0');
    // The longer image is wrapped whole and only its tail is taken, so the headers of the new
    // sectors carry on the numbering of the first track.
    raw += raw_of(d).substr(raw.size());  // 30 more data sectors, of the second track
    dir.write("disc.bin", raw);
    char msf[64];
    // Times in a cue sheet count from the start of the file, so no 150 is added here. A track of
    // 400 sectors gives 00:05:25.
    std::snprintf(msf, sizeof msf, "%02ld:%02ld:%02ld", track / 4500, track / 75 % 60, track % 75);
    dir.write("disc.cue",
              "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
              "  TRACK 02 MODE2/2352\n    INDEX 01 " +
                  std::string(msf) + "\n");
    // The same FILE with the second track's pregap in it, from where the
    // first track ends: the first track ends where the pregap begins.
    char msf_after[64];
    // The ten sectors between the two indexes would show up as extra room if the first track were
    // taken to end at INDEX 01.
    const long after = track + 10;
    std::snprintf(msf_after, sizeof msf_after, "%02ld:%02ld:%02ld", after / 4500, after / 75 % 60,
                  after % 75);
    dir.write("pregap.cue",
              "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
              "  TRACK 02 MODE2/2352\n    INDEX 00 " +
                  std::string(msf) + "\n    INDEX 01 " + std::string(msf_after) + "\n");
    const long text = d.listing.files.at("/DATA/TEXT.BIN;1").first;
    // Returns the room column of TEXT.BIN in the listing of the given image or cue sheet, or -1,
    // which equals none of the expected values.
    const auto room = [&dir](const std::string& image) {
        const std::string out = run_detached({"-i", image, "-l"}, "", dir.path()).out;
        // Skips the banner and the header. Without /A.BIN in the output, substr throws and the
        // test fails at once.
        std::istringstream lines(out.substr(out.find("/A.BIN")));
        for (std::string line; std::getline(lines, line);) {
            // Cutting at the first slash leaves just the columns before the path. The offset is
            // read as a string because it is not a plain decimal number.
            std::istringstream fields(line.substr(0, line.find('/')));
            long lba = 0;
            std::string offset;
            long size = 0;
            long sectors = 0;
            long room_sectors = 0;
            fields >> lba >> offset >> size >> sectors >> room_sectors;
            if (line.find("/DATA/TEXT.BIN;1") != std::string::npos) return room_sectors;
        }
        return -1L;
    };
    // Without a cue sheet the image is one track, so the room runs on through the 30 sectors that
    // the two sheets give to the second one.
    EXPECT_EQ(room("disc.bin"), track + 30 - text);
    EXPECT_EQ(room("disc.cue"), track - text);
    EXPECT_EQ(room("pregap.cue"), track - text);
}

}  // namespace
