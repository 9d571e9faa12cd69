// The tool's own PPF reader over patches laid out byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "patch/ppf_reader.h"

using namespace std::string_literals;

namespace {

// Serves a string as the patch, so that the reader under test needs no file. It keeps a reference,
// not a copy: the string must outlive this object, and the tests therefore hold the bytes in a
// named variable or in the test parameter.
class memory_patch final : public ppf_bytes {
public:
    explicit memory_patch(const std::string& bytes) : bytes_(bytes) {}
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        // All or nothing: a read that would run past the end copies no byte. The offset is tested
        // first so that the subtraction can't wrap. With 10 bytes, offset 8 and n 3 fail because 3
        // > 2, while offset 10 with n 0 succeeds.
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        std::memcpy(out, bytes_.data() + offset, n);
        return true;
    }
    std::uint64_t size() const override { return bytes_.size(); }

private:
    const std::string& bytes_;
};

// Builds the little-endian fields of the patches: le(0x1234, 4) gives the bytes 34 12 00 00. Bytes
// of v above the width are dropped, and the width must stay at 8 or below, as a shift by 64 is
// undefined.
std::string le(std::uint64_t v, int width) {
    std::string s;
    for (int i = 0; i < width; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// 50 bytes: 4 letters and 46 zeros. These constants are built in the order they stand, so each
// must come after the ones it is made from.
const std::string DESC = "desc" + std::string(46, '\0');
const std::string BLOCK = std::string(1024, 'B');
// The s suffix keeps the zero method byte, which a plain literal would lose as its terminator.
// With 6 bytes of magic and method and 50 of description, the records start at 56.
const std::string PPF1 = "PPF10\x00"s + DESC;
// 6 + 50 + 4 + 1024 bytes put the first record at 1084.
const std::string PPF2 = "PPF20\x01"s + DESC + le(123456, 4) + BLOCK;
// Ends at byte 56, so a case adds its four flag bytes at 56 to 59. The records then start at 60,
// or at 1084 when a check block of 1024 bytes comes between.
const std::string PPF3_FLAGS = "PPF30\x02"s + DESC;  // then type, block check, undo, unused
// The length at the end counts the text alone, not the markers of 18 and 16 bytes. The width is
// that of the length field: 4 for PPF 2.0, 2 for PPF 3.0.
std::string trailer(const std::string& text, int width) {
    return "@BEGIN_FILE_ID.DIZ" + text + "@END_FILE_ID.DIZ" + le(text.size(), width);
}

using record = std::tuple<std::uint64_t, std::string, std::string>;  // offset, data, undo data

// One whole patch and what the reader must say of it. check_block_at is compared only when
// check_block is set, and an empty undo string in a record stands for a null old pointer.
struct read_case {
    const char* name;
    std::string bytes;
    int version;
    std::uint64_t records_at;
    bool check_block;
    std::uint64_t check_block_at;
    std::string diz;  // "-": no trailer
    std::vector<record> records;
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class ReadPatch : public testing::TestWithParam<read_case> {};

// Reads the header first, since both the trailer's text and the record reader work from the facts
// it fills in. The ASSERT stops the test there, because facts from a failed header mean nothing to
// the later steps.
TEST_P(ReadPatch, TakesTheHeaderTheRecordsAndTheTrailer) {
    const read_case& c = GetParam();
    memory_patch bytes(c.bytes);
    ppf_facts facts;
    ASSERT_EQ(read_ppf_header(bytes, facts), ppf_problem::none);
    EXPECT_EQ(facts.version, c.version);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(facts.description), DESC_LEN), DESC);
    EXPECT_EQ(facts.records_at, c.records_at);
    EXPECT_EQ(facts.has_check_block, c.check_block);
    if (c.check_block) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(facts.check_block), CHECK_BLOCK_LEN), BLOCK);
        EXPECT_EQ(facts.check_block_at, c.check_block_at);
    }
    EXPECT_EQ(facts.has_trailer, c.diz != "-");
    if (c.diz != "-") {
        // A case's text must fit in these 64 bytes, or it would be compared with a shortened copy.
        std::uint8_t text[64];
        const std::size_t got = read_diz_text(bytes, facts, text, sizeof text);
        // Built from the returned count, not up to a zero, because a trailer's text may end in a
        // zero byte that belongs to it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), got), c.diz);
    }
    ppf_records records(bytes, facts);
    std::vector<record> got;
    for (ppf_record r{}; records.next(r);) {
        // The bytes are copied out before the next call, as the records come through a fixed
        // buffer and the pointers can't be counted on after it. Undo data has the same length as
        // the new data.
        got.emplace_back(r.offset, std::string(reinterpret_cast<const char*>(r.data), r.len),
                         r.old == nullptr ? "" : std::string(reinterpret_cast<const char*>(r.old), r.len));
    }
    // next() returns false both at the end and at a cut record, so the problem has to be asked for
    // to tell them apart.
    EXPECT_EQ(records.problem(), ppf_problem::none);
    EXPECT_EQ(got, c.records);
}

