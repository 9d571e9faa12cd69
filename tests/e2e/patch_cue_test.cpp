// A cue sheet as the image of --apply, --undo and --check: its data track's
// .bin, and the faults of a sheet, refused alike by every run.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/patch_cases.h"

namespace {

using namespace patch_cases;

// A cue sheet stands for its data track's .bin in every run, which names
// it first; a sheet whose FILE is gone names the path looked for.
TEST(CueSheet, IsTheImageOfApplyUndoAndCheck) {
    // make_disc uses both tools: genisoimage builds the disc and isoinfo reads its listing.
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    // The image lies in a subfolder, so the runs must keep the folder part of the sheet's FILE.
    // make_disc has also left a disc.bin beside the sheet, which is not the one meant.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    dir.write("sub/disc.bin", d.raw);
    dir.write("disc.cue", "FILE \"sub/disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The check block ties the patch to this image, and the undo data is what the --undo run below
    // restores from. The records rewrite one sector of /A.BIN with its codes made anew.
    const std::string patch = ppf3(d.raw, true, true, rebuilt_sector_records(d));
    dir.write("p.ppf", patch);
    // The expected image comes from the tests' own reader of patches, so the tool isn't measured
    // against itself.
    std::string expected = d.raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(patch), expected, true, error)) << error;

    const run_result applied = tool(dir, {"--apply", "p.ppf", "disc.cue", "-O", "out.bin"});
    EXPECT_EQ(applied.exit_code, 0) << said(applied);
    // rfind from position 0 compares only the start of the report; what follows the colon is left
    // open.
    EXPECT_EQ(said(applied).rfind("Image: sub/disc.bin\nApplied PPF 3.0 patch p.ppf to sub/disc.bin: ", 0),
              0u)
        << said(applied);
    EXPECT_EQ(dir.read("out.bin"), expected);
    // With -O the source image stays as it was, which the --in-place run below relies on.
    EXPECT_EQ(dir.read("sub/disc.bin"), d.raw);
    // The sheet must come through this refusal whole, as the later runs read it again.
    EXPECT_EQ(tool(dir, {"--apply", "p.ppf", "disc.cue", "-O", "disc.cue"}).exit_code, 1)
        << "the sheet is an input";
    // In place means the .bin the sheet names, not the sheet. The undo below needs this run to
    // have succeeded.
    EXPECT_EQ(tool(dir, {"--apply", "p.ppf", "disc.cue", "--in-place"}).exit_code, 0);
    EXPECT_EQ(dir.read("sub/disc.bin"), expected);
    const run_result checked = tool(dir, {"--check", "p.ppf", "-i", "disc.cue"});
    EXPECT_EQ(said(checked).rfind("Image: sub/disc.bin\nPatch p.ppf: PPF 3.0\n", 0), 0u) << said(checked);
    const run_result undone = tool(dir, {"--undo", "p.ppf", "disc.cue", "--in-place"});
    EXPECT_EQ(undone.exit_code, 0) << said(undone);
    EXPECT_EQ(dir.read("sub/disc.bin"), d.raw);

    // The disc.bin beside the sheet is still there, and no run may fall back on it.
    std::filesystem::remove(dir.file("sub/disc.bin"));
    const std::string missing = "\nCue sheet disc.cue: FILE sub/disc.bin is missing!\n";
    // The element type is deduced from the first list, which therefore spells it out; the others
    // convert to it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--apply", "p.ppf", "disc.cue", "-O", "out2.bin"},
          {"--undo", "p.ppf", "disc.cue", "--in-place"},
          {"--check", "p.ppf", "-i", "disc.cue"}}) {
        const run_result r = tool(dir, args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        // The whole output is compared, so no "Image:" line may come before the refusal.
        EXPECT_EQ(said(r), missing) << args[0];
    }
}

// A FILE that is no regular file is named as what it is, and a sheet that
// puts the tree where no file's data lies is refused, in every run that
// takes a sheet as its image.
struct sheet_fault_case {
    const char* name;
    // A plain function pointer, so the lambdas below can't capture anything. Each one writes
    // disc.cue and the files it names.
    void (*make)(const scratch_dir& dir, const disc& d);
    std::string message;
};

