// A run replaces only a file of the kind it writes: a patch replaces an
// older patch, and -O OUT of --apply and --undo a raw image. Any other file
// under the name is refused before anything is written, and stays as it was.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/disc_images.h"
#include "e2e/fixtures.h"

namespace {

// Checks what happens when the name a run writes to is already taken. Each test pairs one mode
// with one file in the way, builds a disc image, makes a PPF 3.0 patch and the patched image from
// it, and only then puts the file in place and runs the mode. A mode's kind and the file's two
// flags decide which half of the test applies: the file replaced with exit code 0, or refused with
// 1 and left unchanged.
const std::map<std::string, std::string> DISC_FILES = {{"A.BIN", counting_bytes(3000, 1)}};

const std::string CUE_SHEET = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

enum class writes { patch, image };

// The kind picks which flag of taken_case counts, patch or image, and which refusal message is
// expected.
struct mode_case {
    const char* name;
    writes kind;
    std::vector<std::string> args;  // the name written follows them
};

// The flags are independent: the text file has neither, so every mode refuses it, and the empty
// file has both, so every mode replaces it.
struct taken_case {
    const char* name;
    const char* file;   // the name written
    std::string bytes;  // what it holds
    bool patch;         // it is a PPF patch
    bool image;         // it is a raw image
};

void PrintTo(const mode_case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const taken_case& c, std::ostream* os) { *os << c.name; }

const mode_case MODES[] = {
    {"Plain", writes::patch, {"src.bin"}},
    {"Image", writes::patch, {"-i", "disc.bin", "-d", "d", "-r", "/A.BIN=src.bin"}},
    {"Apply", writes::image, {"--apply", "p3.ppf", "disc.bin", "-O"}},
    {"Undo", writes::image, {"--undo", "p3.ppf", "patched.bin", "-O"}},
};

// Two entries are padded to exactly 2352 bytes, one whole raw sector, so that a check of the size
// alone would take them for images. The cue sheet has 4 bytes of REM line before it, hence the 4
// in the sum.
const taken_case TAKEN[] = {
    {"AnImage", "game.bin", OLD_IMAGE, false, true},
    {"ACueSheet", "game.cue", CUE_SHEET, false, false},
    {"ACueSheetOfWholeSectorsNamedOtherwise", "sheet.txt",
     "REM\n" + CUE_SHEET + std::string(2352 - 4 - CUE_SHEET.size(), ' '), false, false},
    {"ATextFile", "notes.txt", "my notes\n", false, false},
    {"AnOldPatchOfWholeSectors", "old.ppf", OLD_PATCH + zeros(2352 - OLD_PATCH.size()), true, false},
    {"AnEmptyFile", "empty.out", "", true, true},
};

class ReplacedName : public testing::TestWithParam<std::tuple<mode_case, taken_case>> {};

TEST_P(ReplacedName, OnlyAFileOfTheKindWrittenIsReplaced) {
    NEED_TOOLS("genisoimage");
    const mode_case& mode = std::get<0>(GetParam());
    const taken_case& taken = std::get<1>(GetParam());
    scratch_dir dir;
    const std::string raw = raw_image_of(make_iso(dir, DISC_FILES));
    // The tree and the plain image are only steps towards disc.bin, so they go before the names
    // are listed.
    std::filesystem::remove_all(dir.file("disc"));
    std::filesystem::remove(dir.file("disc.iso"));
    dir.write("disc.bin", raw);
    dir.write("src.bin", "new bytes");
    // A PPF 3.0 patch with undo data, and the image it makes.
    ASSERT_EQ(run_detached({"-i", "disc.bin", "-d", "d", "--ppf3", "-r", "/A.BIN=src.bin", "p3.ppf"}, "",
                           dir.path())
                  .exit_code,
              0);
    ASSERT_EQ(run_detached({"--apply", "p3.ppf", "disc.bin", "-O", "patched.bin"}, "", dir.path()).exit_code,
              0);
    const std::string& before = taken.bytes;
    dir.write(taken.file, before);
    // Listed with the taken file already there, so the list must be the same after a replacement
    // and after a refusal.
    const std::vector<std::string> files = dir.names();

    std::vector<std::string> args = mode.args;
    args.push_back(taken.file);
    // The input answers the Plain mode's two prompts, description d and offset 0. The runs above
    // show that -i with -d and --apply need none.
    const run_result r = run_detached(args, "d\n0\n", dir.path());

    const bool replaced = mode.kind == writes::patch ? taken.patch : taken.image;
    EXPECT_EQ(dir.names(), files) << "nothing is left beside the name";
    if (replaced) {
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string written = dir.read(taken.file);
        if (mode.kind == writes::patch) {
            EXPECT_EQ(written.substr(0, 5), "PPF20");
        } else {
            // Applying must give the same image as the earlier run over a free name, and undoing
            // must lead back to the unpatched disc.
            const std::string expected = mode.args[0] == "--apply" ? dir.read("patched.bin") : raw;
            EXPECT_TRUE(written == expected) << "the result of " << mode.args[0];
        }
        return;
    }
    const std::string message = mode.kind == writes::patch
                                    ? "\n" + std::string(taken.file) +
                                          " exists and is no PPF patch: discgraft replaces only patches!\n"
                                    : "\n" + std::string(taken.file) +
                                          " exists and is no raw image: discgraft writes -O OUT only over a "
                                          "raw image of 2352-byte sectors!\n";
    EXPECT_EQ(r.exit_code, 1);
    // The Plain mode reports on standard output after its banner, the other modes on standard
    // error with no banner.
    EXPECT_EQ(mode.args[0] == "src.bin" ? r.out : r.err,
              mode.args[0] == "src.bin" ? BANNER + message : message);
    EXPECT_TRUE(dir.read(taken.file) == before) << "the file stays as it was";
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplacedName,
                         testing::Combine(testing::ValuesIn(MODES), testing::ValuesIn(TAKEN)),
                         [](const testing::TestParamInfo<ReplacedName::ParamType>& param) {
                             // Gives names such as ApplyOverACueSheet, unique for each pair as
                             // GoogleTest requires.
                             return std::string(std::get<0>(param.param).name) + "Over" +
                                    std::get<1>(param.param).name;
                         });

}  // namespace
