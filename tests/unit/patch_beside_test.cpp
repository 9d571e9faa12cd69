/*
 * Checks that patch_beside turns an image's path into that of a .ppf patch in the same directory,
 * with plain, forward-slash and backslash paths run through one parameterized test.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/image_plan.h"

namespace {

struct beside_case {
    const char* image;
    const char* patch;
};

// gtest finds this by argument-dependent lookup, so a failing case shows its image path instead of
// the struct's raw bytes.
void PrintTo(const beside_case& c, std::ostream* os) { *os << c.image; }

class PatchBeside : public testing::TestWithParam<beside_case> {};

TEST_P(PatchBeside, TakesTheImagesNameWithPpf) {
    EXPECT_EQ(patch_beside(GetParam().image), GetParam().patch);
}

// Only the last name's extension goes; a leading dot is no extension.
INSTANTIATE_TEST_SUITE_P(
    Names, PatchBeside,
    testing::Values(beside_case{"game.bin", "game.ppf"}, beside_case{"game.cue", "game.ppf"},
                    beside_case{"dumps/Game (Track 1).bin", "dumps/Game (Track 1).ppf"},
                    beside_case{"game", "game.ppf"}, beside_case{"v1.2/game", "v1.2/game.ppf"},
                    beside_case{"C:\\v1.2\\game.BIN", "C:\\v1.2\\game.ppf"},
                    beside_case{"game.bin.bin", "game.bin.ppf"}, beside_case{"dir/.bin", "dir/.bin.ppf"}));

}  // namespace