// Literals such as "\x02" "ab" are split on purpose: a hex escape takes in each hex digit after
// it, so "\x02ab" would be one escape. In the Ppf1 case a record is a 4-byte offset, a length byte
// and the data, and the second record, with length 0, must still be reported. PPF 3.0 offsets take
// 8 bytes. Its image type moves the check block's place: 0x9320 for type 0, 0x80A0 for type 1.
INSTANTIATE_TEST_SUITE_P(
    Versions, ReadPatch,
    testing::Values(read_case{"Ppf1",
                              PPF1 + le(0x1234, 4) +
                                  "\x02"
                                  "ab" +
                                  le(7, 4) + "\x00"s,
                              1,
                              56,
                              false,
                              0,
                              "-",
                              {{0x1234, "ab", ""}, {7, "", ""}}},
                    // PPF 1.0 has no trailer: bytes that look like one are records.
                    read_case{"Ppf1TrailerLookIsRecords",
                              PPF1 + le(0, 4) + "\x22" + trailer("hi", 4).substr(0, 34),
                              1,
                              56,
                              false,
                              0,
                              "-",
                              {{0, trailer("hi", 4).substr(0, 34), ""}}},
                    read_case{"Ppf2",
                              PPF2 + le(0x9999, 4) +
                                  "\x01"
                                  "z",
                              2,
                              1084,
                              true,
                              0x9320,
                              "-",
                              {{0x9999, "z", ""}}},
                    read_case{"Ppf2Trailer",
                              PPF2 + le(0x10, 4) +
                                  "\x03"
                                  "xyz" +
                                  trailer("text\0"s, 4),
                              2,
                              1084,
                              true,
                              0x9320,
                              "text\0"s,
                              {{0x10, "xyz", ""}}},
                    // A length that doesn't put the begin marker in place: no trailer.
                    read_case{"Ppf2EndMarkerWithoutBegin",
                              PPF2 + le(0x10, 4) +
                                  "\x18"
                                  "@END_FILE_ID.DIZ" +
                                  le(4, 4) + "zzzz",
                              2,
                              1084,
                              true,
                              0x9320,
                              "-",
                              {{0x10, "@END_FILE_ID.DIZ" + le(4, 4) + "zzzz", ""}}},
                    read_case{"Ppf3BlockUndo",
                              PPF3_FLAGS + "\x00\x01\x01\x00"s + BLOCK + le(0x123456789A, 8) +
                                  "\x02"
                                  "nw"
                                  "od",
                              3,
                              1084,
                              true,
                              0x9320,
                              "-",
                              {{0x123456789A, "nw", "od"}}},
                    read_case{"Ppf3Bare",
                              PPF3_FLAGS + "\x00\x00\x00\x00"s + le(5, 8) +
                                  "\x01"
                                  "q" +
                                  trailer("t", 2),
                              3,
                              60,
                              false,
                              0,
                              "t",
                              {{5, "q", ""}}},
                    read_case{"Ppf3GiBlock",
                              PPF3_FLAGS + "\x01\x01\x00\x00"s + BLOCK + le(1, 8) +
                                  "\x01"
                                  "g",
                              3,
                              1084,
                              true,
                              0x80A0,
                              "-",
                              {{1, "g", ""}}},
                    // PPF 3.0's trailer has a 2-byte length; a 4-byte one is no trailer.
                    read_case{"Ppf3FourByteLengthIsRecords",
                              PPF3_FLAGS + "\x00\x00\x00\x00"s + le(9, 8) + "\x29" + trailer("abc", 4),
                              3,
                              60,
                              false,
                              0,
                              "-",
                              {{9, trailer("abc", 4), ""}}}));

// A broken patch, the problem expected from the header or from the records, and its place. When
// header isn't none, the records are not read and at is compared with the header's problem_at.
struct problem_case {
    const char* name;
    std::string bytes;
    ppf_problem header;   // from read_ppf_header
    ppf_problem records;  // from the records, when the header reads
    std::uint64_t at;
};

void PrintTo(const problem_case& c, std::ostream* os) { *os << c.name; }

class BadPatch : public testing::TestWithParam<problem_case> {};

