// Checking patches: each applier hazard with the appliers it breaks and the
// status it gives, what a patch changes and whether its sectors stay valid,
// the header's text, and what discgraft's own patches get.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/patch_cases.h"
#include "support/check_codes.h"

namespace {

using namespace patch_cases;

// Each hazard in a patch made to have it, with the applier it breaks; the
// status tells a script that something was found.
struct hazard_case {
    const char* name;
    std::string (*make)(const disc& d);
    std::string line;  // {at}: the record's offset in hex, {size}: the image's size
    // Null in the rows whose line has no {at}. It is called only to fill an {at}, so a row that
    // uses {at} must set it.
    std::uint64_t (*at)(const disc& d);
    int status;           // 2: sound with warnings, 1: a fault
    std::string verdict;  // the report's last line
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const hazard_case& c, std::ostream* os) { *os << c.name; }

class CheckHazard : public testing::TestWithParam<hazard_case> {};

// Each row builds a fresh disc and patch, runs --check twice, without and with --strict, and
// compares the whole hazard section, so an extra hazard line fails as surely as a missing one.
TEST_P(CheckHazard, IsNamedWithTheApplierItBreaks) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const hazard_case& c = GetParam();
    scratch_dir dir;
    const disc d = make_disc(dir);
    dir.write("p.ppf", c.make(d));
    const run_result r = tool(dir, {"--check", "p.ppf", "-i", "disc.bin"});
    EXPECT_EQ(r.exit_code, c.status) << r.out;
    std::string line = c.line;
    // A loop, since a row may hold {at} more than once, as Above4GiB does with its two hazards. It
    // ends because the hex text put in never contains {at}.
    for (std::size_t at; (at = line.find("{at}")) != std::string::npos;) {
        char hex[32];
        // Upper-case digits, as the report prints them: above_4gib gives 0x100009348.
        std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(c.at(d)));
        line.replace(at, 4, hex);
    }
    const std::size_t size = line.find("{size}");
    // Replaced once only, so a row may hold {size} at most once.
    if (size != std::string::npos) line.replace(size, 6, std::to_string(d.raw.size()));
    const std::size_t from = r.out.find("\nApplier hazards:\n");
    ASSERT_NE(from, std::string::npos) << r.out;
    // The heading, the row's line or lines and the verdict must run to the very end of the output,
    // so nothing may follow the verdict.
    EXPECT_EQ(r.out.substr(from), "\nApplier hazards:\n" + line + "\n" + c.verdict + "\n");
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
    // --strict makes a warning a failure; a fault stays one.
    const run_result strict = tool(dir, {"--check", "p.ppf", "-i", "disc.bin", "--strict"});
    // Holds for every row because none has status 0: the 2 of a warning turns into 1, and the 1 of
    // a fault stays. The report's text must not change with the option.
    EXPECT_EQ(strict.exit_code, 1) << strict.out;
    EXPECT_EQ(strict.out, r.out);
}

// The first offset that is no longer in the image. A record of no bytes may stand here without
// writing anything past the end.
std::uint64_t image_end(const disc& d) { return d.raw.size(); }
std::uint64_t past_end(const disc& d) { return d.raw.size() + 10; }
// The first user byte of the last raw sector: 2352 steps back to the sector's start, and 24 skips
// 12 sync, 4 header and 8 subheader bytes.
std::uint64_t last_sector(const disc& d) { return d.raw.size() - 2352 + 24; }
std::uint64_t sector_end(const disc& d) {
    // Only two bytes of the sector are left from offset 2350, so a record of four bytes puts two
    // here and two at the start of the next sector.
    return static_cast<std::uint64_t>(lba_of(d, "/Z.BIN;1")) * 2352 + 2350;
}
// Cut to 32 bits this becomes 0x9348, which is 37704, or byte 72 of LBA 16. That is why an applier
// that drops the high half writes inside the image instead of failing.
std::uint64_t above_4gib(const disc&) { return (std::uint64_t{1} << 32) + 0x9348; }
// The check block is the 1024 bytes from 0x9320, so byte 100 is well within it.
std::uint64_t in_check_block(const disc&) { return 0x9320 + 100; }