// The suite below has no name function, so its tests are numbered from 0 to 3. This output ties a
// number to its case.
void PrintTo(const sheet_fault_case& c, std::ostream* os) { *os << c.name; }

class SheetFault : public testing::TestWithParam<sheet_fault_case> {};

TEST_P(SheetFault, IsRefusedAlikeByEveryRun) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    // Runs after make_disc, so a case may name the disc.bin already in place.
    GetParam().make(dir, d);
    // A patch that fits disc.bin, with one record on the first data byte of /Z.BIN. PPF 2.0
    // carries no undo data here, yet --undo must still report the sheet's fault.
    dir.write("p.ppf", ppf2(d.raw, size_of(d), {{z_start(d), "z"}}));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--apply", "p.ppf", "disc.cue", "-O", "out.bin"},
          {"--undo", "p.ppf", "disc.cue", "-O", "out.bin"},
          {"--check", "p.ppf", "-i", "disc.cue"},
          {"-i", "disc.cue", "-l"}}) {
        // The case of the misplaced tree is known by its message. It leaves only --check and the
        // listing to run.
        if (GetParam().message.find("puts the data track") != std::string::npos && args[0] != "--check" &&
            args[0] != "-i")
            continue;  // applying reads no tree
        const run_result r = tool(dir, args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(said(r), GetParam().message) << args[0];
    }
    EXPECT_FALSE(dir.exists("out.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, SheetFault,
    testing::Values(
        sheet_fault_case{"FileIsAFolder",
                         [](const scratch_dir& dir, const disc&) {
                             ASSERT_EQ(mkdir(dir.file("track.bin").c_str(), 0755), 0);
                             dir.write("disc.cue",
                                       "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    "
                                       "INDEX 01 00:00:00\n");
                         },
                         "\nCue sheet disc.cue: FILE track.bin is a folder, not a file!\n"},
        sheet_fault_case{"FileIsAFifo",
                         [](const scratch_dir& dir, const disc&) {
                             // A plain open of a FIFO for reading waits for a writer, so the type
                             // has to be seen before the file is opened, or the run would hang.
                             ASSERT_EQ(mkfifo(dir.file("track.bin").c_str(), 0644), 0);
                             dir.write("disc.cue",
                                       "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    "
                                       "INDEX 01 00:00:00\n");
                         },
                         "\nCue sheet disc.cue: FILE track.bin is a FIFO or a device, not a file!\n"},
        sheet_fault_case{"EarlierFileIsAFolder",
                         [](const scratch_dir& dir, const disc&) {
                             // The fault lies in the audio track's FILE, while the data track's
                             // own file is present. A run must therefore look at every FILE up to
                             // the data track.
                             ASSERT_EQ(mkdir(dir.file("audio.bin").c_str(), 0755), 0);
                             dir.write("disc.cue",
                                       "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                       "FILE \"disc.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 "
                                       "00:00:00\n");
                         },
                         "\nCue sheet disc.cue: FILE audio.bin is a folder, not a file!\n"},
        // The image's headers count from LBA 450, as the sheet puts it, but
        // its tree's extents from LBA 0.
        sheet_fault_case{"TreeWhereNoFileIs",
                         [](const scratch_dir& dir, const disc&) {
                             const std::string iso = make_iso(dir, DISC_FILES);
                             dir.write("late.bin", raw_image_of(iso, false, 450));
                             // 450 sectors of 2352 bytes put the second track at LBA 450, the
                             // number the headers of late.bin start from and the message names.
                             // The three files take 2 + 3 + 5 = 10 sectors, so extents counted
                             // from LBA 0 end well before it.
                             dir.write("audio.bin", std::string(450 * 2352, '\0'));
                             dir.write("disc.cue",
                                       "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                       "FILE \"late.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 "
                                       "00:00:00\n");
                         },
                         "\nCue sheet disc.cue puts the data track at LBA 450, where the data of none of its "
                         "files lies!\n"}));

}  // namespace
