// Runs without a terminal: keystrokes and offset from standard input.
#include <string>
#include <vector>

#include "e2e/fixtures.h"

namespace {

// Feeds the program its answers through standard input, first the description, then Enter and a
// hex CD offset, and compares the dialogue and the bytes of out.ppf. In the patch the records
// start at byte 1084, after a header with the description at byte 6 and the check block at byte
// 60. An offset counts only the 2048 data bytes of each sector, while a record holds the place in
// the raw image: offset / 2048 * 2352 + 24 + offset % 2048. The optional files sector.bin and
// file_id.diz lie in the same scratch directory and must be written before the run.
TEST(Scripted, WritesTheExactPatchAndDialogue) {
    scratch_dir dir;
    dir.write("src.bin", "HELLO");
    const run_result r = make_patch(dir, "My patch\n800\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + OFFSET_PROMPT + NO_DIZ);
    // The 8 characters and 42 zeros fill the 50-byte field. Offset 0x800 is the start of sector
    // 1's data, 2352 + 24 = 2376 = 0x948, stored low byte first and followed by the length byte 5.
    EXPECT_EQ(dir.read("out.ppf"), header_bytes("My patch" + zeros(42)) + "\x48\x09\x00\x00\x05HELLO"s);
}

// The typed text holds raw keystrokes with the Enter that ends them; the field is all 50 stored
// bytes.
struct description_case {
    const char* name;
    std::string typed;
    std::string field;
};

// Listed by this in test names.
void PrintTo(const description_case& c, std::ostream* os) { *os << c.name; }

class ScriptedDescription : public testing::TestWithParam<description_case> {};

TEST_P(ScriptedDescription, FollowsTheCursorRules) {
    scratch_dir dir;
    dir.write("src.bin", "");
    // The 0 answers the offset prompt. The source is empty, which the program accepts, so only the
    // description matters here.
    const run_result r = make_patch(dir, GetParam().typed + "0\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(dir.read("out.ppf").substr(6, 50), GetParam().field);
}

// Ten characters more than the field holds, all different, so a stored byte shows which keystroke
// it came from.
const std::string ALPHABET60 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567";

// Backspace only moves the cursor, and Enter puts a zero where it stands. After abc and two
// backspaces the cursor is at 1, so b becomes zero and c stays. The cursor also runs on past the
// field: 60 keys less 12 backspaces leave it at 48, so byte 48 is zero and byte 49 keeps its
// character. A backspace at the start takes it to -1, where the next key is lost. Literals with
// zeros inside need the s suffix, or they would end at the first one.
INSTANTIATE_TEST_SUITE_P(
    Keys, ScriptedDescription,
    testing::Values(description_case{"EnterFirst", "\n", zeros(50)},
                    description_case{"BackspaceLeavesBytes", "abc\b\b\n", "a\0c"s + zeros(47)},
                    description_case{"FiftyCharacters", ALPHABET60.substr(0, 50) + "\n",
                                     ALPHABET60.substr(0, 50)},
                    description_case{"SixtyThenTwelveBackspaces", ALPHABET60 + std::string(12, '\b') + "\n",
                                     ALPHABET60.substr(0, 48) + "\0"s + ALPHABET60[49]},
                    description_case{"BackspaceAtStartLosesTheNextKey", "\bxy\n", "y" + zeros(49)},
                    description_case{"CarriageReturnEnds", "ab\r\n", "ab" + zeros(48)}));

// Unlike in description_case, the typed text has no Enter; the test adds it.
struct notice_case {
    const char* name;
    std::string typed;
    std::string field;
    std::string notice;  // after Enter, before the offset prompt
};

void PrintTo(const notice_case& c, std::ostream* os) { *os << c.name; }

// The stored bytes are the field's as always; a description typed past it
// gets a notice of what was kept, and of a UTF-8 character cut at its end.
class ScriptedDescriptionNotice : public testing::TestWithParam<notice_case> {};

TEST_P(ScriptedDescriptionNotice, TellsWhatTheFieldKeeps) {
    scratch_dir dir;
    dir.write("src.bin", "");
    const run_result r = make_patch(dir, GetParam().typed + "\n0\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + GetParam().notice + OFFSET_PROMPT + NO_DIZ);
    EXPECT_EQ(dir.read("out.ppf").substr(6, 50), GetParam().field);
}

// Each case appends the number of bytes typed, which counts bytes and not characters.
const std::string KEPT = "\nThe description keeps its first 50 bytes ";
const std::string CUT = "Its 50th byte cuts a UTF-8 character in two.\n";
// Leaves three bytes of the field, just enough for one KANA. Each further letter before it pushes
// one of its bytes out.
const std::string A47 = std::string(47, 'a');
const std::string KANA = "\xE3\x83\x86";  // three bytes in UTF-8
const std::string E_ACUTE = "\xC3\xA9";   // two

// The count is where the cursor ends, not the furthest it got: 60 keys and 12 backspaces give 48
// and no notice. The cut notice needs a character that straddles the end. With 47 + 1 letters,
// KANA makes 51 bytes and two of its three are kept; with 47 + 3 bytes it ends exactly at 50, so a
// following b brings the first notice but not the second.
INSTANTIATE_TEST_SUITE_P(
    Typed, ScriptedDescriptionNotice,
    testing::Values(notice_case{"FiftyBytesNoNotice", ALPHABET60.substr(0, 50), ALPHABET60.substr(0, 50), ""},
                    notice_case{"FiftyOne", ALPHABET60.substr(0, 51), ALPHABET60.substr(0, 50),
                                KEPT + "(51 typed).\n"},
                    notice_case{"Sixty", ALPHABET60, ALPHABET60.substr(0, 50), KEPT + "(60 typed).\n"},
                    notice_case{"SixtyBackToFortyEight", ALPHABET60 + std::string(12, '\b'),
                                ALPHABET60.substr(0, 48) + "\0"s + ALPHABET60[49], ""},
                    notice_case{"KanaEndsTheField", A47 + KANA, A47 + KANA, ""},
                    notice_case{"KanaWholeThenMore", A47 + KANA + "b", A47 + KANA, KEPT + "(51 typed).\n"},
                    notice_case{"KanaCutAfterTwoBytes", A47 + "a" + KANA, A47 + "a" + KANA.substr(0, 2),
                                KEPT + "(51 typed).\n" + CUT},
                    notice_case{"KanaCutAfterOneByte", A47 + "aa" + KANA, A47 + "aa" + KANA.substr(0, 1),
                                KEPT + "(52 typed).\n" + CUT},
                    notice_case{"TwoByteCharacterCut", A47 + "aa" + E_ACUTE,
                                A47 + "aa" + E_ACUTE.substr(0, 1), KEPT + "(51 typed).\n" + CUT},
                    notice_case{"TwoByteCharacterWhole", A47 + "a" + E_ACUTE + "x", A47 + "a" + E_ACUTE,
                                KEPT + "(51 typed).\n"}));

// Text without an Enter is not taken as a description: the run ends with status 1 before the
// offset prompt.
TEST(Scripted, EndOfInputBeforeEnterFails) {
    scratch_dir dir;
    dir.write("src.bin", "data");
    const run_result r = make_patch(dir, "no enter");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + "\nStandard input ended before the description!\n");
}

// The typical run: 600 bytes at CD offset 0x800.
TEST(Scripted, CarriesTheSourceInRecordsOf255) {
    scratch_dir dir;
    const std::string source = counting_bytes(600);
    dir.write("src.bin", source);
    ASSERT_EQ(make_patch(dir, "x\n800\n").exit_code, 0);
    const std::string bytes = dir.read("out.ppf");
    // The header's 1084 bytes, three records with 5 bytes of offset and length each, and the 600
    // bytes of data: 1084 + 15 + 600.
    EXPECT_EQ(bytes.size(), 1699u);
    const ppf_patch patch = parsed(bytes);
    ASSERT_EQ(patch.records.size(), 3u);
    // All 600 bytes fit in sector 1, so the image offsets simply go up by 255 from 0x948. The last
    // record has the remaining 90 bytes.
    EXPECT_EQ(patch.records[0].offset, 0x948u);
    EXPECT_EQ(patch.records[1].offset, 0xA47u);
    EXPECT_EQ(patch.records[2].offset, 0xB46u);
    EXPECT_EQ(patch.records[0].data, source.substr(0, 255));
    EXPECT_EQ(patch.records[1].data, source.substr(255, 255));
    EXPECT_EQ(patch.records[2].data, source.substr(510));
}

// The offset is the hex CD offset as typed; the records hold the converted image offsets.
struct record_case {
    const char* name;
    std::size_t size;
    const char* offset;
    std::vector<std::pair<std::uint32_t, std::size_t>> records;  // image offset, length
};

// Listed by this in test names.
void PrintTo(const record_case& c, std::ostream* os) { *os << c.name; }

class ScriptedRecords : public testing::TestWithParam<record_case> {};

TEST_P(ScriptedRecords, PlacesEachRecord) {
    scratch_dir dir;
    const std::string source = counting_bytes(GetParam().size, 5);
    dir.write("src.bin", source);
    ASSERT_EQ(make_patch(dir, std::string("d\n") + GetParam().offset + "\n").exit_code, 0);
    const ppf_patch patch = parsed(dir.read("out.ppf"));
    std::vector<std::pair<std::uint32_t, std::size_t>> got;
    std::string data;
    for (const ppf_record& rec : patch.records) {
        got.emplace_back(rec.offset, rec.data.size());
        data += rec.data;
    }
    EXPECT_EQ(got, GetParam().records);
    // The joined data shows that no byte is lost, repeated or moved where a record is cut.
    EXPECT_EQ(data, source);
}

// An empty source still gives one record of length 0, and a source of exactly 255 bytes is
// followed by one. A chunk of 255 that crosses a sector's end is split and not filled up again: in
// CrossingIsCut one byte goes to 0x817, its other 254 to 0x948, and the last 90 follow at 0xA46.
// EndsAtTheLimit ends exactly at CD offset 0x80000000, and its image offset is above 0x7FFFFFFF,
// so it needs all 32 bits unsigned.
INSTANTIATE_TEST_SUITE_P(
    Sources, ScriptedRecords,
    testing::Values(record_case{"Empty", 0, "800", {{0x948, 0}}},
                    record_case{"Exactly255", 255, "800", {{0x948, 255}, {0xA47, 0}}},
                    // 0x700 + 255 ends at 0x7FF; the next record crosses 0x800 and is cut there.
                    record_case{
                        "CrossingIsCut", 600, "700", {{0x718, 255}, {0x817, 1}, {0x948, 254}, {0xA46, 90}}},
                    record_case{"FinalRecordCut", 20, "7F8", {{0x810, 8}, {0x948, 12}}},
                    record_case{"EndsAtTheLimit", 16, "7FFFFFF0", {{0x92FFFED8, 16}}}));

// Every byte lands at the converted offset of its own CD position; the 280
// bytes after each sector's data area stay untouched.
TEST(Scripted, EveryByteLandsInADataArea) {
    scratch_dir dir;
    // Large enough for several patch buffers of records.
    const std::string source = counting_bytes(300000, 11);
    dir.write("src.bin", source);
    // Starts 16 bytes before the end of sector 0's data, so the very first record has to be cut.
    ASSERT_EQ(make_patch(dir, "d\n7F0\n").exit_code, 0);
    // The data ends at CD offset 2032 + 300000 = 302032, inside sector 147, so 150 sectors are
    // enough.
    constexpr std::size_t sectors = 150;
    // The filler makes a stray write visible in the gaps between the data areas.
    std::string image(sectors * 2352, '\xEE');
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), image, false, error)) << error;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const std::size_t cd = 0x7F0 + i;
        // Byte 16, for example, has CD offset 2048 and so belongs at image byte 2352 + 24 = 2376.
        // The assertion stops at the first wrong byte instead of reporting each one.
        ASSERT_EQ(image[cd / 2048 * 2352 + 24 + cd % 2048], source[i]) << "byte " << i;
    }
    for (std::size_t sector = 0; sector < sectors; ++sector) {
        EXPECT_EQ(image.substr(sector * 2352 + 24 + 2048, 280), std::string(280, '\xEE')) << sector;
    }
}

