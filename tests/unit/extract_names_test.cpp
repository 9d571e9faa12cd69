// The rules of the names an extraction writes and of the files a folder's
// walk passes over, and the dates the files get.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/extract.h"
#include "engine/skip_list.h"
#include "support/disc_builder.h"

namespace {

// A name and the fault check_name must report for it under both settings of its last argument. In
// the table, a fault found without the Windows rules stays the same with them; those rules only
// add faults to names that otherwise pass.
struct name_case {
    const char* name;
    std::size_t len;  // 0: strlen
    name_fault here;
    name_fault on_windows;
};

class NameRules : public testing::TestWithParam<name_case> {};

TEST_P(NameRules, RefuseWhatCouldEscapeOrTheSystemCantHold) {
    const name_case& c = GetParam();
    // A\0B needs its length of 3 spelled out, since strlen would stop at the zero and test only
    // "A". The empty name also has len 0, and strlen gives the right 0 for it.
    const std::size_t len = c.len != 0 ? c.len : std::strlen(c.name);
    EXPECT_EQ(check_name(c.name, len, false), c.here);
    EXPECT_EQ(check_name(c.name, len, true), c.on_windows);
}

// A device name counts in any letter case and with an extension, but only as the whole part before
// the dot: con.txt is refused, CONSOLE and COM10 are not. Three dots are an ordinary name except
// on Windows, where the final dot is the fault. "A\x01" and "B" are separate literals because the
// B would otherwise be read as one more hex digit.
INSTANTIATE_TEST_SUITE_P(
    Names, NameRules,
    testing::Values(name_case{"README", 0, name_fault::none, name_fault::none},
                    name_case{"", 0, name_fault::empty, name_fault::empty},
                    name_case{".", 0, name_fault::dots, name_fault::dots},
                    name_case{"..", 0, name_fault::dots, name_fault::dots},
                    name_case{"...", 0, name_fault::none, name_fault::windows_end},
                    name_case{"A/B", 0, name_fault::separator, name_fault::separator},
                    name_case{"A\\B", 0, name_fault::separator, name_fault::separator},
                    name_case{"A\x01"
                              "B",
                              0, name_fault::control, name_fault::control},
                    name_case{"AB\x7F", 0, name_fault::control, name_fault::control},
                    name_case{"A\0B", 3, name_fault::control, name_fault::control},
                    name_case{"CON", 0, name_fault::none, name_fault::windows_device},
                    name_case{"con.txt", 0, name_fault::none, name_fault::windows_device},
                    name_case{"Nul", 0, name_fault::none, name_fault::windows_device},
                    name_case{"COM1.BIN", 0, name_fault::none, name_fault::windows_device},
                    name_case{"LPT9", 0, name_fault::none, name_fault::windows_device},
                    name_case{"COM0", 0, name_fault::none, name_fault::none},
                    name_case{"CONSOLE", 0, name_fault::none, name_fault::none},
                    name_case{"COM10", 0, name_fault::none, name_fault::none},
                    name_case{"NAME.", 0, name_fault::none, name_fault::windows_end},
                    name_case{"NAME ", 0, name_fault::none, name_fault::windows_end},
                    name_case{"A:B", 0, name_fault::none, name_fault::windows_char},
                    name_case{"WHAT?", 0, name_fault::none, name_fault::windows_char},
                    name_case{"\x82\xA0.TXT", 0, name_fault::none, name_fault::none}));

struct written_case {
    const char* recorded;
    // A directory keeps its final dot where a file loses it: DIR. stays as it is, README. becomes
    // README.
    bool directory;
    const char* written;
};

class WrittenNames : public testing::TestWithParam<written_case> {};

TEST_P(WrittenNames, LoseTheirVersionAndTheDotOfNoExtension) {
    const written_case& c = GetParam();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.recorded);
    EXPECT_EQ(written_name(bytes, std::strlen(c.recorded), c.directory), c.written);
}

// Only a semicolon followed by digits is a version, so ODD;X and ODD; stay whole. The version goes
// first and the dot after it: README.;1 becomes README. and then README. The dot stays when the
// name has another one, as in A.B., or when nothing else would be left, as in .;1. A bare ;1 does
// come out empty.
INSTANTIATE_TEST_SUITE_P(
    Names, WrittenNames,
    testing::Values(written_case{"SYSTEM.CNF;1", false, "SYSTEM.CNF"},
                    written_case{"Mixed.Case;12", false, "Mixed.Case"},
                    written_case{"README.;1", false, "README"}, written_case{"README.", false, "README"},
                    written_case{"A.B.;1", false, "A.B."}, written_case{"DIR.", true, "DIR."},
                    written_case{"NOVERSION", false, "NOVERSION"}, written_case{"ODD;X", false, "ODD;X"},
                    written_case{"ODD;", false, "ODD;"}, written_case{";1", false, ""},
                    written_case{".;1", false, "."}));