// A record that writes new bytes into the check block, with its sector's
// codes made anew, so nothing but the hazard is found.
std::vector<rec> check_block_records(const disc& d) {
    // Sector 16 starts at 37632 and 0x9320 is 37664, so the check block begins 32 bytes into this
    // sector, and the byte changed below is byte 132 of it.
    std::string sector = d.raw.substr(16 * 2352, 2352);
    // The complement differs from the old byte whatever that was, so the record is sure to change
    // the block.
    sector[0x9320 + 100 - 16 * 2352] = static_cast<char>(~sector[0x9320 + 100 - 16 * 2352]);
    // Has to follow the flip, since the codes are computed over the changed data. The records
    // below copy from this sector, so they come later still.
    rebuild_check_codes(reinterpret_cast<std::uint8_t*>(&sector[0]), sector_layout::mode2_form1);
    // The flipped byte goes first because the expected hazard line places the record at byte 1084,
    // right after the header: 6 + 50 + 4 + 1024.
    std::vector<rec> records = {{in_check_block(d), sector.substr(0x9320 + 100 - 16 * 2352, 1)}};
    // EDC and ECC fill bytes 2072 to 2351, 280 in all. A record's length is a single byte, at most
    // 255, so they go out as two records of 140. Both lie beyond the check block, which ends at
    // byte 1056 of the sector, so the report still counts one record changing it.
    for (std::size_t i = 2072; i < 2352; i += 140) records.push_back({16 * 2352 + i, sector.substr(i, 140)});
    return records;
}

// For rows with exactly one warning and no fault. A row with another mix, such as Above4GiB,
// spells out its own verdict.
const std::string SOUND_ONE_WARNING = "Sound; 1 warning for appliers.";
const std::string ONE_FAULT = "Not sound: 1 fault.";

