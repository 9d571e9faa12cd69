/*
 * Feeds cue sheet text to read_cue and checks what it stores in a cue_sheet. The helper read does
 * the parsing for all the tests and returns the sheet even when parsing fails, since a refused
 * sheet still has to report bad_line. Good sheets are compared as FILE names and tracks first;
 * data_track then picks a track, and its index goes on to track_lba with the FILE sizes. Bad
 * sheets are built from shared one-line pieces, so the expected line number can be counted off the
 * expression. A last test covers INDEX 00, which the table rows don't hold.
 */
#include "disc/cue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The fields a parsed track must have. The gaps come last and default to 0, so a row for a track
// without PREGAP or POSTGAP stops after index01.
struct track_row {
    unsigned number;
    track_mode mode;
    // Zero-based position of the track's FILE in the sheet, not the track's own number: track 2 of
    // PerTrackFromWindows has file 1.
    std::size_t file;
    // In frames from the start of the FILE, 75 to a second: 10:02:00 is (10 * 60 + 2) * 75 =
    // 45150.
    std::uint32_t index01;
    // Frames from a PREGAP command, so 00:02:00 gives 150. A pregap that lies in the FILE, between
    // INDEX 00 and INDEX 01, leaves this at 0, as in track 2 of OneBinDataThenAudio.
    std::uint32_t pregap = 0;
    std::uint32_t postgap = 0;
};

// The expected row goes on the left, since the operands have different types. has_index01 must be
// set as well: an expected index01 of 0 would otherwise also match a track whose INDEX 01 was
// never read.
bool operator==(const track_row& a, const cue_track& b) {
    return a.number == b.number && a.mode == b.mode && a.file == b.file && a.index01 == b.index01 &&
           a.pregap == b.pregap && a.postgap == b.postgap && b.has_index01;
}

