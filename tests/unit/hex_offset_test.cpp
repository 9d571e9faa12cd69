/*
 * Checks how hexadecimal offsets are taken from typed text: one line read from a stream, a text
 * given whole, and a dialogue that prompts until an answer settles it. Table rows pair an input
 * with the expected outcome, and text_input turns that input into a stream. The line tests also
 * read what the call left behind, which pins the stream position along with status and value. The
 * dialogue tests compare the full text shown to the user.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "patch/hex_offset.h"

namespace {

// An in-memory input stream holding text.
class text_input {
public:
    explicit text_input(const std::string& text) : file_(std::tmpfile()) {
        std::fwrite(text.data(), 1, text.size(), file_);
        // The write leaves the position at the end, and C requires a repositioning before the same
        // stream may be read.
        std::rewind(file_);
    }
    ~text_input() { std::fclose(file_); }
    std::FILE* get() const { return file_; }
    // Consumes what it returns, so it must follow the call under test; a second call gives an
    // empty string.
    std::string rest() const {
        std::string r;
        for (int c = std::getc(file_); c != EOF; c = std::getc(file_)) r.push_back(static_cast<char>(c));
        return r;
    }

private:
    // Owned here and closed by the destructor; get() only lends it.
    std::FILE* file_;
};

// Input text with its line ends shown.
void print_text(const std::string& text, std::ostream* os) {
    *os << '"';
    for (char ch : text) *os << (ch == '\n' ? "\\n" : ch == '\r' ? "\\r" : std::string(1, ch));
    *os << '"';
}

struct hex_case {
    const char* input;
    hex_status status;
    // Compared only when status is number; the other rows carry 0 as a filler.
    std::uint32_t value;
    const char* left;  // what stays unread
};

// Listed by this in test names.
void PrintTo(const hex_case& c, std::ostream* os) { print_text(c.input, os); }

class ReadOffsetLine : public testing::TestWithParam<hex_case> {};

TEST_P(ReadOffsetLine, TakesOneWholeLineWithOneNumber) {
    const hex_case& c = GetParam();
    text_input in(c.input);
    const hex_answer answer = read_offset_line(in.get());
    EXPECT_EQ(answer.status, c.status);
    if (c.status == hex_status::number) {
        EXPECT_EQ(answer.value, c.value);
    }
    EXPECT_EQ(in.rest(), c.left);
}

// The size limit is on the digits, before the sign: FFFFFFFF fits, 100000000 (2^32) does not, with
// or without a minus. A minus then wraps modulo 2^32, so -1 gives 0xFFFFFFFF. One sign and one 0x
// prefix may stand before the digits, in that order of reading nothing else. Blank lines are
// skipped, and the end of input ends a last line as a line end would.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadOffsetLine,
    testing::Values(
        hex_case{"800\nnext\n", hex_status::number, 0x800, "next\n"},
        hex_case{"0x800\n", hex_status::number, 0x800, ""}, hex_case{"0X800", hex_status::number, 0x800, ""},
        hex_case{"   \t800 \t\n", hex_status::number, 0x800, ""},
        hex_case{"\n\n  \n800\n", hex_status::number, 0x800, ""},
        hex_case{"aBcDeF", hex_status::number, 0xABCDEF, ""}, hex_case{"+1f\n", hex_status::number, 0x1F, ""},
        hex_case{"-1\n", hex_status::number, 0xFFFFFFFF, ""}, hex_case{"-0\n", hex_status::number, 0, ""},
        hex_case{"0\n", hex_status::number, 0, ""},
        hex_case{"000000000000800\n", hex_status::number, 0x800, ""},  // leading zeros don't count
        hex_case{"FFFFFFFF\n", hex_status::number, 0xFFFFFFFF, ""},
        hex_case{"800\rnext", hex_status::number, 0x800, "next"},  // CR ends a line
        hex_case{"800\r\n", hex_status::number, 0x800, "\n"},      // an empty line for the next read to skip
        hex_case{"\r\n\r\n800\r\n", hex_status::number, 0x800, "\n"},
        hex_case{"100000000\n", hex_status::too_large, 0, ""},
        hex_case{"100000800\nnext", hex_status::too_large, 0, "next"},
        hex_case{"-100000000\n", hex_status::too_large, 0, ""},
        hex_case{"8 00\nnext", hex_status::not_hex, 0, "next"},
        hex_case{"800h\n", hex_status::not_hex, 0, ""}, hex_case{"0x0x800\n", hex_status::not_hex, 0, ""},
        hex_case{"800 garbage\n", hex_status::not_hex, 0, ""}, hex_case{"0x\n", hex_status::not_hex, 0, ""},
        hex_case{"00x5\n", hex_status::not_hex, 0, ""}, hex_case{"-\n", hex_status::not_hex, 0, ""},
        hex_case{"+-1\n", hex_status::not_hex, 0, ""}, hex_case{"0x", hex_status::not_hex, 0, ""},
        hex_case{"1000000000 x\n", hex_status::not_hex, 0, ""},  // no number, whatever its size
        hex_case{"", hex_status::ended, 0, ""}, hex_case{" \n \r\n", hex_status::ended, 0, ""}));

TEST(ParseOffsetText, FollowsTheLineRules) {
    EXPECT_EQ(parse_offset_text("0xD800").status, hex_status::number);
    EXPECT_EQ(parse_offset_text(" d800 ").value, 0xD800u);
    // Unlike a stream, a text has no later line to go on to, so an empty one is not_hex and not
    // ended.
    EXPECT_EQ(parse_offset_text("").status, hex_status::not_hex);
    EXPECT_EQ(parse_offset_text("8 00").status, hex_status::not_hex);
    EXPECT_EQ(parse_offset_text("100000000").status, hex_status::too_large);
}

struct ask_case {
    const char* input;
    hex_status status;
    std::uint32_t value;
    // Refused lines before the last prompt: two refusals mean three prompts.
    int retries;
};

// Listed by this in test names.
void PrintTo(const ask_case& c, std::ostream* os) { print_text(c.input, os); }

class AskCdOffset : public testing::TestWithParam<ask_case> {};

TEST_P(AskCdOffset, AsksAgainAfterALineWithoutANumber) {
    const ask_case& c = GetParam();
    text_input in(c.input);
    char* shown = nullptr;
    std::size_t shown_len = 0;
    std::FILE* out = open_memstream(&shown, &shown_len);
    const hex_answer answer = ask_cd_offset(in.get(), out);
    // Closing comes before any use of shown: open_memstream sets the pointer and length only on a
    // flush or close.
    std::fclose(out);
    const std::string text(shown, shown_len);
    // The buffer of open_memstream is malloc'ed and belongs to the caller, even after the stream
    // is closed.
    std::free(shown);

    EXPECT_EQ(answer.status, c.status);
    if (c.status == hex_status::number) {
        EXPECT_EQ(answer.value, c.value);
    }
    std::string expected;
    const std::string prompt = "\nEnter hex offset on CD (will be converted in bin offset): ";
    for (int i = 0; i < c.retries; ++i) expected += prompt + "\nNot a hex offset, try again!\n";
    // The last prompt has no retry message after it, whether the dialogue ended with a number,
    // too_large or the end of input.
    EXPECT_EQ(text, expected + prompt);
}

// A too large number is not asked for again, while a malformed line is. "nope" is refused once,
// then the second prompt meets the end of input.
INSTANTIATE_TEST_SUITE_P(Dialogues, AskCdOffset,
                         testing::Values(ask_case{"800\n", hex_status::number, 0x800, 0},
                                         ask_case{"zz 12\n800\n", hex_status::number, 0x800, 1},
                                         ask_case{"0x\n8 00\n  9\n", hex_status::number, 9, 2},
                                         ask_case{"q\n1234567890\n", hex_status::too_large, 0, 1},
                                         ask_case{"nope", hex_status::ended, 0, 1},
                                         ask_case{"", hex_status::ended, 0, 0}));

}  // namespace