INSTANTIATE_TEST_SUITE_P(
    Hazards, CheckHazard,
    testing::Values(
        hazard_case{"NoRecords", [](const disc& d) { return ppf2(d.raw, size_of(d), {}); },
                    "  a PPF 2.0 patch with no records: the reference applier loops 2^32 times; DuckStation "
                    "refuses the patch "
                    "(\"Failed to apply ppf patch\")",
                    nullptr, 2, SOUND_ONE_WARNING},
        // Faults that are no hazard: a patch for another image, and a sector
        // whose codes no longer hold.
        hazard_case{"ForAnotherImage",
                    [](const disc& d) {
                        // The size field claims a single sector, which does not fit the disc. The
                        // record rewrites a byte with the value it already has, so the sector's
                        // codes still hold and the size is the only fault.
                        return ppf2(d.raw, 2352, {{z_start(d), d.raw.substr(z_start(d), 1)}});
                    },
                    "  none", nullptr, 1, ONE_FAULT},
        hazard_case{"StaleCodes",
                    [](const disc& d) {
                        // Five new bytes with no new EDC or ECC, so the size fits but the sector's
                        // codes do not.
                        return ppf2(d.raw, size_of(d), {{z_start(d), "stale"}});
                    },
                    "  none", nullptr, 1, ONE_FAULT},
        hazard_case{"UndoWithNoRecords", [](const disc& d) { return ppf3(d.raw, true, true, {}); },
                    "  a PPF 3.0 patch with undo data and no records: RomPatcher.js throws", nullptr, 2,
                    SOUND_ONE_WARNING},
        hazard_case{
            "CutRecord",
            [](const disc& d) {
                // One whole record, then one that announces 9 bytes and carries only the 3 of
                // "cut". The two literals are kept apart because a hex escape takes every hex
                // digit after it, and the c of "cut" is one.
                return ppf2(d.raw, size_of(d), {{z_start(d), d.raw.substr(z_start(d), 1)}}) +
                       le(z_start(d), 4) + "\x09" + "cut";
            },
            "  a record cut short by the patch's end: ApplyPPF 3 loops 2^32 times; PCSX-ReARMed drops "
            "the whole patch",
            nullptr, 1, ONE_FAULT},
        hazard_case{
            "AcrossASectorEnd",
            [](const disc& d) {
                // The four bytes are the ones already there, so both sectors stay valid and
                // crossing the border is all there is to find.
                return ppf2(d.raw, size_of(d), {{sector_end(d), d.raw.substr(sector_end(d), 4)}});
            },
            "  1 record across a 2352-byte sector end, the first at byte 1084 of the patch (offset {at}): "
            "PCSX-ReARMed drops the whole patch (\"File IO error\") or aborts; PCSX-Redux recurses until its "
            "stack overflows; DuckStation's 2026 builds over-patch them",
            sector_end, 2, SOUND_ONE_WARNING},
        hazard_case{"PastTheEnd",
                    [](const disc& d) {
                        // Starts 10 bytes after the last byte of the image, so none of its four
                        // bytes has a place there; this is a fault, not just a warning.
                        return ppf2(d.raw, size_of(d), {{past_end(d), "four"}});
                    },
                    "  1 record past the image's end ({size} bytes), the first at byte 1084 of the patch "
                    "(offset {at}): several appliers grow the image, others drop the record",
                    past_end, 1, ONE_FAULT},
        hazard_case{
            "Above4GiB",
            [](const disc& d) {
                // PPF 3.0 is needed here, since its offsets have 64 bits and those of PPF 2.0 only
                // 32. The offset is also past the image's end, which gives the fault next to the
                // warning.
                return ppf3(d.raw, true, false, {{above_4gib(d), "x"}});
            },
            "  1 record past the image's end ({size} bytes), the first at byte 1084 of the patch "
            "(offset {at}): several appliers grow the image, others drop the record\n"
            "  1 record at offsets of 4 GiB or more, the first at byte 1084 of the patch (offset {at}): "
            "PCSX-Redux and PCSX-ReARMed cut the offsets to 32 bits and write inside the image",
            above_4gib, 1, "Not sound: 1 fault; 1 warning for appliers."},
        hazard_case{
            "ZeroLengthAtTheEnd",
            [](const disc& d) {
                // The first record takes 4 offset bytes, 1 length byte and 1 data byte, so the
                // empty one begins at 1084 + 6 = 1090, the place the report must name.
                return ppf2(d.raw, size_of(d),
                            {{z_start(d), d.raw.substr(z_start(d), 1)}, {image_end(d), ""}});
            },
            "  1 record of no bytes at or past the image's end, the first at byte 1090 of the patch (offset "
            "{at}): appliers that grow the image take it for a record past the end, others drop it",
            image_end, 2, SOUND_ONE_WARNING},
        hazard_case{"Ppf1",
                    [](const disc& d) {
                        return ppf1({{z_start(d), d.raw.substr(z_start(d), 1)}});
                    },
                    "  PPF 1.0: pop-fe can't read it", nullptr, 2, SOUND_ONE_WARNING},
        hazard_case{
            "GiImage",
            [](const disc& d) {
                std::string p = ppf3(d.raw, false, false, {{z_start(d), d.raw.substr(z_start(d), 1)}});
                // Byte 56 is the image type: it follows 6 bytes of magic and method and the 50 of
                // the description. It is set by hand after the patch is built, and 1 stands for
                // GI.
                p[56] = 1;
                return p;
            },
            "  image type 1 (GI): PCSX-Redux ignores the patch without a word; pop-fe refuses it", nullptr, 2,
            SOUND_ONE_WARNING},
        hazard_case{
            "Ppf2Trailer",
            [](const disc& d) {
                // The s suffix keeps the zero byte in the text; a plain literal would end at it.
                // The 4 is the width of the trailer's length field in PPF 2.0, where PPF 3.0 has
                // 2.
                return ppf2(d.raw, size_of(d), {{z_start(d), d.raw.substr(z_start(d), 1)}}) +
                       trailer("t\0"s, 4);
            },
            "  a PPF 2.0 file_id.diz trailer: PCSX-Redux reads it as records (ignores them, writes the text "
            "into the image, or crashes); RomPatcher.js shows the text as empty",
            nullptr, 2, SOUND_ONE_WARNING},
        hazard_case{"Ppf3Trailer",
                    [](const disc& d) {
                        return ppf3(d.raw, true, true, {{z_start(d), d.raw.substr(z_start(d), 1)}}) +
                               trailer("t\0"s, 2);
                    },
                    "  a PPF 3.0 file_id.diz trailer: pop-fe patches the image and then fails with OSError; "
                    "RomPatcher.js shows the text as empty",
                    nullptr, 2, SOUND_ONE_WARNING},
        hazard_case{
            "SizeFieldOfOne",
            [](const disc& d) {
                // A size of 1 marks a patch made without the image, so it gives a warning, while
                // the equally wrong 2352 of ForAnotherImage is a fault.
                return ppf2(d.raw, 1, {{z_start(d), d.raw.substr(z_start(d), 1)}});
            },
            "  an image size field of 1: the reference applier asks whether to go on; pop-fe's applier "
            "refuses the patch",
            nullptr, 2, SOUND_ONE_WARNING},
        hazard_case{"LastSectors",
                    [](const disc& d) {
                        // Rewrites two user bytes of the last sector with their own values, so
                        // only their position is worth a warning.
                        return ppf2(d.raw, size_of(d), {{last_sector(d), d.raw.substr(last_sector(d), 2)}});
                    },
                    "  1 record in the last 150 sectors, the first at byte 1084 of the patch (offset {at}): "
                    "DuckStation, opening a bare .bin without a .cue, leaves them unpatched",
                    last_sector, 2, SOUND_ONE_WARNING},
        hazard_case{
            "ChangesItsOwnCheckBlock",
            [](const disc& d) { return ppf3(d.raw, true, true, check_block_records(d)); },
            "  1 record changing the patch's own check block, the first at byte 1084 of the patch "
            "(offset {at}): ApplyPPF 3 applies the patch but can't undo it (\"Binblock/Patchvalidation "
            "failed\"); discgraft --undo can",
            in_check_block, 2, SOUND_ONE_WARNING}));