struct date_case {
    // Years since 1900, month, day, hour, minute, second, then the offset from GMT in quarters of
    // an hour as a signed byte: 0xEC is 236 - 256 = -20, five hours behind.
    std::uint8_t bytes[7];
    // Signed, because a year byte below 70 lies before 1970: 1 March 1960 is -310435200.
    std::int64_t seconds;
    // False for a date that can't exist, such as month 13, day 32 or hour 24, and for seven zero
    // bytes, where month and day are 0.
    bool known;
};

class RecordDates : public testing::TestWithParam<date_case> {};

TEST_P(RecordDates, AreSecondsSince1970InUtc) {
    const date_case& c = GetParam();
    const file_time t = record_time(c.bytes);
    EXPECT_EQ(t.known, c.known);
    // For an unknown date only the flag is compared; the 0 in those rows is a filler.
    if (c.known) {
        EXPECT_EQ(t.seconds, c.seconds);
    }
}

// The seconds from `date -u -d ... +%s`.
INSTANTIATE_TEST_SUITE_P(Dates, RecordDates,
                         testing::Values(date_case{{70, 1, 1, 0, 0, 0, 0}, 0, true},
                                         date_case{{97, 6, 15, 12, 30, 45, 0}, 866377845, true},
                                         // 09:00 at GMT+9 (36 quarters) is 00:00 UTC.
                                         date_case{{99, 12, 31, 9, 0, 0, 36}, 946598400, true},
                                         // 19:00 at GMT-5 (-20 quarters) is 00:00 UTC the next day.
                                         date_case{{100, 2, 28, 19, 0, 0, 0xEC}, 951782400, true},
                                         date_case{{124, 2, 29, 23, 59, 59, 0}, 1709251199, true},
                                         date_case{{60, 3, 1, 0, 0, 0, 0}, -310435200, true},
                                         date_case{{0, 0, 0, 0, 0, 0, 0}, 0, false},
                                         date_case{{99, 13, 1, 0, 0, 0, 0}, 0, false},
                                         date_case{{99, 1, 32, 0, 0, 0, 0}, 0, false},
                                         date_case{{99, 1, 1, 24, 0, 0, 0}, 0, false}));

// Patterns and paths compared with the C library's fnmatch without flags.
struct glob_case {
    const char* pattern;
    const char* path;
};

class GlobMatch : public testing::TestWithParam<glob_case> {};

TEST_P(GlobMatch, AgreesWithFnmatch) {
    const glob_case& c = GetParam();
    // fnmatch returns 0 for a match, hence the comparison before the two results are set side by
    // side.
    EXPECT_EQ(glob_matches(c.pattern, c.path), fnmatch(c.pattern, c.path, 0) == 0)
        << c.pattern << " " << c.path;
}

// The row of a's ending in b makes a matcher that retries every split of its stars do a great deal
// of work before it fails. In []] the first closing bracket is a member of the set, and in [a-]
// the final dash is.
INSTANTIATE_TEST_SUITE_P(
    Patterns, GlobMatch,
    testing::Values(glob_case{"*.bak", "DATA/OLD.bak"}, glob_case{"*.bak", "OLD.bak.txt"},
                    glob_case{"DATA/*", "DATA/SUB/FILE"}, glob_case{"DATA/*", "DATAX/FILE"},
                    glob_case{"?.TXT", "A.TXT"}, glob_case{"?.TXT", "AB.TXT"}, glob_case{"*", ""},
                    glob_case{"", ""}, glob_case{"", "A"}, glob_case{"a*b*c", "aXbYbZc"},
                    glob_case{"a*b*c", "aXbYbZ"}, glob_case{"*a*a*a", "aaaaaaaaaaaaaaaaaaaab"},
                    glob_case{"[ABC].BIN", "B.BIN"}, glob_case{"[!ABC].BIN", "B.BIN"},
                    glob_case{"[!ABC].BIN", "D.BIN"}, glob_case{"[a-c]x", "bx"}, glob_case{"[a-c]x", "dx"},
                    glob_case{"[]]", "]"}, glob_case{"[!]]", "a"}, glob_case{"[", "["},
                    glob_case{"[ab", "[ab"}, glob_case{"\\*", "*"}, glob_case{"\\*", "a"},
                    glob_case{"a\\", "a\\"}, glob_case{"*/.git/*", "SRC/.git/HEAD"},
                    glob_case{"*~", "FILE.TXT~"}, glob_case{"[a-]", "-"}, glob_case{"*[0-9]", "TRACK7"}));