// The typed text has its own line ends, and a case that retries has the good answer on its second
// line.
struct offset_case {
    const char* name;
    std::string typed;
    std::string shown_after_prompt;
};

// Listed by this in test names.
void PrintTo(const offset_case& c, std::ostream* os) { *os << c.name; }

class ScriptedOffset : public testing::TestWithParam<offset_case> {};

// A rejected line brings the message and the prompt again, and reading goes on with the next line.
const std::string RETRY = "\nNot a hex offset, try again!\n" + OFFSET_PROMPT;

TEST_P(ScriptedOffset, ReadsTheSameOffset) {
    scratch_dir dir;
    dir.write("src.bin", "Z");
    const run_result r = make_patch(dir, "d\n" + GetParam().typed);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + OFFSET_PROMPT + GetParam().shown_after_prompt + NO_DIZ);
    // Every case must end up at CD offset 0x800, image offset 0x948. Comparing to the end of the
    // file also shows that nothing follows the one record.
    EXPECT_EQ(dir.read("out.ppf").substr(1084), "\x48\x09\x00\x00\x01Z"s);
}

// Blank lines are passed over with no message, and leading zeros don't count against the size of
// the number. A line is judged as a whole: 8 00 is rejected, not read as 8, and its rest is not
// taken as the next answer.
INSTANTIATE_TEST_SUITE_P(Answers, ScriptedOffset,
                         testing::Values(offset_case{"Plain", "800\n", ""},
                                         offset_case{"Prefixed", "0x800\n", ""},
                                         offset_case{"LeadingBlanks", "   800\n", ""},
                                         offset_case{"BlankLinesFirst", "\n  \n\n800\n", ""},
                                         offset_case{"TrailingBlanks", "800  \n", ""},
                                         offset_case{"LeadingZeros", "0000000000800\n", ""},
                                         offset_case{"CarriageReturnEnds", "800\r", ""},
                                         offset_case{"RetryAfterText", "zz top\n800\n", RETRY},
                                         offset_case{"RetryAfterSplitDigits", "8 00\n800\n", RETRY},
                                         offset_case{"RetryAfterSuffix", "800h\n800\n", RETRY},
                                         offset_case{"RetryAfterTwoPrefixes", "0x0x800\n800\n", RETRY},
                                         offset_case{"RetryAfterGarbage", "800 garbage\n800\n", RETRY},
                                         offset_case{"RetryAfterBarePrefix", "0x\n800\n", RETRY}));