// The files, directories and directory records an image-aware patch
// changes, with their sector counts; nothing found in discgraft's own.
TEST(Check, NamesWhatAnImageAwarePatchChanges) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    // A.BIN shrinks from 3000 bytes to 100, so only the first of its two sectors is written.
    dir.write("a", counting_bytes(100, 7));
    // 4000 bytes fill two sectors of 2048 where the old 5000 took three. With A.BIN's sector and
    // the two directory sectors that makes the 5 changed sectors expected below.
    dir.write("t", counting_bytes(4000, 9));
    ASSERT_EQ(graft(dir, {"-r", "/A.BIN=a", "-r", "/DATA/TEXT.BIN=t", "p.ppf"}).exit_code, 0);
    const run_result r = tool(dir, {"--check", "p.ppf", "-i", "disc.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Compared up to "Records:" only, and taken up again at "Changes:", so the record figures in
    // between are free to vary.
    EXPECT_EQ(said(r).substr(0, said(r).find("Records:")),
              "Patch p.ppf: PPF 2.0\n"
              "  description: \"graft\"\n"
              "  file_id.diz: none\n"
              "  image size: " +
                  std::to_string(d.raw.size()) +
                  " bytes, as disc.bin has\n"
                  "  check block: matches the 1024 bytes at 0x9320 of disc.bin\n");
    EXPECT_EQ(r.out.substr(r.out.find("Changes:")),
              "Changes:\n"
              "  /A.BIN;1: 1 sector\n"
              "  /DATA/TEXT.BIN;1: 2 sectors\n"
              "  directory /: 1 sector\n"
              "  directory /DATA: 1 sector\n"
              "  directory record of /A.BIN;1: size 3000 -> 100\n"
              "  directory record of /DATA/TEXT.BIN;1: size 5000 -> 4000\n"
              "Validity:\n"
              "  EDC/ECC valid in all 5 changed sectors\n"
              "Applier hazards:\n"
              "  none\n"
              "Sound; no warnings for appliers.\n");
}

// A cue sheet given as the image stands for its data track's .bin, which
// the report names, as the runs that make patches do.
TEST(Check, NamesTheBinOfACueSheet) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    dir.write("disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    dir.write("a", counting_bytes(100, 7));
    ASSERT_EQ(graft(dir, {"-r", "/A.BIN=a", "p.ppf"}).exit_code, 0);
    const run_result r = tool(dir, {"--check", "p.ppf", "-i", "disc.cue"});
    EXPECT_EQ(r.exit_code, 0) << said(r);
    // The cut at the description leaves the first two lines, so the image's name has to come
    // before the patch's.
    EXPECT_EQ(said(r).substr(0, said(r).find("  description:")), "Image: disc.bin\nPatch p.ppf: PPF 2.0\n");
    EXPECT_NE(said(r).find("  check block: matches the 1024 bytes at 0x9320 of disc.bin\n"),
              std::string::npos);
}

// A patch made without the image leaves the old EDC and ECC in the sectors
// it writes; the check names each of them.
TEST(Check, ReportsTheStaleCodesOfAPatchMadeWithoutTheImage) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const long lba = lba_of(d, "/DATA/TEXT.BIN;1");
    // The patch maker gets these 1024 bytes for the check block instead of the image, which is why
    // the check block can match while the codes in the sectors cannot.
    dir.write("sector.bin", d.raw.substr(0x9320, 1024));
    dir.write("src.bin", counting_bytes(4000, 9));
    char offset[32];
    // The offset counts 2048 bytes to a sector, as in an ISO, not 2352: LBA 100 would be 32000 in
    // hex.
    std::snprintf(offset, sizeof offset, "%lX", lba * 0x800);
    ASSERT_EQ(make_patch(dir, "plain\n" + std::string(offset) + "\n").exit_code, 0);
    const run_result r = tool(dir, {"--check", "out.ppf", "-i", "disc.bin"});
    EXPECT_EQ(r.exit_code, 1);
    const std::size_t from = r.out.find("Changes:");
    ASSERT_NE(from, std::string::npos) << r.out;
    // 4000 bytes reach 1952 bytes into the second sector, so both the file's first LBA and the
    // next must be listed, each with stale codes.
    EXPECT_EQ(r.out.substr(from, r.out.find("Applier hazards:") - from),
              "Changes:\n"
              "  /DATA/TEXT.BIN;1: 2 sectors\n"
              "Validity:\n"
              "  EDC/ECC not valid in 2 of 2 changed sectors:\n"
              "  LBA " +
                  std::to_string(lba) +
                  " (Form 1): EDC and ECC stale\n"
                  "  LBA " +
                  std::to_string(lba + 1) + " (Form 1): EDC and ECC stale\n");
    // The field of 1 is explained in the header and is not what makes the exit status 1; the stale
    // codes are.
    EXPECT_NE(r.out.find("\n  image size: 1, the field of a patch made without the image\n"),
              std::string::npos);
}