// The sample disc holds /A.BIN, /README., /DIR and /DIR/B.TXT; a path the
// disc has is never a file manager's.
struct skip_case {
    // Relative to the folder being walked, with forward slashes and no leading one, unlike the
    // disc paths named above.
    const char* relative;
    skip_reason reason;
};

class SkipList : public testing::TestWithParam<skip_case> {};

// Builds the disc and reads it on the first call only. The statics are set up in order, tree,
// disc, image, and last until the program ends, so nothing that the image or the tree may still
// point to goes away between cases.
iso_tree& sample_tree() {
    static iso_tree tree;
    static disc_builder disc = sample_disc();
    static memory_image image(disc.bytes());
    // The result is kept, so each later call checks it again without reading the disc a second
    // time.
    static const bool read = tree.read(image, 0);
    EXPECT_TRUE(read);
    return tree;
}

TEST_P(SkipList, PassesOverFileManagersFilesAndExcludedPaths) {
    const skip_case& c = GetParam();
    // Patterns are matched against the whole relative path: DIR/NOTES* leaves a NOTES.TXT at the
    // top alone, while *.bak reaches DIR/OLD.bak because the star crosses the slash. The count
    // passed to skipped_file has to follow the length of this list.
    const char* const excludes[] = {"*.bak", "DIR/NOTES*"};
    EXPECT_EQ(skipped_file(c.relative, sample_tree(), excludes, 2), c.reason) << c.relative;
}

// A folder whose name starts with a dot is passed over with all it holds, but a file such as
// .hiddenfile is still compared; only particular names like .DS_Store, or the ._ prefix, make a
// dot file a file manager's.
INSTANTIATE_TEST_SUITE_P(
    Paths, SkipList,
    testing::Values(skip_case{"A.BIN", skip_reason::none}, skip_case{"DIR/B.TXT", skip_reason::none},
                    skip_case{"Thumbs.db", skip_reason::file_manager},
                    skip_case{"DIR/thumbs.DB", skip_reason::file_manager},
                    skip_case{"DIR/desktop.ini", skip_reason::file_manager},
                    skip_case{".DS_Store", skip_reason::file_manager},
                    skip_case{"DIR/._B.TXT", skip_reason::file_manager},
                    skip_case{"A.BIN~", skip_reason::file_manager},
                    skip_case{".git/config", skip_reason::file_manager},
                    skip_case{"DIR/.hidden/B.TXT", skip_reason::file_manager},
                    skip_case{".hiddenfile", skip_reason::none}, skip_case{"NEW.BIN", skip_reason::none},
                    skip_case{"_.BIN", skip_reason::none}, skip_case{"DIR/OLD.bak", skip_reason::excluded},
                    skip_case{"DIR/NOTES.TXT", skip_reason::excluded},
                    skip_case{"NOTES.TXT", skip_reason::none}));

// A file manager's name that the disc has is the disc's file, compared as
// any other; an exclude pattern skips it all the same.
TEST(SkipListOnADisc, ComparesTheDiscsOwnFileOfThatName) {
    disc_builder d(24);
    d.descriptor(18, 2048);
    std::size_t at = 0;
    // The names \0 and \1 are the directory's entries for itself and its parent, which ISO 9660
    // puts first. Each call moves at on to where the next record goes.
    d.record(18, at, std::string(1, '\0'), 18, 2048, true);
    d.record(18, at, std::string(1, '\1'), 18, 2048, true);
    d.record(18, at, "THUMBS.DB;1", 20, 10, false);
    d.record(18, at, "_.BIN~;1", 21, 10, false);
    memory_image image(d.bytes());
    static iso_tree tree;
    ASSERT_TRUE(tree.read(image, 0));
    // The disc records THUMBS.DB;1, so the lookup has to ignore both letter case and the version
    // to find it.
    EXPECT_EQ(skipped_file("Thumbs.db", tree, nullptr, 0), skip_reason::none);
    EXPECT_EQ(skipped_file("_.bin~", tree, nullptr, 0), skip_reason::none);
    // The whole path counts, not the last name alone: the disc has this file at its root and not
    // in DIR, so here it is a file manager's again.
    EXPECT_EQ(skipped_file("DIR/Thumbs.db", tree, nullptr, 0), skip_reason::file_manager);
    const char* const all[] = {"*"};
    EXPECT_EQ(skipped_file("Thumbs.db", tree, all, 1), skip_reason::excluded);
}

}  // namespace