// A size of 0 makes an empty source, which HighBitSet uses to test the start offset alone.
struct refused_offset_case {
    const char* name;
    std::size_t size;
    std::string typed;
    std::string message;
};

// Listed by this in test names.
void PrintTo(const refused_offset_case& c, std::ostream* os) { *os << c.name; }

class ScriptedOffsetRefused : public testing::TestWithParam<refused_offset_case> {};

// These answers end the run at once: the message follows the first offset prompt, with no second
// one.
TEST_P(ScriptedOffsetRefused, EndsWithStatusOne) {
    scratch_dir dir;
    dir.write("src.bin", std::string(GetParam().size, 'q'));
    const run_result r = make_patch(dir, "d\n" + GetParam().typed);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + OFFSET_PROMPT + GetParam().message);
}

const std::string NO_FIT = "\nThe file doesn't fit below CD offset 0x80000000!\n";

// Two bytes at 0x7FFFFFFF would end one past the limit. The nine digits must not be cut to 32
// bits, which would turn 100000800 into the valid 800. At 0x80000000 even an empty file is
// refused. A negative number counts as one that doesn't fit, not as text to retry, and input that
// ends with no answer, or after blank lines only, has its own message.
INSTANTIATE_TEST_SUITE_P(Answers, ScriptedOffsetRefused,
                         testing::Values(refused_offset_case{"NoAnswer", 1, "", "\nNo hex offset given!\n"},
                                         refused_offset_case{"OnlyBlankLines", 1, "\n \n",
                                                             "\nNo hex offset given!\n"},
                                         refused_offset_case{"PastTheLimit", 2, "7FFFFFFF\n", NO_FIT},
                                         refused_offset_case{"Negative", 1, "-1\n", NO_FIT},
                                         refused_offset_case{"NineDigits", 1, "100000800\n", NO_FIT},
                                         refused_offset_case{"HighBitSet", 0, "80000000\n", NO_FIT}));