// Changes outside every file and directory are told by LBA.
TEST(Check, TellsTheSectorsOutsideEveryFile) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    // LBA 3 of the system area, and LBAs 5 to 6 in one record across them.
    const std::string sys = "sys";
    // The second record has 52 bytes left in LBA 5 and puts the other 48 in LBA 6, so one record
    // counts as two sectors, told as the range 5-6. No codes are made anew, hence the status of 1.
    dir.write("p.ppf", ppf1({{3 * 2352 + 100, sys}, {5 * 2352 + 2300, std::string(100, 's')}}));
    const run_result r = tool(dir, {"--check", "p.ppf", "-i", "disc.bin"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("\nChanges:\n  outside every file: 3 sectors: LBA 3 LBA 5-6\nValidity:\n"),
              std::string::npos)
        << r.out;
}

// The pointer holds only as long as the string is not resized, so callers use it at once.
std::uint8_t* bytes_of(std::string& s) { return reinterpret_cast<std::uint8_t*>(&s[0]); }

// Turns a raw Mode 2 sector into a Form 2 one in place. The subheader and data are set before the
// EDC, which covers both.
void to_form2(std::string& sector) {
    // The subheader is stored twice, at bytes 16 to 19 and 20 to 23, and its third byte is the
    // submode. In 0x28 the bit 0x20 means Form 2 and 0x08 means data; both copies have to agree.
    sector[18] = sector[22] = '\x28';
    // Form 2 user data runs from 24 to 2347, 2324 bytes, and so covers the place where Form 1 kept
    // its EDC and ECC.
    for (std::size_t i = 24; i < 2348; ++i) sector[i] = static_cast<char>(i * 7);
    // Covers bytes 16 to 2347, the subheader and the data but not the sync and header. The result
    // goes into the last four bytes, low byte first.
    const std::uint32_t edc = slow_edc(bytes_of(sector) + 16, 2348 - 16);
    sector.replace(2348, 4, le(edc, 4));
}

