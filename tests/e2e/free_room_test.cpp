// Files that grow or move land only on sectors that hold nothing and that
// nothing owns: not on Rock Ridge's continuation areas, an El Torito boot
// catalog or image, data no record lists, another track's pregap; Mode 1
// user data keep every byte. Each patch is applied and the disc read back:
// isoinfo (with -R and -J), every file's bytes, no two extents overlapping,
// every sector outside the new extents and the directories as it was, and
// --check on the patch.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/sound_disc.h"

namespace {

// The files every disc of these tests holds besides its own.
std::map<std::string, std::string> base_files() {
    return {{"A.BIN", counting_bytes(3000, 1)},
            {"H1.BIN", counting_bytes(6000, 4)},
            {"PAD.BIN", std::string(4 * 2048, '\0')},
            {"S.TXT", counting_bytes(100, 6)},
            {"Z.BIN", counting_bytes(10000, 3)}};
}

struct owned_case {
    const char* name;
    std::string options;
    std::map<std::string, std::string> extra;
    std::vector<std::pair<std::string, std::string>> symlinks;
    std::function<void(made_disc&)> edit;  // applied to the image before it is wrapped
    bool mode1;
    std::vector<std::string> args;  // before the -r
    std::string path;               // the file replaced
    std::size_t size;               // by this many bytes of 0xFF
    bool moves;
};

void PrintTo(const owned_case& c, std::ostream* os) { *os << c.name; }

class OwnedSectors : public testing::TestWithParam<owned_case> {};

TEST_P(OwnedSectors, AreNeverRoom) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    const owned_case& c = GetParam();
    scratch_dir dir;
    std::map<std::string, std::string> files = base_files();
    for (const auto& [path, bytes] : c.extra) files[path] = bytes;
    made_disc d = build_disc(dir, c.options, files, c.symlinks);
    d.mode1 = c.mode1;
    if (c.edit) c.edit(d);
    const std::string bytes(c.size, '\xFF');
    dir.write("new", bytes);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-r", c.path.substr(0, c.path.size() - 2) + "=new"});
    const patch_run p = patch_disc(dir, raw_of(d), args);
    if (p.run.exit_code != 0) return;
    const disc_read_back b = expect_sound_disc(dir, d, p.patched, {{c.path, bytes}}, c.options);
    const long was = d.listing.files.at(c.path).first;
    EXPECT_EQ(b.listing.files.at(c.path).first != was, c.moves) << p.run.out;
}

// PAD.BIN's record says 0 bytes and H1.BIN's 100: PAD's four zero sectors
// are free, H1's last two hold data no record lists.
void unlist(made_disc& d) {
    set_recorded_size(d, "/PAD.BIN;1", 0);
    set_recorded_size(d, "/H1.BIN;1", 100);
}

INSTANTIATE_TEST_SUITE_P(
    Discs, OwnedSectors,
    testing::Values(
        // The continuation areas of the symlinks and the ER entry lie
        // between the directories and the files: two sectors.
        owned_case{
            "RockRidgeContinuationAreas",
            "-R",
            {{std::string(180, 'L') + ".TXT", counting_bytes(50, 2)}},
            {{"link", std::string(200, 't')}, {"deep", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x"}},
            nullptr,
            false,
            {"--move"},
            "/S.TXT;1",
            4000,
            true},
        // The boot image's last three sectors are zero and hidden from the tree.
        owned_case{"ElToritoCatalogAndImage",
                   "-J -b boot.img -c boot.cat -hide boot.img -hide-joliet boot.img -hide-joliet boot.cat "
                   "-hide boot.cat -no-emul-boot -boot-load-size 16",
                   {{"boot.img", counting_bytes(2048, 9) + std::string(3 * 2048, '\0')}},
                   {},
                   nullptr,
                   false,
                   {"--move"},
                   "/S.TXT;1",
                   5000,
                   true},
        // Moved into PAD's zero sectors, not onto H1's unlisted data below them.
        owned_case{"UnlistedDataAndZeroSectorsBetweenFiles",
                   "",
                   {},
                   {},
                   unlist,
                   false,
                   {"--move"},
                   "/S.TXT;1",
                   4000,
                   true},
        // Grown in place: the old last sector's bytes 2 and 6 (Mode 2's submode
        // bytes) are user data here and keep their 0xFF.
        owned_case{"Mode1GrownInPlace", "", {}, {}, nullptr, true, {}, "/Z.BIN;1", 7 * 2048 - 10, false},
        owned_case{"Mode1Moved", "", {}, {}, nullptr, true, {"--move"}, "/A.BIN;1", 5000, true}));

TEST(UnlistedData, IsListedAfterTheFiles) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    made_disc d = build_disc(dir, "", base_files());
    unlist(d);
    dir.write("disc.bin", raw_of(d));
    const run_result r = run_detached({"-i", "disc.bin", "-l"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const long h1 = d.listing.files.at("/H1.BIN;1").first;
    const std::string line = "\nunlisted data: LBA " + std::to_string(h1 + 1) + "\xE2\x80\x93" +
                             std::to_string(h1 + 2) + " (2 sectors)\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_GT(r.out.find(line), r.out.find("/Z.BIN;1")) << "after the files";
    EXPECT_EQ(r.out.find("unlisted data", r.out.find(line) + line.size()), std::string::npos)
        << "one run only: " << r.out;
}

// A second data track in the same FILE, after a pregap of ten data sectors
// (INDEX 00 to INDEX 01): seen through the sheet, the first track's free
// sectors end where the pregap begins.
TEST(OtherTracks, TheirPregapIsNoRoom) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    made_disc d = build_disc(dir, "", base_files());
    const long track = static_cast<long>(d.iso.size() / 2048);
    std::string raw = raw_of(d);
    raw += raw_image_of(d.iso + std::string(40 * 2048, '\0'), false).substr(raw.size());
    dir.write("disc.bin", raw);
    const auto msf = [](long lba) {
        char out[48];
        std::snprintf(out, sizeof out, "%02ld:%02ld:%02ld", lba / 4500, lba / 75 % 60, lba % 75);
        return std::string(out);
    };
    dir.write("disc.cue",
              "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
              "  TRACK 02 MODE2/2352\n    INDEX 00 " +
                  msf(track) + "\n    INDEX 01 " + msf(track + 10) + "\n");
    const long z_end = d.listing.files.at("/Z.BIN;1").first + 5;
    const long free_at_end = track - z_end;
    ASSERT_GT(free_at_end, 0);
    dir.write("new", std::string(static_cast<std::size_t>(free_at_end + 5) * 2048, 'x'));
    const run_result r =
        run_detached({"-i", "disc.cue", "-d", "d", "--move", "-r", "/A.BIN=new", "out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\nCan't move /A.BIN;1: it needs " + std::to_string(free_at_end + 5) +
                         " sectors, the largest free run holds " + std::to_string(free_at_end) + "!\n");
}

}  // namespace