// Takes one of two paths: a bad header ends the test after its place is checked, and a good one
// leads on to the records, whose reader keeps a problem and a place of its own.
TEST_P(BadPatch, IsToldWhereItGoesWrong) {
    const problem_case& c = GetParam();
    memory_patch bytes(c.bytes);
    ppf_facts facts;
    ASSERT_EQ(read_ppf_header(bytes, facts), c.header);
    if (c.header != ppf_problem::none) {
        EXPECT_EQ(facts.problem_at, c.at);
        return;
    }
    ppf_records records(bytes, facts);
    std::size_t count = 0;
    for (ppf_record r{}; records.next(r);) ++count;
    EXPECT_EQ(records.problem(), c.records);
    EXPECT_EQ(records.problem_at(), c.at);
    // A case with a record problem must therefore hold exactly one whole record before the broken
    // one.
    EXPECT_EQ(count, 1u) << "the records before the cut are read";
}

// Header places are those of the offending byte: 5 for the method, 56 for the image type, 58 for
// the undo flag, while an unknown magic or a short header gives 0. A cut record is placed at its
// start, not where the bytes run out. In RecordDataCut the first record takes 4 + 1 + 1 bytes, so
// the second starts at 1084 + 6. It asks for 10 bytes and has 5. In UndoDataCut the first takes 8
// + 1 + 1 + 1 = 11, and the second needs 4 bytes of data and undo but has 3.
INSTANTIATE_TEST_SUITE_P(
    Problems, BadPatch,
    testing::Values(problem_case{"UnknownMagic", "PPF40\x01"s + DESC + le(1, 4) + BLOCK,
                                 ppf_problem::unknown_magic, ppf_problem::none, 0},
                    problem_case{"MethodOfAnotherVersion", "PPF20\x02"s + DESC + le(1, 4) + BLOCK,
                                 ppf_problem::method_mismatch, ppf_problem::none, 5},
                    problem_case{"Ppf2HeaderCut", PPF2.substr(0, 1000), ppf_problem::too_short,
                                 ppf_problem::none, 0},
                    problem_case{"Ppf3UndoFlagTwo", PPF3_FLAGS + "\x00\x00\x02\x00"s, ppf_problem::bad_flag,
                                 ppf_problem::none, 58},
                    problem_case{"Ppf3UnknownTypeWithBlock", PPF3_FLAGS + "\x07\x01\x00\x00"s + BLOCK,
                                 ppf_problem::unknown_image_type, ppf_problem::none, 56},
                    problem_case{"RecordDataCut",
                                 PPF2 + le(1, 4) +
                                     "\x01"
                                     "a" +
                                     le(2, 4) +
                                     "\x0A"
                                     "short",
                                 ppf_problem::none, ppf_problem::record_cut_short, 1084 + 6},
                    problem_case{"RecordHeadCut",
                                 PPF2 + le(1, 4) +
                                     "\x01"
                                     "a" +
                                     le(2, 3),
                                 ppf_problem::none, ppf_problem::record_cut_short, 1084 + 6},
                    problem_case{"UndoDataCut",
                                 PPF3_FLAGS + "\x00\x00\x01\x00"s + le(1, 8) +
                                     "\x01"
                                     "ao" +
                                     le(3, 8) +
                                     "\x02"
                                     "new"s,
                                 ppf_problem::none, ppf_problem::record_cut_short, 60 + 11}));

// Records are read through a fixed buffer: a patch many times its size
// comes through whole, each record where it was written.
TEST(ReadPatch, RecordsAcrossManyBuffersComeThroughWhole) {
    std::string bytes = PPF2;
    // Each record takes 4 + 1 + 195 = 200 bytes, so this many fill the buffer three times. The 200
    // must change along with the record's layout below.
    const std::size_t count = 3 * ppf_records::BUFFER_LEN / 200;
    for (std::size_t i = 0; i < count; ++i)
        bytes += le(i * 1000, 4) + static_cast<char>(195) + std::string(195, static_cast<char>(i));
    memory_patch patch(bytes);
    ppf_facts facts;
    ASSERT_EQ(read_ppf_header(patch, facts), ppf_problem::none);
    ppf_records records(patch, facts);
    std::size_t seen = 0;
    for (ppf_record r{}; records.next(r); ++seen) {
        ASSERT_EQ(r.offset, seen * 1000);
        ASSERT_EQ(r.len, 195u);
        // The fill byte is the record's index modulo 256. Looking at both ends of the data catches
        // a record that was joined wrongly where one buffer ends and the next begins.
        ASSERT_EQ(r.data[0], static_cast<std::uint8_t>(seen));
        ASSERT_EQ(r.data[194], static_cast<std::uint8_t>(seen));
    }
    // Needed besides the checks in the loop, which would pass if the reader stopped early.
    EXPECT_EQ(seen, count);
    EXPECT_EQ(records.problem(), ppf_problem::none);
}

}  // namespace