// A changed sector is valid when its codes hold for its own new layout; a
// change of layout is a line of its own, and no fault.
struct layout_case {
    const char* name;
    // Edits one raw sector in place and must leave its length at 2352, as the offsets used here
    // are those of a whole sector.
    void (*make)(std::string& sector);
    std::string lines;  // of Validity, after the first LBA
    int status;
};

void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

class LayoutChange : public testing::TestWithParam<layout_case> {};

TEST_P(LayoutChange, IsValidWhenTheCodesFitTheNewLayout) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    // The size and check block fit the disc, so the status depends only on what the row's function
    // did to the sector.
    dir.write("p.ppf", ppf2(d.raw, size_of(d), sector_records(d, GetParam().make)));
    const run_result r = tool(dir, {"--check", "p.ppf", "-i", "disc.bin"});
    EXPECT_EQ(r.exit_code, GetParam().status) << r.out;
    std::string lines = GetParam().lines;
    const std::size_t at = lines.find("{lba}");
    // The edited sector is the first of A.BIN, and its LBA is known only once the disc is made.
    if (at != std::string::npos) lines.replace(at, 5, std::to_string(lba_of(d, "/A.BIN;1")));
    const std::size_t from = r.out.find("Validity:\n");
    ASSERT_NE(from, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(from, r.out.find("Applier hazards:") - from), "Validity:\n" + lines) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutChange,
    testing::Values(
        layout_case{"Form1ToForm2", to_form2,
                    "  LBA {lba}: Form 1 \u2192 Form 2\n  EDC/ECC valid in the 1 changed sector\n", 0},
        layout_case{"Form1ToForm2WithZeroEdc",
                    [](std::string& sector) {
                        to_form2(sector);
                        // A Form 2 sector may leave its EDC out by storing zero, so this has to
                        // pass just as the computed one does.
                        sector.replace(2348, 4, zeros(4));
                    },
                    "  LBA {lba}: Form 1 \u2192 Form 2\n  EDC/ECC valid in the 1 changed sector\n", 0},
        layout_case{"Form1ToMode1",
                    [](std::string& sector) {
                        sector[15] = '\x01';
                        // Mode 1 has no subheader: the user data starts at 16, where Mode 2 keeps
                        // it, and its 2048 bytes end at 2063. The mode byte and the data must be
                        // in place before the codes are made.
                        for (std::size_t i = 16; i < 2064; ++i) sector[i] = static_cast<char>(i * 3);
                        rebuild_check_codes(bytes_of(sector), sector_layout::mode1);
                    },
                    "  LBA {lba}: Form 1 \u2192 Mode 1\n  EDC/ECC valid in the 1 changed sector\n", 0},
        layout_case{
            "Form2WithAWrongEdc",
            [](std::string& sector) {
                to_form2(sector);
                // Spoils one byte of the EDC at 2348 to 2351 after it was computed, so the layout
                // is Form 2 but its code does not hold.
                sector[2350] = static_cast<char>(~sector[2350]);
            },
            "  EDC/ECC not valid in 1 of 1 changed sector:\n  LBA {lba} (Form 2, was Form 1): its layout "
            "changed\n",
            1}));