struct check_block_case {
    const char* name;
    std::size_t sector_bin;  // 0: no file
    std::string expected;
};

// Listed by this in test names.
void PrintTo(const check_block_case& c, std::ostream* os) { *os << c.name; }

class ScriptedCheckBlock : public testing::TestWithParam<check_block_case> {};

TEST_P(ScriptedCheckBlock, TakesTheFirst1024BytesOfSectorBin) {
    scratch_dir dir;
    dir.write("src.bin", "s");
    // A size of 0 leaves the file out altogether, so the Absent case doesn't test an empty
    // sector.bin.
    if (GetParam().sector_bin != 0) dir.write("sector.bin", counting_bytes(GetParam().sector_bin, 1));
    ASSERT_EQ(make_patch(dir, "d\n0\n").exit_code, 0);
    const std::string bytes = dir.read("out.ppf");
    EXPECT_EQ(bytes.substr(60, 1024), GetParam().expected);
    // The four bytes before the check block hold 1 in all three cases, whatever the size of
    // sector.bin.
    EXPECT_EQ(bytes.substr(56, 4), le32(1));
}

// A short file is padded with zeros, 100 + 924 = 1024. From a whole sector the block takes bytes 0
// to 1023 of the file itself, not of the data area at byte 24.
INSTANTIATE_TEST_SUITE_P(Files, ScriptedCheckBlock,
                         testing::Values(check_block_case{"Absent", 0, zeros(1024)},
                                         check_block_case{"Short", 100, counting_bytes(100, 1) + zeros(924)},
                                         check_block_case{"WholeSector", 2352, counting_bytes(1024, 1)}));