namespace {

// A record is damaged when a byte of it would lie past 2^63 - 1; the
// records after it are read all the same.
struct damage_case {
    const char* name;
    // The first of the two records goes here; for an empty one the offset itself is what gets
    // judged.
    std::uint64_t offset;
    std::string data;
    bool damaged;
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

class RecordEnd : public testing::TestWithParam<damage_case> {};

// A damaged record is still handed out by next() with its offset and a flag, so the caller decides
// what to do with it. Damage is not a problem that ends the reading.
TEST_P(RecordEnd, IsDamagedPastTheLargestFileOffset) {
    const damage_case& c = GetParam();
    // The data's size goes into a single length byte, so a case can hold 255 bytes at most. The
    // second record is always the same good one, at offset 5.
    const std::string bytes = PPF3_FLAGS + "\x00\x00\x00\x00"s + le(c.offset, 8) +
                              static_cast<char>(c.data.size()) + c.data + le(5, 8) + "\x01z";
    memory_patch patch(bytes);
    ppf_facts facts;
    ASSERT_EQ(read_ppf_header(patch, facts), ppf_problem::none);
    ppf_records records(patch, facts);
    ppf_record r{};
    ASSERT_TRUE(records.next(r));
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(r.damaged, c.damaged);
    ASSERT_TRUE(records.next(r)) << "the record after it";
    EXPECT_EQ(r.offset, 5u);
    // The same r is used for both records, so this also shows that the flag is set anew and not
    // left over from the damaged one.
    EXPECT_FALSE(r.damaged);
}

// Three bytes from 0x7FFFFFFFFFFFFFFD end on 0x7FFFFFFFFFFFFFFF and hold; one offset higher the
// last byte falls on 2^63. In WrapsPast2To64, offset plus length comes to 2 in 64 bits, so a plain
// comparison of that sum with the limit would miss it. An empty record may sit at the limit but
// not beyond.
INSTANTIATE_TEST_SUITE_P(
    Offsets, RecordEnd,
    testing::Values(damage_case{"Above4GiB", std::uint64_t{5} << 32, "abc", false},
                    damage_case{"LastByteAtTheLargestOffset", 0x7FFFFFFFFFFFFFFD, "abc", false},
                    damage_case{"OneBytePast", 0x7FFFFFFFFFFFFFFE, "abc", true},
                    damage_case{"WrapsPast2To64", 0xFFFFFFFFFFFFFFFE, "abcd", true},
                    damage_case{"EmptyAtTheLargestOffset", 0x7FFFFFFFFFFFFFFF, "", false},
                    damage_case{"EmptyPastIt", 0x8000000000000000, "", true}));

// A trailer whose length field is wrong: named damaged, its text taken from
// its begin marker, and the records end before it.
struct trailer_case {
    const char* name;
    std::string bytes;
    bool damaged;
    // The wrong length as stored, compared only when damaged is set.
    std::uint64_t field;
    std::string text;  // "-": none found
    // Leaves out an ending zero that text keeps: "notes" with its zero is 6 bytes read, but 5
    // here.
    std::uint64_t text_len;
    std::size_t records;
};

void PrintTo(const trailer_case& c, std::ostream* os) { *os << c.name; }

class TrailerLength : public testing::TestWithParam<trailer_case> {};

// Damage to the length doesn't take the trailer away: has_trailer stays set and the text is still
// read. The records must end without a problem, which shows that the trailer's bytes were not
// taken for a record.
TEST_P(TrailerLength, TellsAWrongFieldAndTheTextLength) {
    const trailer_case& c = GetParam();
    memory_patch patch(c.bytes);
    ppf_facts facts;
    ASSERT_EQ(read_ppf_header(patch, facts), ppf_problem::none);
    EXPECT_EQ(facts.trailer_damaged, c.damaged);
    if (c.damaged) {
        EXPECT_EQ(facts.trailer_length_field, c.field);
    }
    EXPECT_EQ(facts.has_trailer, c.text != "-");
    if (c.text != "-") {
        std::uint8_t text[64];
        const std::size_t got = read_diz_text(patch, facts, text, sizeof text);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), got), c.text);
        EXPECT_EQ(facts.diz_text_len, c.text_len);
    }
    ppf_records records(patch, facts);
    std::size_t count = 0;
    for (ppf_record r{}; records.next(r);) ++count;
    EXPECT_EQ(records.problem(), ppf_problem::none);
    EXPECT_EQ(count, c.records);
}