// A description and file_id.diz in UTF-8 are shown as they are under a
// UTF-8 locale, and escaped under any other.
TEST(Check, ShowsUtf8TextAsTheLocaleAllows) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    std::string p = ppf2(d.raw, size_of(d), rebuilt_sector_records(d));
    // The description is a fixed field of 50 bytes from byte 6, so it is replaced at full width
    // and everything behind it keeps its offset. The literal is split after \x9C because b is a
    // hex digit and would join the escape.
    p.replace(6, 50,
              description("\xC3\x9C"
                          "bersetzung"));
    dir.write("p.ppf", p + trailer("Gr\xC3\xBC\xC3\x9F"
                                   "e\n\0"s,
                                   4));
    // Eight bytes of text: G and r, two bytes each for the two letters outside ASCII, e and the
    // newline. The zero byte behind them is not counted.
    const std::string utf8 =
        "  description: \"\xC3\x9C"
        "bersetzung\"\n  file_id.diz: 8 bytes of text\n    | Gr\xC3\xBC\xC3\x9F"
        "e\n";
    const std::string escaped =
        "  description: \"\\xC3\\x9Cbersetzung\"\n  file_id.diz: 8 bytes of text\n    | "
        "Gr\\xC3\\xBC\\xC3\\x9Fe\n";
    for (const auto& [locale, shown] :
         {std::pair<std::string, std::string>{"LC_ALL=C.UTF-8", utf8}, {"LC_ALL=C", escaped}}) {
        // Run through env so that the locale is set for the tool alone and the test's own
        // environment stays as it is.
        const run_result r = run_detached_command(
            {"/usr/bin/env", locale, DISCGRAFT_BIN, "--check", "p.ppf", "-i", "disc.bin"}, "", dir.path());
        // The leading newline ties the match to the start of a line.
        EXPECT_NE(r.out.find("\n" + shown), std::string::npos) << locale << r.out;
    }
}

// A FILE_ID.DIZ has one byte count, made and checked: its text, without the
// zero byte that ends it in the trailer (zero bytes the file ends in are
// no text).
TEST(Check, CountsTheDizAsItsMakerDoes) {
    NEED_TOOLS("genisoimage", "isoinfo");
    // The first text counts its carriage returns and newlines, 22 bytes in all; the second has 8
    // bytes, of which the three zeros at the end do not count.
    for (const std::string& text : {"A translation\r\nby us\r\n"s, "notes\0\0\0"s}) {
        scratch_dir dir;
        const disc d = make_disc(dir);
        // No option names this file: the run picks it up from its working directory.
        dir.write("file_id.diz", text);
        dir.write("new", counting_bytes(4000, 9));
        const run_result made = graft(dir, {"-r", "/DATA/TEXT.BIN=new", "own.ppf"});
        ASSERT_EQ(made.exit_code, 0) << made.out;
        // For "notes" and its three zeros the last other byte is at 4, so the count is 5. A text
        // of zeros alone would give 0, as npos + 1 wraps round.
        const std::size_t count = text.find_last_not_of('\0') + 1;
        const std::string bytes = std::to_string(count) + " bytes of text";
        EXPECT_NE(made.out.find("file_id.diz trailer added: " + bytes + " from file_id.diz"),
                  std::string::npos)
            << made.out;
        const run_result checked = tool(dir, {"--check", "own.ppf", "-i", "disc.bin"});
        EXPECT_NE(checked.out.find("\n  file_id.diz: " + bytes + "\n"), std::string::npos) << checked.out;
    }
}

// A patch of discgraft's own shows an applier hazard only when the summary
// of the run that made it gave the matching notice; without a notice it is
// sound with no warning.
struct own_case {
    const char* name;
    std::vector<std::string> options;
    // Whether a file_id.diz lies in the directory the patch is made in, which is what adds the
    // trailer.
    bool diz;
    bool grows;  // the last file grows past the volume's end
};

void PrintTo(const own_case& c, std::ostream* os) { *os << c.name; }

class OwnPatch : public testing::TestWithParam<own_case> {};

