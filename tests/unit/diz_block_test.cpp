/*
 * Checks that diz_block_length counts the bytes up to the last non-zero one and adds one, even
 * where the text has no byte left there: 10 digits give 11.
 */
#include <gtest/gtest.h>

#include <string>

#include "patch/diz_trailer.h"

namespace {

struct block_case {
    std::string text;
    std::uint32_t length;
};

// Listed by this in test names.
void PrintTo(const block_case& c, std::ostream* os) { *os << c.text.size() << " bytes"; }

class DizBlockLength : public testing::TestWithParam<block_case> {};

TEST_P(DizBlockLength, EndsAfterTheLastNonZeroByte) {
    const std::string& text = GetParam().text;
    EXPECT_EQ(diz_block_length(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
              GetParam().length);
}

// Texts with zeros inside are built with an explicit size, as a plain literal would end at its
// first zero. Seven digits and three zeros give 7 + 1 = 8.
INSTANTIATE_TEST_SUITE_P(Texts, DizBlockLength,
                         testing::Values(block_case{"0123456789", 11},
                                         block_case{std::string("1234567\0\0\0", 10), 8},
                                         block_case{std::string("a\0b\0", 4), 4},  // inner zero kept
                                         block_case{"", 1}, block_case{std::string(5, '\0'), 1},
                                         block_case{std::string(3072, 'x'), 3073}));

}  // namespace