// Overwrites the last width bytes, which is where trailer() puts its length. The bytes must be at
// least that long, or the position wraps and replace throws. Taken by value, so the caller's patch
// stays as it was.
std::string with_length(std::string bytes, std::uint64_t len, int width) {
    return bytes.replace(bytes.size() - static_cast<std::size_t>(width), static_cast<std::size_t>(width),
                         le(len, width));
}

const std::string RECORD2 = le(7, 4) +
                            "\x02"
                            "ab";

// The stored text is 6 bytes in both PPF 2.0 length cases, and the field says 9 or 2 instead. In
// the PPF 3.0 case 60000 still fits the 2-byte field but reaches far before the start of the
// patch.
INSTANTIATE_TEST_SUITE_P(
    Trailers, TrailerLength,
    testing::Values(
        trailer_case{"Whole", PPF2 + RECORD2 + trailer("notes\0"s, 4), false, 0, "notes\0"s, 5, 1},
        trailer_case{"NoEndingZero", PPF2 + RECORD2 + trailer("notes", 4), false, 0, "notes", 5, 1},
        trailer_case{"LengthTooLarge", with_length(PPF2 + RECORD2 + trailer("notes\0"s, 4), 9, 4), true, 9,
                     "notes\0"s, 5, 1},
        trailer_case{"LengthTooSmall", with_length(PPF2 + RECORD2 + trailer("notes\0"s, 4), 2, 4), true, 2,
                     "notes\0"s, 5, 1},
        trailer_case{
            "Ppf3LengthPastThePatch",
            with_length(PPF3_FLAGS + "\x00\x00\x00\x00"s + le(7, 8) + "\x01z" + trailer("t\0"s, 2), 60000, 2),
            true, 60000, "t\0"s, 1, 1}));

}  // namespace

namespace {

// Records taken back to front and out of order by their place, as an undo
// takes them, come through as they were read front to back.
TEST(ReadPatch, RecordsTakenByTheirPlaceInAnyOrderComeThroughWhole) {
    // The third flag turns undo data on, so each record carries its new bytes and then as many old
    // ones.
    std::string bytes = PPF3_FLAGS + "\x00\x00\x01\x00"s;
    const std::size_t count = 2 * ppf_records::BUFFER_LEN / 100;
    for (std::size_t i = 0; i < count; ++i) {
        // Lengths run from 1 to 255 and start over, so records meet the buffer's edges at varying
        // points. Zero is left out because the checks below read the first and last byte.
        const std::size_t len = 1 + i % 255;
        bytes += le(i * 7, 8) + static_cast<char>(len) + std::string(len, static_cast<char>(i)) +
                 std::string(len, static_cast<char>(~i));
    }
    memory_patch patch(bytes);
    ppf_facts facts;
    ASSERT_EQ(read_ppf_header(patch, facts), ppf_problem::none);
    // Places are positions in the patch, taken from r.at, and not the image offsets in r.offset.
    // One pass front to back has to collect them, since the lengths vary and a place can't be
    // worked out from the index.
    std::vector<std::uint64_t> places;
    {
        ppf_records records(patch, facts);
        for (ppf_record r{}; records.next(r);) places.push_back(r.at);
    }
    ASSERT_EQ(places.size(), count);
    std::vector<std::size_t> order;
    for (std::size_t i = count; i-- > 0;) order.push_back(i);
    // After the walk from last to first, these jump about: each third index is multiplied by 7919
    // and brought back into range by the remainder, so some records are read a second time.
    for (std::size_t i = 0; i < count; i += 3) order.push_back((i * 7919) % count);
    ppf_records records(patch, facts);
    for (const std::size_t i : order) {
        // The place must be the start of a record, as next() reads a record's head from there. One
        // reader serves the whole order, so bytes buffered for an earlier place must not show up
        // in a later record.
        records.restart(places[i]);
        ppf_record r{};
        ASSERT_TRUE(records.next(r)) << i;
        ASSERT_EQ(r.offset, i * 7);
        ASSERT_EQ(r.len, 1 + i % 255);
        ASSERT_EQ(r.data[0], static_cast<std::uint8_t>(i));
        ASSERT_EQ(r.data[r.len - 1], static_cast<std::uint8_t>(i));
        // The undo bytes are the complement of the data, so mixing up the two halves can't pass.
        ASSERT_EQ(r.old[r.len - 1], static_cast<std::uint8_t>(~i));
    }
}

}  // namespace