// A sheet that reads: its FILEs and tracks, its data track, and where that
// track lies on the disc when the FILEs hold file_bytes.
struct sheet_case {
    const char* name;
    std::string text;
    std::vector<std::string> files;
    std::vector<track_row> tracks;
    // Zero-based index into tracks, or -1 when the sheet has no track of raw 2352-byte data
    // sectors. A MODE1/2048 track doesn't count as one, so SharedFileAndCookedSectors expects 2.
    long data;
    // One size per FILE, in the order of files. It is left empty only where the data track is the
    // first track or there is none; a data track further on needs the sizes of the FILEs before
    // it.
    std::vector<std::uint64_t> file_bytes;
    // Sectors before the data track's INDEX 01. DataTrackSecond: 1000 of audio + 5 of POSTGAP +
    // 150 of PREGAP = 1155. SharedFileAndCookedSectors: 2048 * 40 bytes are 40 sectors, + 30
    // frames into the second FILE = 70; that FILE's own size, 99, plays no part. Not compared when
    // data is -1.
    std::uint64_t lba;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name instead of
// dumping its bytes, so it has to stay in the namespace of sheet_case.
void PrintTo(const sheet_case& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<cue_sheet> read(const std::string& text, bool& ok) {
    auto sheet = std::make_unique<cue_sheet>();
    // The size is passed along with the pointer, so a zero byte inside the text reaches the parser
    // instead of ending the text; the ControlByte and Binary cases depend on it.
    ok = read_cue(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), *sheet);
    return sheet;
}

class CueSheet : public testing::TestWithParam<sheet_case> {};

TEST_P(CueSheet, GivesItsFilesTracksAndDataTrack) {
    const sheet_case& c = GetParam();
    bool ok = false;
    const auto sheet = read(c.text, ok);
    ASSERT_TRUE(ok) << "line " << sheet->bad_line;
    // Both counts are asserted, not just expected, because the loops after them index the sheet by
    // the sizes of the expected lists.
    ASSERT_EQ(sheet->file_count, c.files.size());
    for (std::size_t f = 0; f < c.files.size(); ++f) EXPECT_EQ(sheet->files[f], c.files[f]) << f;
    ASSERT_EQ(sheet->track_count, c.tracks.size());
    for (std::size_t t = 0; t < c.tracks.size(); ++t) {
        EXPECT_TRUE(c.tracks[t] == sheet->tracks[t]) << "track " << t;
    }
    // Ends the test on a mismatch, so the LBA is never asked for when the wrong track was picked.
    ASSERT_EQ(data_track(*sheet), c.data);
    // -1 cast to std::size_t would become a huge track index, so a sheet without a data track
    // skips the LBA.
    if (c.data >= 0) {
        EXPECT_EQ(track_lba(*sheet, static_cast<std::size_t>(c.data), c.file_bytes.data()), c.lba);
    }
}

constexpr std::uint64_t AUDIO_1000 = 1000 * 2352;  // 1000 sectors of audio

// Loose ends its lines with a bare CR, and its last line has no line end at all, yet INDEX 1 0:2:0
// must still be read as 150. An unquoted name runs up to the type word, spaces included, and the
// type itself may be missing.
INSTANTIATE_TEST_SUITE_P(
    Sheets, CueSheet,
    testing::Values(sheet_case{"OneBinDataThenAudio",
                               "FILE \"game.bin\" BINARY\n"
                               "  TRACK 01 MODE2/2352\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n"
                               "    INDEX 00 10:00:00\n"
                               "    INDEX 01 10:02:00\n",
                               {"game.bin"},
                               {{1, track_mode::mode2_2352, 0, 0}, {2, track_mode::audio, 0, 45150}},
                               0,
                               {},
                               0},
                    // Made on Windows: a byte order mark, CR LF, quoted names with
                    // spaces and a backslash, kept as written.
                    sheet_case{"PerTrackFromWindows",
                               "\xEF\xBB\xBF"
                               "REM GENRE Game\r\n"
                               "FILE \"tracks\\Game (Track 1).bin\" BINARY\r\n"
                               "  TRACK 01 MODE1/2352\r\n"
                               "    INDEX 01 00:00:00\r\n"
                               "    POSTGAP 00:00:10\r\n"
                               "FILE \"Game (Track 2).bin\" BINARY\r\n"
                               "  TRACK 02 AUDIO\r\n"
                               "    PREGAP 00:02:00\r\n"
                               "    INDEX 01 00:00:00\r\n",
                               {"tracks\\Game (Track 1).bin", "Game (Track 2).bin"},
                               {{1, track_mode::mode1_2352, 0, 0, 0, 10}, {2, track_mode::audio, 1, 0, 150}},
                               0,
                               {},
                               0},
                    // The data track after an audio FILE: 1000 sectors, the audio
                    // track's POSTGAP and its own PREGAP before it.
                    sheet_case{"DataTrackSecond",
                               "FILE \"a.bin\" BINARY\n"
                               "  TRACK 01 AUDIO\n"
                               "    INDEX 01 00:00:00\n"
                               "    POSTGAP 00:00:05\n"
                               "FILE \"d.bin\" BINARY\n"
                               "  TRACK 02 MODE2/2352\n"
                               "    PREGAP 00:02:00\n"
                               "    INDEX 01 00:00:00\n",
                               {"a.bin", "d.bin"},
                               {{1, track_mode::audio, 0, 0, 0, 5}, {2, track_mode::mode2_2352, 1, 0, 150}},
                               1,
                               {AUDIO_1000, 7 * 2352},
                               1155},
                    // Tracks in one FILE move by their INDEX 01 alone; a FILE of
                    // 2048-byte sectors counts in those.
                    sheet_case{"SharedFileAndCookedSectors",
                               "FILE \"c.iso\" BINARY\n"
                               "  TRACK 01 MODE1/2048\n"
                               "    INDEX 01 00:00:00\n"
                               "FILE \"rest.bin\" BINARY\n"
                               "  TRACK 02 AUDIO\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 03 MODE2/2352\n"
                               "    INDEX 01 00:00:30\n",
                               {"c.iso", "rest.bin"},
                               {{1, track_mode::mode1_2048, 0, 0},
                                {2, track_mode::audio, 1, 0},
                                {3, track_mode::mode2_2352, 1, 30}},
                               2,
                               {2048 * 40, 99},
                               70},
                    // Names without quotes, lower case commands, CR line ends, one-digit
                    // numbers and commands the sheet doesn't need.
                    sheet_case{
                        "Loose",
                        "CATALOG 0000000000000\rTITLE \"x\"\rfile Game Track 1.bin binary\r"
                        "track 1 mode2/2352\r  FLAGS DCP\r  index 1 0:0:0\rFILE plain.bin\rTRACK 2 AUDIO\r"
                        "INDEX 1 0:2:0",
                        {"Game Track 1.bin", "plain.bin"},
                        {{1, track_mode::mode2_2352, 0, 0}, {2, track_mode::audio, 1, 150}},
                        0,
                        {},
                        0},
                    sheet_case{"NoRawDataTrack",
                               "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                               "FILE \"t2.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
                               {"game.iso", "t2.wav"},
                               {{1, track_mode::mode1_2048, 0, 0}, {2, track_mode::audio, 1, 0}},
                               -1,
                               {},
                               0}));

// A sheet that breaks a rule: the line it breaks it on.
struct bad_case {
    const char* name;
    std::string text;
    // Counted from 1. A fault that shows only later is charged to the line that opened the
    // unfinished item.
    unsigned line;
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class BadCueSheet : public testing::TestWithParam<bad_case> {};

TEST_P(BadCueSheet, NamesTheLine) {
    bool ok = true;
    const auto sheet = read(GetParam().text, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(sheet->bad_line, GetParam().line);
}

const std::string FILE_LINE = "FILE \"a.bin\" BINARY\n";
const std::string TRACK_1 = "  TRACK 01 MODE2/2352\n";
const std::string INDEX_1 = "    INDEX 01 00:00:00\n";

INSTANTIATE_TEST_SUITE_P(
    Sheets, BadCueSheet,
    testing::Values(
        bad_case{"TrackBeforeFile", "REM x\n" + TRACK_1 + INDEX_1, 2},
        bad_case{"IndexBeforeTrack", FILE_LINE + INDEX_1 + TRACK_1 + INDEX_1, 2},
        bad_case{"GapBeforeTrack", FILE_LINE + "PREGAP 00:02:00\n" + TRACK_1 + INDEX_1, 2},
        bad_case{"Second60", FILE_LINE + TRACK_1 + "INDEX 01 00:60:00\n", 3},
        bad_case{"Frame75", FILE_LINE + TRACK_1 + "INDEX 01 00:00:75\n", 3},
        bad_case{"NoTime", FILE_LINE + TRACK_1 + "INDEX 01 0000\n", 3},
        bad_case{"WordsAfterTheTime", FILE_LINE + TRACK_1 + "INDEX 01 00:00:00 x\n", 3},
        bad_case{"UnknownMode", FILE_LINE + "TRACK 01 MODE3/2352\n" + INDEX_1, 2},
        bad_case{"TrackZero", FILE_LINE + "TRACK 00 AUDIO\n" + INDEX_1, 2},
        bad_case{"Track100", FILE_LINE + "TRACK 100 AUDIO\n" + INDEX_1, 2},
        bad_case{"TracksOutOfOrder", FILE_LINE + "TRACK 02 AUDIO\n" + INDEX_1 + "TRACK 01 AUDIO\n" + INDEX_1,
                 4},
        bad_case{"IndexOneTwice", FILE_LINE + TRACK_1 + INDEX_1 + INDEX_1, 4},
        bad_case{"TrackWithoutIndexOne",
                 FILE_LINE + TRACK_1 + "INDEX 00 00:00:00\nTRACK 02 AUDIO\n" + INDEX_1, 2},
        bad_case{"LastTrackWithoutIndexOne", FILE_LINE + TRACK_1 + INDEX_1 + "TRACK 02 AUDIO\n", 4},
        bad_case{"FileWithoutTracks", "FILE \"x.bin\" BINARY\n" + FILE_LINE + TRACK_1 + INDEX_1, 1},
        bad_case{"LastFileWithoutTracks", FILE_LINE + TRACK_1 + INDEX_1 + "FILE \"b.bin\" BINARY\n", 4},
        bad_case{"UnclosedQuote", "FILE \"a.bin BINARY\n" + TRACK_1 + INDEX_1, 1},
        bad_case{"EmptyName", "FILE \"\" BINARY\n" + TRACK_1 + INDEX_1, 1},
        bad_case{"NameTooLong", "FILE \"" + std::string(CUE_NAME_LEN, 'n') + "\" BINARY\n", 1},
        bad_case{"ControlByte", FILE_LINE + TRACK_1 + "INDEX 01 00:00:00\0\n"s, 3},
        bad_case{"Binary", "\x00\xFF\xFF\xFF"s, 1}));

}  // namespace

namespace {

// A pregap in the FILE: INDEX 00 is kept beside INDEX 01; a track without
// one has none.
TEST(CueSheet, KeepsTheIndex00OfATrack) {
    bool ok = false;
    const auto sheet = read(
        "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "  TRACK 02 MODE2/2352\n    INDEX 00 01:00:00\n    INDEX 01 01:02:00\n",
        ok);
    ASSERT_TRUE(ok) << "line " << sheet->bad_line;
    // Guards the reads of tracks[1] that follow.
    ASSERT_EQ(sheet->track_count, 2u);
    EXPECT_FALSE(sheet->tracks[0].has_index00);
    EXPECT_TRUE(sheet->tracks[1].has_index00);
    // 01:00:00 is 60 * 75 = 4500 frames and 01:02:00 is 62 * 75 = 4650, so the pregap in the FILE
    // is 150 frames long.
    EXPECT_EQ(sheet->tracks[1].index00, 4500u);
    EXPECT_EQ(sheet->tracks[1].index01, 4650u);
}

}  // namespace