// The block is what stands between the two tags, with its closing zero.
struct diz_case {
    const char* name;
    std::string text;
    std::string block;
};

// Listed by this in test names.
void PrintTo(const diz_case& c, std::ostream* os) { *os << c.name; }

class ScriptedDiz : public testing::TestWithParam<diz_case> {};

TEST_P(ScriptedDiz, AppendsTheTrailer) {
    scratch_dir dir;
    dir.write("src.bin", "s");
    dir.write("file_id.diz", GetParam().text);
    const run_result r = make_patch(dir, "d\n0\n");
    EXPECT_EQ(r.exit_code, 0);
    // With a file_id.diz there, the output ends at the offset prompt, without the NO_DIZ text of
    // the other runs.
    EXPECT_EQ(r.out, BANNER + DESC_PROMPT + OFFSET_PROMPT);
    const std::string& block = GetParam().block;
    // The length after the end tag counts the block with its closing zero but not the tags: ten
    // bytes of text give 11.
    const std::string trailer =
        "@BEGIN_FILE_ID.DIZ" + block + "@END_FILE_ID.DIZ" + le32(static_cast<std::uint32_t>(block.size()));
    // The 6 skips the only record: 4 bytes of offset, 1 of length and the single source byte.
    EXPECT_EQ(dir.read("out.ppf").substr(1084 + 6), trailer);
}

// Zeros at the end of the text are dropped and exactly one is put back, so an empty file and nine
// zeros both give a block of one zero. A zero in the middle stays, as do the line ends. The limit
// of 3072 is for the text, so the largest block has 3073 bytes.
INSTANTIATE_TEST_SUITE_P(Texts, ScriptedDiz,
                         testing::Values(diz_case{"TenBytes", "0123456789", "0123456789\0"s},
                                         diz_case{"TrailingZerosDropped", "1234567\0\0\0"s, "1234567\0"s},
                                         diz_case{"Empty", "", "\0"s}, diz_case{"OnlyZeros", zeros(9), "\0"s},
                                         diz_case{"LineEndsKept", "a\r\nb\r\n\0c"s, "a\r\nb\r\n\0c\0"s},
                                         diz_case{"LargestAccepted", std::string(3072, 'x'),
                                                  std::string(3072, 'x') + "\0"s}));

// One byte over the limit. The run fails with status 1, but out.ppf stays behind with its header
// and record and no part of the trailer.
TEST(Scripted, OversizedDizKeepsHeaderAndRecords) {
    scratch_dir dir;
    dir.write("src.bin", "s");
    dir.write("file_id.diz", std::string(3073, 'x'));
    const run_result r = make_patch(dir, "d\n0\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              BANNER + DESC_PROMPT + OFFSET_PROMPT + "\nError: File_id.diz is greater than 3072 bytes!\n");
    // CD offset 0 becomes image offset 0x18, the 24 bytes before sector 0's data.
    EXPECT_EQ(dir.read("out.ppf"), header_bytes("d" + zeros(49)) + "\x18\x00\x00\x00\x01s"s);
}

}  // namespace
