// Cue sheets as the image: a genisoimage disc wrapped into raw sectors and
// laid out as dumps are, in one .bin or one .bin per track beside audio,
// listed and patched through the sheet, and the patch applied to the data
// track's .bin. The sheet lies in a folder of its own, so its FILEs are
// found from there, not from where the tool runs.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "disc/sector.h"
#include "e2e/disc_images.h"
#include "e2e/fixtures.h"

namespace {

const std::map<std::string, std::string> DISC_FILES = {
    {"A.BIN", counting_bytes(3000, 1)},
    {"DATA/TEXT.BIN", counting_bytes(5000, 2)},
    {"Z.BIN", counting_bytes(10000, 3)},
};
constexpr std::uint32_t AUDIO_SECTORS = 300;
const std::string NEW_TEXT = counting_bytes(4500, 9);

// What a .bin of the dump holds, in order: the data track, audio, or the
// disc as a 2048-byte ISO.
enum class part { data, audio, iso };

struct bin_file {
    std::string path;  // under dumps/
    std::vector<part> parts;
};

struct cue_case {
    const char* name;
    std::string sheet;  // dumps/game.cue; "{data end}" and "{audio end}" stand for those times
    std::vector<bin_file> bins;
    bool mode1 = false;
    std::uint32_t first_lba = 0;         // of the data track on the disc
    std::string image;                   // the data track's .bin as found, under dumps/; "" when refused
    std::string message = "";            // the refusal
    std::vector<std::string> args = {};  // a refused run other than -l and -r
};

void PrintTo(const cue_case& c, std::ostream* os) { *os << c.name; }

std::string msf(std::size_t sectors) {
    char text[40];
    std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

void put_time(std::string& sheet, const std::string& mark, std::size_t sectors) {
    for (std::size_t at = sheet.find(mark); at != std::string::npos; at = sheet.find(mark))
        sheet.replace(at, mark.size(), msf(sectors));
}

// The dump in dir/dumps, from the disc in dir/disc.iso; returns the data track.
std::string lay_out_dump(const scratch_dir& dir, const cue_case& c) {
    const std::string iso = make_iso(dir, DISC_FILES, c.first_lba);
    const std::string raw = raw_image_of(iso, c.mode1, c.first_lba);
    const std::string audio = counting_bytes(AUDIO_SECTORS * RAW_SECTOR_LEN, 5);  // no sync in it
    for (const bin_file& bin : c.bins) {
        std::string bytes;
        for (const part p : bin.parts) bytes += p == part::data ? raw : p == part::audio ? audio : iso;
        run_shell("mkdir -p \"$(dirname '" + dir.file("dumps/" + bin.path) + "')\"");
        dir.write("dumps/" + bin.path, bytes);
    }
    std::string sheet = c.sheet;
    put_time(sheet, "{data end}", raw.size() / RAW_SECTOR_LEN);
    put_time(sheet, "{audio end}", AUDIO_SECTORS);
    run_shell("mkdir -p '" + dir.file("dumps") + "'");
    dir.write("dumps/game.cue", sheet);
    dir.write("new", NEW_TEXT);
    return raw;
}

std::map<std::string, std::string> dump_files(const scratch_dir& dir, const cue_case& c) {
    std::map<std::string, std::string> files{{"game.cue", dir.read("dumps/game.cue")}};
    for (const bin_file& bin : c.bins) files[bin.path] = dir.read("dumps/" + bin.path);
    return files;
}

run_result replace_text(const scratch_dir& dir, const std::string& image, const std::string& patch) {
    return run_detached({"-i", image, "-d", "graft", "-r", "/DATA/TEXT.BIN=new", patch}, "", dir.path());
}

class CueImage : public testing::TestWithParam<cue_case> {};

// The listing and the patch through the sheet are those of its data track's
// .bin, named first; the patch applied to that .bin gives the new file.
TEST_P(CueImage, ListsAndPatchesTheDataTrack) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    const cue_case& c = GetParam();
    scratch_dir dir;
    lay_out_dump(dir, c);
    const auto before = dump_files(dir, c);
    const std::string bin = "dumps/" + c.image;
    const std::string image_line = "Image: " + bin + "\n";

    const run_result listed = run_detached({"-i", "dumps/game.cue", "-l"}, "", dir.path());
    const run_result bin_listed = run_detached({"-i", bin, "-l"}, "", dir.path());
    ASSERT_EQ(listed.exit_code, 0) << listed.out;
    EXPECT_EQ(listed.out, BANNER + image_line + bin_listed.out.substr(BANNER.size()));
    const long lba = isoinfo_files(dir.file("disc.iso"), c.first_lba).files.at("/DATA/TEXT.BIN;1").first;
    const std::regex row(" " + std::to_string(lba) + " .* 5000 .* /DATA/TEXT\\.BIN;1\n");
    EXPECT_TRUE(std::regex_search(listed.out, row)) << listed.out;

    const run_result r = replace_text(dir, "dumps/game.cue", "out.ppf");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(
        r.out.find("\n" + image_line + "/DATA/TEXT.BIN;1: LBA " + std::to_string(lba) + ", 5000 -> 4500"),
        std::string::npos)
        << r.out;
    ASSERT_EQ(replace_text(dir, bin, "bin.ppf").exit_code, 0);
    EXPECT_EQ(dir.read("out.ppf"), dir.read("bin.ppf")) << "the patch of the data track's .bin";

    std::string image = dir.read(bin);
    const ppf_patch patch = parsed(dir.read("out.ppf"));
    EXPECT_EQ(patch.image_size, image.size());
    std::string error;
    ASSERT_TRUE(apply_ppf(patch, image, true, error)) << error;
    EXPECT_EQ(extract(dir, image, c.mode1, "/DATA/TEXT.BIN;1", c.first_lba), NEW_TEXT);
    EXPECT_EQ(extract(dir, image, c.mode1, "/Z.BIN;1", c.first_lba), DISC_FILES.at("Z.BIN"));
    EXPECT_EQ(dump_files(dir, c), before) << "the dump is only ever read";
}

class CueRefusal : public testing::TestWithParam<cue_case> {};

// A sheet the patch can't go through: its own message, before anything is
// created, for the listing and the patch alike.
TEST_P(CueRefusal, ComesBeforeAnythingIsCreated) {
    NEED_TOOLS("genisoimage");
    const cue_case& c = GetParam();
    scratch_dir dir;
    lay_out_dump(dir, c);
    const auto before = dump_files(dir, c);
    std::vector<std::vector<std::string>> runs{
        {"-i", "dumps/game.cue", "-l"},
        {"-i", "dumps/game.cue", "-d", "d", "-r", "/DATA/TEXT.BIN=new", "out.ppf"}};
    if (!c.args.empty()) runs = {c.args};
    for (const auto& args : runs) {
        const run_result r = run_detached(args, "", dir.path());
        EXPECT_EQ(r.exit_code, 1) << args[2];
        EXPECT_EQ(r.out, BANNER) << args[2];
        EXPECT_EQ(r.err, c.message) << args[2];
        EXPECT_FALSE(dir.exists("out.ppf"));
    }
    EXPECT_EQ(dump_files(dir, c), before);
}

const std::string TRACK_1_DATA = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
const std::string AUDIO_THEN_DATA =
    "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
    "FILE \"data.bin\" BINARY\n  TRACK 02 MODE2/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n";

INSTANTIATE_TEST_SUITE_P(
    Dumps, CueImage,
    testing::Values(
        cue_case{"OneBin",
                 "FILE \"game.bin\" BINARY\n" + TRACK_1_DATA + "  TRACK 02 AUDIO\n    INDEX 01 {data end}\n",
                 {{"game.bin", {part::data, part::audio}}},
                 false,
                 0,
                 "game.bin"},
        cue_case{
            "BinPerTrackWithAudio",
            "FILE \"game01.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
            "FILE \"game02.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
            {{"game01.bin", {part::data}}, {"game02.bin", {part::audio}}},
            true,
            0,
            "game01.bin"},
        cue_case{"QuotedNamesWithSpaces",
                 "REM made by a dumper\nFILE \"Game (Track 1).bin\" BINARY\n" + TRACK_1_DATA +
                     "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
                 {{"Game (Track 1).bin", {part::data}}, {"Game (Track 2).bin", {part::audio}}},
                 false,
                 0,
                 "Game (Track 1).bin"},
        cue_case{"MadeOnWindows",
                 "FILE \"tracks\\Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 "
                 "00:00:00\r\n",
                 {{"tracks/Game (Track 1).bin", {part::data}}},
                 false,
                 0,
                 "tracks/Game (Track 1).bin"},
        cue_case{"NameInAnotherCase",
                 "FILE \"GAME.BIN\" BINARY\n" + TRACK_1_DATA,
                 {{"game.bin", {part::data}}},
                 false,
                 0,
                 "game.bin"},
        // 300 sectors of audio and a PREGAP of 150 before the data track.
        cue_case{"DataTrackNotFirst",
                 AUDIO_THEN_DATA,
                 {{"audio.bin", {part::audio}}, {"data.bin", {part::data}}},
                 false,
                 450,
                 "data.bin"}));

INSTANTIATE_TEST_SUITE_P(
    Dumps, CueRefusal,
    testing::Values(
        cue_case{"FileMissing",
                 "FILE \"Game (Track 1).bin\" BINARY\n" + TRACK_1_DATA,
                 {},
                 false,
                 0,
                 "",
                 "\nCue sheet dumps/game.cue: FILE dumps/Game (Track 1).bin is missing!\n"},
        // The audio FILE before the data track places it on the disc.
        cue_case{"EarlierFileMissing",
                 AUDIO_THEN_DATA,
                 {{"data.bin", {part::data}}},
                 false,
                 450,
                 "",
                 "\nCue sheet dumps/game.cue: FILE dumps/audio.bin is missing!\n"},
        cue_case{"Mode1Cooked",
                 "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
                 {{"game.iso", {part::iso}}},
                 false,
                 0,
                 "",
                 "\nCue sheet dumps/game.cue has no MODE1/2352 or MODE2/2352 track: PPF patches apply to raw "
                 "2352-byte images!\n"},
        cue_case{"DataTrackNotFirstInOneBin",
                 "FILE \"game.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 MODE2/2352\n    INDEX 01 {audio end}\n",
                 {{"game.bin", {part::audio, part::data}}},
                 false,
                 0,
                 "",
                 "\nCue sheet dumps/game.cue: data track 2 doesn't start at the first byte of its FILE!\n"},
        // The disc starts at LBA 0, where the sheet puts its track at 450.
        cue_case{"SheetPutsTheTrackElsewhere",
                 AUDIO_THEN_DATA,
                 {{"audio.bin", {part::audio}}, {"data.bin", {part::data}}},
                 false,
                 0,
                 "",
                 "\nImage dumps/data.bin: the cue sheet puts its sector 16 at LBA 466, its header names LBA "
                 "16!\n"},
        cue_case{"BadLine",
                 "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:60:00\n",
                 {{"game.bin", {part::data}}},
                 false,
                 0,
                 "",
                 "\nCue sheet dumps/game.cue: line 3 can't be read!\n"},
        cue_case{"PatchIsTheSheet",
                 "FILE \"game.bin\" BINARY\n" + TRACK_1_DATA,
                 {{"game.bin", {part::data}}},
                 false,
                 0,
                 "",
                 "\nCan't create file dumps/game.cue: it would overwrite an input file!\n",
                 {"-i", "dumps/game.cue", "-d", "d", "-r", "/DATA/TEXT.BIN=new", "dumps/game.cue"}}));

}  // namespace