TEST_P(OwnPatch, ShowsAHazardOnlyWhereItsSummaryGaveANotice) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const own_case& c = GetParam();
    scratch_dir dir;
    // Forty empty sectors after the volume's end give a grown file room in the image without
    // making the image longer.
    const std::string iso = make_iso(dir, DISC_FILES) + std::string(40 * 2048, '\0');
    dir.write("disc.bin", raw_image_of(iso));
    if (c.diz) dir.write("file_id.diz", "Notes\r\n");
    // The volume's size in sectors, from the low-byte-first copy at byte 80 of the descriptor in
    // sector 16. In the raw image that is byte 72 of the check block, so a patch that rewrites
    // this field changes its own check block.
    const auto volume_end = static_cast<std::size_t>(read_le32(iso, 16 * 2048 + 80));
    const iso_listing listing = isoinfo_files(dir.file("disc.iso"));
    std::string last;
    std::size_t last_lba = 0;
    // Finds the file that starts at the highest LBA, the one with nothing but the volume's end
    // behind it. The last two characters of its path, the ;1, are cut off for -r.
    for (const auto& [path, where] : listing.files) {
        if (static_cast<std::size_t>(where.first) >= last_lba) {
            last = path.substr(0, path.size() - 2);
            last_lba = static_cast<std::size_t>(where.first);
        }
    }
    // Growing reaches three sectors past the volume's end: with an end of 200 and a start of 190,
    // the file takes 13 sectors, 190 to 202. Otherwise 700 bytes fit in one sector.
    dir.write("new", counting_bytes(c.grows ? (volume_end - last_lba + 3) * 2048 : 700, 6));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-r", last + "=new", "p.ppf"});
    const run_result made = graft(dir, args);
    ASSERT_EQ(made.exit_code, 0) << made.out;
    const run_result checked = tool(dir, {"--check", "p.ppf", "-i", "disc.bin"});
    // Each notice of the summary and the hazard line it stands for.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"file_id.diz trailer added", " file_id.diz trailer: "},
        {"the last 150 sectors of the track", " in the last 150 sectors"},
        {"ApplyPPF 3 can't undo this patch", " changing the patch's own check block"},
    };
    std::size_t notices = 0;
    for (const auto& [notice, hazard] : pairs) {
        const bool told = made.out.find(notice) != std::string::npos;
        notices += told ? 1 : 0;
        // Tested both ways: a notice without its hazard fails, and so does a hazard that no notice
        // foretold.
        EXPECT_EQ(checked.out.find(hazard) != std::string::npos, told) << notice << "\n"
                                                                       << made.out << checked.out;
    }
    EXPECT_EQ(checked.exit_code, notices > 0 ? 2 : 0) << checked.out;
    if (notices == 0) {
        // Also catches hazards outside the three pairs, which the loop above would not look for.
        EXPECT_NE(checked.out.find("\nApplier hazards:\n  none\n"), std::string::npos) << checked.out;
    }
}

// Each format is run plain, with a trailer and with a grown file, since the trailer and undo
// notices depend on the format as well as on the change.
INSTANTIATE_TEST_SUITE_P(Patches, OwnPatch,
                         testing::Values(own_case{"Plain", {}, false, false},
                                         own_case{"WithDiz", {}, true, false},
                                         own_case{"Ppf3", {"--ppf3"}, false, false},
                                         own_case{"Ppf3WithDiz", {"--ppf3"}, true, false},
                                         own_case{"Grown", {}, false, true},
                                         own_case{"Ppf3Grown", {"--ppf3"}, false, true}));

// Patch and image are only read; the header shows what the patch carries.
TEST(Check, ShowsTheHeaderOfEachVersion) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    dir.write("p1.ppf", ppf1({{z_start(d), "one"}}));
    // No check block but undo data, as the header has to say. The text counts 15 bytes: twice 7
    // for the lines and 1 for the escape character, which is shown as \x1B so that it cannot reach
    // the terminal.
    dir.write("p3.ppf",
              ppf3(d.raw, false, true, {{z_start(d), "three"}}) + trailer("line 1\nline 2\n\x1b\0"s, 2));
    const run_result one = tool(dir, {"--check", "p1.ppf", "--image=disc.bin"});
    EXPECT_EQ(said(one).substr(0, said(one).find("Records:")),
              "Patch p1.ppf: PPF 1.0\n"
              "  description: \"one\"\n"
              "  file_id.diz: none\n"
              "  image size: not carried by PPF 1.0\n"
              "  check block: none\n");
    // The image is given here as -idisc.bin and above as --image=disc.bin, so both joined
    // spellings are covered next to the -i with a space used elsewhere.
    const run_result three = tool(dir, {"--check", "p3.ppf", "-idisc.bin"});
    EXPECT_EQ(said(three).substr(0, said(three).find("Records:")),
              "Patch p3.ppf: PPF 3.0\n"
              "  description: \"three\"\n"
              "  image type: BIN, undo data: yes\n"
              "  file_id.diz: 15 bytes of text\n"
              "    | line 1\n"
              "    | line 2\n"
              "    | \\x1B\n"
              "  image size: not carried by PPF 3.0\n"
              "  check block: none\n");
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
}

}  // namespace
