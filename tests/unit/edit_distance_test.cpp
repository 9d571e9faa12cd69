/*
 * Checks edits_below, which caps its count at a limit, against a plain edit distance table that
 * has no limit. Fixed pairs carry a count that the table must confirm first; random pairs take
 * their count from the table alone. In both, the expected result is the smaller of the exact count
 * and the limit.
 */
#include "disc/edit_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The whole table, the textbook way.
std::size_t table_edits(const std::string& a, const std::string& b) {
    // One row is enough: before pass i, row[j] holds the edits from the first i - 1 letters of a
    // to the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, since the next column needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::size_t edits(const std::string& a, const std::string& b, std::size_t limit) {
    return edits_below(a.data(), a.size(), b.data(), b.size(), limit);
}

struct edit_case {
    std::string a;
    std::string b;
    std::size_t edits;
};

void PrintTo(const edit_case& c, std::ostream* os) { *os << c.a << " -> " << c.b; }

class EditsBelow : public testing::TestWithParam<edit_case> {};

// The count when below the limit, the limit from it on, whatever the limit.
TEST_P(EditsBelow, CountsExactlyBelowTheLimitAndCapsAtIt) {
    const edit_case& c = GetParam();
    ASSERT_EQ(table_edits(c.a, c.b), c.edits);
    // With KITTEN and SITTING, 3 edits apart, limit 1 must give 1, limit 3 gives 3 by the cap and
    // limit 4 gives 3 by counting.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, c.edits, c.edits + 1, std::size_t{47},
                                    std::size_t{48}, std::size_t{49}, std::size_t{5000}, ~std::size_t{0}}) {
        EXPECT_EQ(edits(c.a, c.b, limit), std::min(c.edits, limit)) << "limit " << limit;
        EXPECT_EQ(edits(c.b, c.a, limit), std::min(c.edits, limit)) << "limit " << limit << ", swapped";
    }
}

const std::string LONG(700, 'X');

INSTANTIATE_TEST_SUITE_P(Strings, EditsBelow,
                         testing::Values(edit_case{"", "", 0}, edit_case{"", "ABC", 3},
                                         edit_case{"KITTEN", "SITTING", 3}, edit_case{"/A.BN", "/A.BIN", 1},
                                         edit_case{"ABCDEF", "FEDCBA", 6}, edit_case{"AB", "BA", 2},
                                         edit_case{"/DIR/B", "/DIR/B.TXT", 4},
                                         edit_case{"Q" + LONG + "Y", "D" + LONG + "Y", 1},
                                         edit_case{LONG + "12345", "54321" + LONG, 10},
                                         edit_case{std::string(813, 'Z'), LONG + std::string(113, 'Y'), 813},
                                         edit_case{std::string(64, 'A') + "B",
                                                   std::string(64, 'A') + "C" + std::string(64, 'D'), 65}));

// Random strings over a few letters (so that they match often) and of
// lengths that cross the 64-row words: every limit agrees with the table.
TEST(EditsBelow, AgreesWithTheWholeTableOnRandomStrings) {
    // The fixed seed makes a failing round come back on each run of the same build.
    std::mt19937 random(27);
    const auto text = [&random](std::size_t len) {
        std::string s(len, 'A');
        for (char& c : s) c = static_cast<char>('A' + random() % 4);
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const std::string a = text(random() % 200);
        std::string b = a;
        // Mostly a's neighbours, some strangers.
        if (round % 4 == 0) {
            b = text(random() % 200);
        } else {
            // Up to 29 letters are overwritten, some perhaps with the same letter. The check for
            // an empty b also prevents a modulo by zero.
            for (int k = static_cast<int>(random() % 30); k > 0 && !b.empty(); --k)
                b[random() % b.size()] = static_cast<char>('A' + random() % 4);
            // The + 1 allows insertion at the very end, and keeps the modulo valid for an empty b.
            b.insert(random() % (b.size() + 1), text(random() % 5));
        }
        const std::size_t exact = table_edits(a, b);
        for (const std::size_t limit : {exact, exact + 1, std::size_t{30}, std::size_t{100}, ~std::size_t{0}})
            ASSERT_EQ(edits(a, b, limit), std::min(exact, limit)) << a << " -> " << b << ", limit " << limit;
    }
}

}  // namespace
