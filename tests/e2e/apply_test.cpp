// Applying and undoing patches: discgraft's own and hand-made
// ones of every version, on a genisoimage disc wrapped into raw sectors,
// each result compared with the tests' own applier.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/sector.h"
#include "e2e/disc_images.h"
#include "e2e/fixtures.h"
#include "e2e/patch_cases.h"

namespace {

using namespace patch_cases;

// One row of the table: how to build the patch, and what --apply, --check and --undo must each do
// with it. The rows below fill the fields by position, so a new field or a changed order touches
// each of them.
struct patch_case {
    const char* name;
    std::string (*make)(const scratch_dir& dir, const disc& d);
    // Compared with the whole message, leading newline included. It may hold {size}, which the
    // test swaps for the image's size, since that is known only once the disc has been built.
    std::string refusal;  // what --apply says when it refuses the patch; "" when it applies
    // Read only for a patch that applies: the test returns before the undo runs when refusal is
    // set, so a refused patch leaves this at false whatever data it carries.
    bool undoes;          // carries undo data
    // Searched for with a newline put before it, so it has to match from the first character of a
    // line, indentation included, but may stop before the line's end.
    std::string line;     // the start of a line --check prints for it
    int check_status;
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter. The
// suites here give no name generator, so their tests are numbered and this is what puts a case's
// name beside the number.
void PrintTo(const patch_case& c, std::ostream* os) { *os << c.name; }

// The fixture adds nothing of its own. It only carries the parameter, and each test builds a
// scratch directory and disc afresh so that no case sees another's files.
class PatchTable : public testing::TestWithParam<patch_case> {};

// Each patch applied with -O and in place, checked, and undone where it
// carries undo data; the image itself is only read unless in place.
TEST_P(PatchTable, AppliesChecksAndUndoesAsTheTestApplierDoes) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const patch_case& c = GetParam();
    scratch_dir dir;
    const disc d = make_disc(dir);
    const std::string patch = c.make(dir, d);
    dir.write("p.ppf", patch);
    // OUT exists before the run, so one file serves both outcomes: a patch that applies has to
    // replace these bytes, and a refused one has to leave them alone.
    dir.write("out.bin", OLD_IMAGE);
    dir.write("inplace.bin", d.raw);

    // Both ways of applying run before anything is checked, on separate copies of the same image:
    // disc.bin as the input that must not change, inplace.bin as the one that may.
    const run_result applied = tool(dir, {"--apply", "p.ppf", "disc.bin", "-O", "out.bin"});
    const run_result in_place = tool(dir, {"--apply", "p.ppf", "inplace.bin", "--in-place"});
    EXPECT_EQ(dir.read("disc.bin"), d.raw) << "the image is only read";
    if (!c.refusal.empty()) {
        std::string refusal = c.refusal;
        // The placeholder is six characters long, which is the 6 in the replace below. Only the
        // first one is filled in, so a refusal in this table can name the size once.
        const std::size_t size = refusal.find("{size}");
        if (size != std::string::npos) refusal.replace(size, 6, std::to_string(d.raw.size()));
        EXPECT_EQ(applied.exit_code, 1);
        EXPECT_EQ(said(applied), refusal);
        EXPECT_EQ(dir.read("out.bin"), OLD_IMAGE);
        EXPECT_EQ(in_place.exit_code, 1);
        EXPECT_EQ(dir.read("inplace.bin"), d.raw) << "nothing is written unless every check passes";
    } else {
        // The expected image comes from the tests' own applier working on a copy in memory. The
        // tool's result is therefore compared with a second reading of the same patch and not with
        // bytes kept in the test.
        std::string expected = d.raw;
        std::string error;
        ASSERT_TRUE(apply_ppf(parsed(patch), expected, true, error)) << error;
        EXPECT_EQ(applied.exit_code, 0) << applied.out;
        EXPECT_EQ(dir.read("out.bin"), expected);
        EXPECT_EQ(in_place.exit_code, 0) << in_place.out;
        EXPECT_EQ(dir.read("inplace.bin"), expected);
    }

    // Runs for refused patches too: --check has to describe a damaged patch that --apply won't
    // touch. It reads disc.bin, which is still the unpatched image.
    const run_result checked = tool(dir, {"--check", "p.ppf", "-i", "disc.bin"});
    EXPECT_EQ(checked.exit_code, c.check_status) << checked.out;
    EXPECT_NE(checked.out.find("\n" + c.line), std::string::npos) << checked.out;

    // After a refusal out.bin holds OLD_IMAGE and inplace.bin the original, so there is nothing to
    // undo.
    if (!c.refusal.empty()) return;
    const run_result undone = tool(dir, {"--undo", "p.ppf", "out.bin", "-O", "back.bin"});
    const run_result undone_in_place = tool(dir, {"--undo", "p.ppf", "inplace.bin", "--in-place"});
    if (c.undoes) {
        // Starts from the patched image and is taken back by the tests' own undo. Comparing that
        // with d.raw first shows that the patch's undo data is right, so a failure further down
        // points at the tool.
        std::string expected = dir.read("out.bin");
        std::string error;
        ASSERT_TRUE(undo_ppf(parsed(patch), expected, error)) << error;
        EXPECT_EQ(expected, d.raw) << "the test's own undo";
        EXPECT_EQ(undone.exit_code, 0) << said(undone);
        EXPECT_EQ(dir.read("back.bin"), d.raw);
        EXPECT_EQ(undone_in_place.exit_code, 0) << said(undone_in_place);
        EXPECT_EQ(dir.read("inplace.bin"), d.raw);
    } else {
        // A patch without undo data is turned away with this message, and back.bin must not even
        // be created, not only be left empty.
        EXPECT_EQ(undone.exit_code, 1);
        EXPECT_EQ(said(undone), "\nPatch p.ppf carries no undo data!\n");
        EXPECT_FALSE(dir.exists("back.bin"));
    }
}

std::string with_image_type(std::string p, char type) {
    p[56] = type;
    return p;
}

// The rebuilt sector's records, last first.
std::vector<rec> reversed(std::vector<rec> records) {
    // The sectors' bytes end up the same whatever the order, as long as the records don't overlap.
    // Only the order in the patch changes, which the writing and undoing code must cope with.
    std::reverse(records.begin(), records.end());
    return records;
}

// Records that each cover part of the one before, their codes made anew by
// the last: applied in order they give the rebuilt sector.
std::vector<rec> overlapping_records(const disc& d) {
    std::vector<rec> records = rebuilt_sector_records(d);
    std::vector<rec> out;
    for (const rec& r : records) {
        // A junk record of the same offset and length goes before each true one. The true one then
        // overwrites all of it, and the undo has to treat the junk as bytes that are no longer in
        // the image.
        out.push_back({r.offset, std::string(r.data.size(), 'o')});
        out.push_back(r);
    }
    // A further junk record starts 10 bytes into the first and goes second: two records A and B
    // give oA, p, A, oB, B. Its 200 bytes must lie within what the later true records cover, or
    // they would stay in the image. The size test leaves a patch of a single true record without
    // it.
    if (out.size() > 2) out.insert(out.begin() + 1, {out[0].offset + 10, std::string(200, 'p')});
    return out;
}

// Gives 0xFFFFFFFFFFFFFFFD. A 4-byte record there has its end at 2^64 + 1, which wraps to 1 in 64
// bits, so a bounds check that merely adds offset and length would take it for a record at the
// start of the image.
std::uint64_t near_2_64() { return ~std::uint64_t{0} - 2; }

// Each row gives name, maker, refusal, undoes, line and status in that order. The makers capture
// nothing, which is what lets a lambda become the plain function pointer. The expected status is 0
// for a sound patch and 2 where --check only warns about appliers; the rows with 1 are damaged or
// write bytes without making the sector's codes anew.
INSTANTIATE_TEST_SUITE_P(
    Patches, PatchTable,
    testing::Values(
        patch_case{"OwnImageAware", [](const scratch_dir& dir, const disc&) { return own_patch(dir, {}); },
                   "", false, "  /DATA/TEXT.BIN;1: 2 sectors", 0},
        patch_case{
            "OwnWithTrailer",
            [](const scratch_dir& dir, const disc&) {
                // The file has to be there while own_patch() runs, because the trailer's text is
                // taken from it. It is removed once the patch is in memory, so the runs that
                // follow find no such file in their directory.
                dir.write("file_id.diz", "A translation\r\nby us\r\n");
                const std::string p = own_patch(dir, {});
                std::filesystem::remove(dir.file("file_id.diz"));
                return p;
            },
            "", false,
            "  a PPF 2.0 file_id.diz trailer: PCSX-Redux reads it as records (ignores them, writes the text "
            "into the image, or crashes); RomPatcher.js shows the text as empty",
            2},
        patch_case{"OwnPpf3", [](const scratch_dir& dir, const disc&) { return own_patch(dir, {"--ppf3"}); },
                   "", true, "  image type: BIN, undo data: yes", 0},
        patch_case{
            "HandMadePpf1",
            [](const scratch_dir&, const disc& d) {
                // Two plain writes that leave the sectors' codes as they were: the patch applies,
                // but --check gives 1. Ppf1Sound below uses the same format with rebuilt codes and
                // gets 2.
                return ppf1({{data_offset(d, "/Z.BIN;1", 10), "ten"}, {data_offset(d, "/A.BIN;1", 0), "A"}});
            },
            "", false, "  /Z.BIN;1: 1 sector", 1},
        patch_case{"Ppf1Sound",
                   [](const scratch_dir&, const disc& d) { return ppf1(rebuilt_sector_records(d)); }, "",
                   false, "  PPF 1.0: pop-fe can't read it", 2},
        patch_case{"Ppf3BlockAndUndo",
                   [](const scratch_dir&, const disc& d) {
                       // The two flags are the check block and the undo data, in that order. This
                       // row and the three after it go through the four combinations.
                       return ppf3(d.raw, true, true, rebuilt_sector_records(d));
                   },
                   "", true, "  EDC/ECC valid in the 1 changed sector", 0},
        patch_case{"Ppf3BlockWithoutUndo",
                   [](const scratch_dir&, const disc& d) {
                       return ppf3(d.raw, true, false, rebuilt_sector_records(d));
                   },
                   "", false, "Sound; no warnings for appliers.", 0},
        patch_case{"Ppf3UndoWithoutBlock",
                   [](const scratch_dir&, const disc& d) {
                       return ppf3(d.raw, false, true, rebuilt_sector_records(d));
                   },
                   "", true, "  check block: none", 0},
        patch_case{"Ppf3WithoutBlockOrUndo",
                   [](const scratch_dir&, const disc& d) {
                       return ppf3(d.raw, false, false, {{data_offset(d, "/Z.BIN;1", 4000), "plain"}});
                   },
                   "", false, "  check block: none", 1},
        patch_case{"GiImageWithUndo",
                   [](const scratch_dir&, const disc& d) {
                       // Changing the type byte alone is enough here, as the patch has no check
                       // block whose place would depend on the type.
                       return with_image_type(ppf3(d.raw, false, true, rebuilt_sector_records(d)), 1);
                   },
                   "", true, "  image type: GI, undo data: yes", 2},
        // A GI image's check block lies at 0x80A0.
        patch_case{"GiImageWithBlockAndUndo",
                   [](const scratch_dir&, const disc& d) {
                       // The block fills bytes 60 to 1083 of the patch. ppf3() is given no image
                       // type, so once the type says GI the block is replaced by the 1024 image
                       // bytes that --check compares for that type.
                       std::string p = with_image_type(ppf3(d.raw, true, true, rebuilt_sector_records(d)), 1);
                       return p.replace(60, 1024, d.raw.substr(0x80A0, 1024));
                   },
                   "", true, "  check block: matches the 1024 bytes at 0x80A0 of disc.bin", 2},
        patch_case{"Above4GiB",
                   [](const scratch_dir&, const disc& d) {
                       // The offset is 0x100000018 and the data 3 bytes long, so the last byte
                       // written is 0x10000001A, the offset the refusal names. A 32-bit offset
                       // would come out as 24 and fall inside the image. The record is the first
                       // after the 60-byte header and the 1024-byte block, hence byte 1084.
                       return ppf3(d.raw, true, false, {{(std::uint64_t{1} << 32) + 24, "far"}});
                   },
                   "\nThe record at byte 1084 of the patch writes up to offset 0x10000001A, past the end of "
                   "disc.bin ({size} bytes)!\n",
                   false, "  1 record at offsets of 4 GiB or more", 1},
        patch_case{
            "Near2To64",
            [](const scratch_dir&, const disc& d) {
                // The good record comes first and takes 8 bytes of offset, 1 of length and 6 of
                // data, so the damaged one starts at 1084 + 15 = 1099. The test also expects that
                // "before" isn't written: one bad record refuses the whole patch.
                return ppf3(d.raw, true, false,
                            {{data_offset(d, "/Z.BIN;1", 0), "before"}, {near_2_64(), "wrap"}});
            },
            "\nPatch p.ppf is damaged: its record at byte 1099 (offset 0xFFFFFFFFFFFFFFFD) would end past "
            "the largest file offset, 2^63 - 1!\n",
            false,
            "  damaged: 1 record would end past the largest file offset (2^63 - 1), the first at byte "
            "1099 of the patch (offset 0xFFFFFFFFFFFFFFFD); never written",
            1},
        // --check reads on past a damaged record: the file after it changes.
        patch_case{
            "DamagedThenAFile",
            [](const scratch_dir&, const disc& d) {
                // The same two kinds of record the other way round, so the damaged one is at byte
                // 1084 and a reader that gave up there would never list Z.BIN.
                return ppf3(d.raw, true, false,
                            {{near_2_64(), "wrap"}, {data_offset(d, "/Z.BIN;1", 0), "after"}});
            },
            "\nPatch p.ppf is damaged: its record at byte 1084 (offset 0xFFFFFFFFFFFFFFFD) would end past "
            "the largest file offset, 2^63 - 1!\n",
            false, "  /Z.BIN;1: 1 sector", 1},
        patch_case{"OutOfOrderUndo",
                   [](const scratch_dir&, const disc& d) {
                       // Undo data sits beside each record, so putting the records in falling
                       // order must not change what --undo restores or what --check says of the
                       // sector.
                       return ppf3(d.raw, true, true, reversed(rebuilt_sector_records(d)));
                   },
                   "", true, "  EDC/ECC valid in the 1 changed sector", 0},
        patch_case{
            "OverlappingUndo",
            [](const scratch_dir&, const disc& d) { return ppf3(d.raw, true, true, overlapping_records(d)); },
            "", true, "  EDC/ECC valid in the 1 changed sector", 0},
        patch_case{"Empty", [](const scratch_dir&, const disc& d) { return ppf2(d.raw, size_of(d), {}); }, "",
                   false,
                   "  a PPF 2.0 patch with no records: the reference applier loops 2^32 times; DuckStation "
                   "refuses the patch (\"Failed "
                   "to apply ppf patch\")",
                   2},
        // The last 12 bytes of Z.BIN's first sector and the sync of its second.
        patch_case{"AcrossASectorEnd",
                   [](const scratch_dir&, const disc& d) {
                       // 2340 + 12 is 2352, so the 24 bytes taken from here lie half in each
                       // sector. All but the first are written back as they were: one flipped byte
                       // is enough to make the image differ, and the sync of the next sector stays
                       // right.
                       const std::size_t at = static_cast<std::size_t>(lba_of(d, "/Z.BIN;1")) * 2352 + 2340;
                       std::string bytes = d.raw.substr(at, 24);
                       bytes[0] = static_cast<char>(~bytes[0]);
                       return ppf2(d.raw, size_of(d), {{at, bytes}});
                   },
                   "", false, "  1 record across a 2352-byte sector end, the first at byte 1084 of the patch",
                   1},
        patch_case{"Truncated",
                   [](const scratch_dir&, const disc& d) {
                       // The whole record takes 4 + 1 + 2 bytes, so the cut one starts at 1084 + 7
                       // = 1091. It promises 0x40 = 64 bytes and has 3. The literal is split after
                       // \x40 because the c of "cut" is a hex digit and would be read as part of
                       // the escape.
                       return ppf2(d.raw, size_of(d), {{data_offset(d, "/Z.BIN;1", 0), "ok"}}) +
                              le(data_offset(d, "/Z.BIN;1", 100), 4) +
                              "\x40"
                              "cut";
                   },
                   "\nPatch p.ppf is cut short: its record at byte 1091 ends past its records' end!\n", false,
                   "  cut short: the record at byte 1091 ends past the records' end", 1},
        patch_case{
            "DamagedTrailer",
            [](const scratch_dir&, const disc& d) {
                // The text is 6 bytes with its closing NUL, which the s suffix keeps. The 4 is the
                // width of the length field at the very end of a PPF 2.0 trailer.
                std::string p =
                    ppf2(d.raw, size_of(d), {{data_offset(d, "/Z.BIN;1", 0), "ok"}}) + trailer("notes\0"s, 4);
                // The low byte of the little-endian length field. With 9 in place of the text's
                // length, counting back from the end marker misses the begin marker, while the
                // markers themselves stay whole.
                p[p.size() - 4] = 9;
                return p;
            },
            "\nPatch p.ppf: its file_id.diz trailer is damaged: its length field reads 9, which puts no "
            "begin marker before its text!\n",
            false,
            "  file_id.diz: damaged: its length field reads 9, which puts no begin marker before its text",
            1}));

// The same files put in with --ppf3 and without: the same image, and the
// undo gives back the original, on Mode 2 and Mode 1 discs.
TEST(Ppf3, AppliesAsThePpf2PatchAndUndoes) {
    NEED_TOOLS("genisoimage", "isoinfo");
    for (const bool mode1 : {false, true}) {
        scratch_dir dir;
        const std::string raw = raw_image_of(make_iso(dir, DISC_FILES), mode1);
        dir.write("disc.bin", raw);
        // New contents for two files, one below a sector's size and one over several: 6000 bytes
        // need three sectors of 2048.
        dir.write("a", counting_bytes(100, 7));
        dir.write("t", counting_bytes(6000, 8));
        for (const std::string patch : {"p3.ppf", "p2.ppf"}) {
            std::vector<std::string> args = {"-r", "/A.BIN=a", "-r", "/DATA/TEXT.BIN=t", patch};
            // The two patches are made by the same arguments but for this option, so a difference
            // between the resulting images can only come from the format.
            if (patch == "p3.ppf") args.insert(args.begin(), "--ppf3");
            const run_result r = graft(dir, args);
            ASSERT_EQ(r.exit_code, 0) << r.out;
            ASSERT_EQ(tool(dir, {"--apply", patch, "disc.bin", "-O", patch + ".bin"}).exit_code, 0);
        }
        EXPECT_EQ(dir.read("p3.ppf.bin"), dir.read("p2.ppf.bin"));
        // Without this the comparison above would also pass if neither patch changed anything.
        EXPECT_NE(dir.read("p3.ppf.bin"), raw);
        ASSERT_EQ(tool(dir, {"--undo", "p3.ppf", "p3.ppf.bin", "-O", "back.bin"}).exit_code, 0);
        EXPECT_EQ(dir.read("back.bin"), raw) << (mode1 ? "Mode 1" : "Mode 2");
    }
}

// The PPF 3.0 layout byte for byte: header, 8-byte offsets, the old bytes
// after the new, and the trailer's 2-byte length.
TEST(Ppf3, WritesItsOwnLayout) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    dir.write("file_id.diz", "diz");
    const std::string p = own_patch(dir, {"--ppf3"});
    // After the description come image type 0 (BIN), check block 1, undo data 1 and a zero byte.
    // The s suffix is needed, as the literal begins with a NUL and would otherwise be empty.
    EXPECT_EQ(p.substr(0, 60), "PPF30\x02"s + description("graft") + "\x00\x01\x01\x00"s);
    EXPECT_EQ(p.substr(60, 1024), d.raw.substr(0x9320, 1024));
    // 18 bytes of begin marker, 4 of text with its NUL, 16 of end marker and 2 of length make 40.
    // The PPF 2.0 trailers in the table above are built with a 4-byte length instead.
    EXPECT_EQ(p.substr(p.size() - 40), trailer("diz\0"s, 2));
    // The head of the first record: 8 bytes of offset, read as two little-endian halves, and 1
    // byte of length. The length goes through unsigned char because a plain char may be signed,
    // and 200 would then turn into a huge size.
    const std::string first = p.substr(1084, 9);
    const std::uint64_t offset = read_le32(first, 0) | std::uint64_t{read_le32(first, 4)} << 32;
    const std::size_t len = static_cast<unsigned char>(first[8]);
    std::string after = d.raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(p), after, true, error)) << error;
    // New bytes first, old bytes right after them, both len long. With a length of 5 the new ones
    // are at 1093 to 1097 and the old ones at 1098 to 1102.
    EXPECT_EQ(p.substr(1084 + 9, len), after.substr(offset, len));
    EXPECT_EQ(p.substr(1084 + 9 + len, len), d.raw.substr(offset, len));
}

// A --ppf3 patch whose file grows past the volume space size changes the
// size field inside its own check block: the summary tells that ApplyPPF 3
// can't undo it, --check warns the same, and --undo gives the original.
TEST(Ppf3, ThatChangesItsCheckBlockSaysWhoCanUndoIt) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    // Forty empty sectors after the volume give the file room to grow past the volume's end
    // without running past the end of the image.
    const std::string iso = make_iso(dir, DISC_FILES) + std::string(40 * 2048, '\0');
    const iso_listing listing = isoinfo_files(dir.file("disc.iso"));
    std::string last;
    long last_lba = -1;
    // Looks for the file that starts furthest back on the disc. Nothing else starts behind it, so
    // it can be made longer where it lies.
    for (const auto& [path, where] : listing.files) {
        if (where.first > last_lba) {
            last = path;
            last_lba = where.first;
        }
    }
    const std::string raw = raw_image_of(iso);
    dir.write("disc.bin", raw);
    // The volume space size, in sectors, from the primary volume descriptor in sector 16. In the
    // raw Mode 2 image this field is at 16 * 2352 + 24 + 80 = 0x9368, inside the check block's
    // 0x9320 to 0x971F, which is why changing it touches the block.
    const auto volume_end = static_cast<long>(read_le32(iso, 16 * 2048 + 80));
    // Long enough to end five sectors past the volume. With the file at sector 30 and a volume of
    // 180 sectors it is 155 sectors long and ends at 185, so the size field has to grow.
    dir.write("new", counting_bytes(static_cast<std::size_t>(volume_end - last_lba + 5) * 2048, 4));
    for (const bool ppf3 : {true, false}) {
        // The listing's names end in the version ";1", and the option is given the name without
        // it.
        std::vector<std::string> args = {"-r", last.substr(0, last.size() - 2) + "=new", "p.ppf"};
        if (ppf3) args.insert(args.begin(), "--ppf3");
        std::filesystem::remove(dir.file("p.ppf"));
        const run_result made = graft(dir, args);
        ASSERT_EQ(made.exit_code, 0) << made.out;
        const std::string notice =
            "\nThe records change bytes of the patch's own check block (0x9320-0x971F), which stays on, as "
            "it "
            "guards against the wrong image: ApplyPPF 3 can't undo this patch; discgraft --undo can.\n";
        // Has to hold in both directions: the notice appears with --ppf3 and must be absent from
        // the PPF 2.0 run, which changes the same bytes but has no undo to lose.
        EXPECT_EQ(made.out.find(notice) != std::string::npos, ppf3) << made.out;
        if (!ppf3) continue;
        EXPECT_EQ(dir.read("p.ppf")[57], '\x01') << "the block check stays on";
        const run_result checked = tool(dir, {"--check", "p.ppf", "-i", "disc.bin"});
        EXPECT_EQ(checked.exit_code, 2) << checked.out;
        EXPECT_NE(checked.out.find("changing the patch's own check block"), std::string::npos) << checked.out;
        // The disc is small: the file also lies in its last 150 sectors.
        EXPECT_NE(checked.out.find("\nSound; 2 warnings for appliers.\n"), std::string::npos) << checked.out;
        ASSERT_EQ(tool(dir, {"--apply", "p.ppf", "disc.bin", "-O", "out.bin"}).exit_code, 0);
        const run_result undone = tool(dir, {"--undo", "p.ppf", "out.bin", "-O", "back.bin"});
        EXPECT_EQ(undone.exit_code, 0) << said(undone);
        // Compared inside EXPECT_TRUE so that a failure doesn't print two whole disc images.
        EXPECT_TRUE(dir.read("back.bin") == raw);
    }
}

// The run is refused for its options alone, so a 3-byte source and no disc will do. Undo data
// consists of the image's old bytes, which can't be had without the image.
TEST(Ppf3, NeedsTheImage) {
    scratch_dir dir;
    dir.write("src.bin", "abc");
    const run_result r = run_detached({"--ppf3", "-d", "d", "-o", "0", "src.bin", "out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\nOption --ppf3 needs -i IMAGE!\n");
    EXPECT_FALSE(dir.exists("out.ppf"));
}

// What the header offers is held against the image first; --force applies
// anyway, saying what it overrode.
struct mismatch_case {
    // One patch whose header or records don't fit the image. There is no flag for the outcome:
    // each case must be refused without --force and applied with it.
    const char* name;
    std::string (*make)(const disc& d);
    std::string message;  // see filled()
};

void PrintTo(const mismatch_case& c, std::ostream* os) { *os << c.name; }

class Mismatch : public testing::TestWithParam<mismatch_case> {};

// The message with {size} and {last} (the image's size, and the hex offset
// of the byte after its last one but one) filled in.
std::string filled(std::string text, std::size_t size) {
    char last[32];
    // size + 1 is the last byte written by a 4-byte record that starts 2 bytes before the end.
    // With an image of 1000 bytes the record covers 998 to 1001, and the text reads 0x3E9.
    std::snprintf(last, sizeof last, "0x%zX", size + 1);
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{size}", std::to_string(size)},
                                      std::pair<std::string, std::string>{"{last}", last}}) {
        // Goes on until the name is gone, since a message may hold it more than once. This ends
        // because neither value contains a placeholder.
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    }
    return text;
}

TEST_P(Mismatch, IsRefusedWithWhatDiffersAndForcedOnlyWithForce) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const std::string patch = GetParam().make(d);
    dir.write("p.ppf", patch);
    dir.write("inplace.bin", d.raw);
    const std::string message = filled(GetParam().message, d.raw.size());

    const run_result refused = tool(dir, {"--apply", "p.ppf", "disc.bin", "-O", "out.bin"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(said(refused), message);
    // This time there was no OUT before the run, so the refusal must not have created one. The
    // forced run below then writes to the same name.
    EXPECT_FALSE(dir.exists("out.bin"));
    EXPECT_EQ(tool(dir, {"--apply", "p.ppf", "inplace.bin", "--in-place"}).exit_code, 1);
    EXPECT_EQ(dir.read("inplace.bin"), d.raw);

    const run_result forced = tool(dir, {"--apply", "p.ppf", "disc.bin", "-O", "out.bin", "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.out;
    // The forced run repeats the refusal's text behind "--force: ". The message's own leading
    // newline is dropped for that, and rfind with position 0 asks only that the output starts so,
    // as the report of the applied patch may follow.
    EXPECT_EQ(said(forced).rfind("\n--force: " + message.substr(1), 0), 0u) << forced.out;
    std::string expected = d.raw;
    std::string error;
    // The last argument is passed only here, for the forced run: the tests' applier must also
    // accept a record past the end and grow its copy, or RecordPastTheEnd would have nothing to be
    // compared with.
    ASSERT_TRUE(apply_ppf(parsed(patch), expected, false, error, true)) << error;
    EXPECT_EQ(dir.read("out.bin"), expected);
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Mismatch,
    testing::Values(
        mismatch_case{"Ppf2Size",
                      [](const disc& d) {
                          // The size field claims a single sector while the check block is the
                          // image's own, so only the size differs.
                          return ppf2(d.raw, 2352, {{data_offset(d, "/Z.BIN;1", 0), "z"}});
                      },
                      "\nThe patch is for an image of 2352 bytes; disc.bin has {size} bytes!\n"},
        mismatch_case{
            "Ppf2CheckBlock",
            [](const disc& d) {
                std::string p = ppf2(d.raw, size_of(d), {{data_offset(d, "/Z.BIN;1", 0), "z"}});
                // The block starts at byte 60 of the patch, so this is byte 700 of the block, the
                // number the message gives. Inverting the byte makes it differ whatever the disc
                // holds there.
                p[60 + 700] = static_cast<char>(~p[60 + 700]);
                return p;
            },
            "\nThe patch's check block differs from the 1024 bytes at 0x9320 of disc.bin, first at byte "
            "700 of the block!\n"},
        mismatch_case{
            "Ppf3CheckBlock",
            [](const disc& d) {
                std::string p = ppf3(d.raw, true, false, {{data_offset(d, "/Z.BIN;1", 0), "z"}});
                // The first byte of the block, to show that the count in the message starts at 0.
                p[60] = static_cast<char>(~p[60]);
                return p;
            },
            "\nThe patch's check block differs from the 1024 bytes at 0x9320 of disc.bin, first at byte 0 "
            "of the block!\n"},
        // Forced, the image grows to hold the record, as most appliers grow it.
        mismatch_case{
            "RecordPastTheEnd",
            [](const disc& d) {
                // Two bytes fall inside the image and two beyond it. Size field and check block
                // both match, so the record itself is the only ground for the refusal.
                return ppf2(d.raw, size_of(d), {{d.raw.size() - 2, "grow"}});
            },
            "\nThe record at byte 1084 of the patch writes up to offset {last}, past the end of disc.bin "
            "({size} bytes)!\n"}));

// A size field of 1, from a patch made without the image, is no mismatch.
TEST(Apply, ASizeFieldOfOneIsNotHeldAgainstTheImage) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const std::string patch = ppf2(d.raw, 1, {{data_offset(d, "/A.BIN;1", 5), "five"}});
    dir.write("p.ppf", patch);
    // The joined spellings --apply=FILE and -OFILE are used here, where the other runs give option
    // and value as separate arguments.
    const run_result r = tool(dir, {"--apply=p.ppf", "disc.bin", "-Oout.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out,
              BANNER + "Applied PPF 2.0 patch p.ppf to disc.bin: 1 record, 4 bytes written, into out.bin\n");
    std::string expected = d.raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(patch), expected, true, error)) << error;
    EXPECT_EQ(dir.read("out.bin"), expected);
}

// Records in any order, overlapping ones included, are written in patch
// order: the last one to touch a byte decides it.
TEST(Apply, RecordsOutOfOrderAreWrittenInPatchOrder) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const std::uint64_t z = data_offset(d, "/Z.BIN;1", 0);
    // Applied in this order, the byte at z stays f, z + 1 to z + 255 all become w and wipe out the
    // rest of "first" and "OVER", and z + 3000 reads "laxx". Sorting by offset would let "OVER"
    // win over the w's. 255 is the most that the one-byte length can say.
    const std::string patch = ppf1({{z + 3000, "late"},
                                    {z, "first"},
                                    {z + 2, "OVER"},
                                    {z + 3002, "xx"},
                                    {z + 1, std::string(255, 'w')}});
    dir.write("p.ppf", patch);
    ASSERT_EQ(tool(dir, {"--apply", "p.ppf", "disc.bin", "-O", "out.bin"}).exit_code, 0);
    std::string expected = d.raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(patch), expected, false, error)) << error;
    EXPECT_EQ(dir.read("out.bin"), expected);
    const run_result undo = tool(dir, {"--undo", "p.ppf", "out.bin", "-O", "back.bin"});
    EXPECT_EQ(said(undo), "\nPatch p.ppf carries no undo data!\n");
}

// One --undo run that must be refused, with the image it is tried on and the message it gives.
struct undo_case {
    const char* name;
    std::string (*make)(const disc& d);
    bool on_patched;  // undone on the patched image, else on the original
    // May hold OFFSET or OFFSET2, which stand for the start of Z.BIN's data and the byte 2 further
    // on. Both depend on where the disc's files were placed.
    std::string message;
};

void PrintTo(const undo_case& c, std::ostream* os) { *os << c.name; }

class UndoRefusal : public testing::TestWithParam<undo_case> {};

TEST_P(UndoRefusal, WritesNothing) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const std::string patch = GetParam().make(d);
    dir.write("p.ppf", patch);
    std::string image = d.raw;
    std::string error;
    // A case on the patched image shows that the refusal isn't about the image's contents; the
    // others are tried on an image that was never patched.
    if (GetParam().on_patched) {
        ASSERT_TRUE(apply_ppf(parsed(patch), image, false, error)) << error;
    }
    dir.write("image.bin", image);
    const run_result r = tool(dir, {"--undo", "p.ppf", "image.bin", "-O", "back.bin"});
    EXPECT_EQ(r.exit_code, 1);
    std::string message = GetParam().message;
    // OFFSET2 has to come first: OFFSET is also found inside it, and replacing that part would
    // leave a stray 2 behind the number.
    for (const auto& [name, plus] : {std::pair<std::string, int>{"OFFSET2", 2}, {"OFFSET", 0}}) {
        const std::size_t at = message.find(name);
        if (at == std::string::npos) continue;
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llX",
                      static_cast<unsigned long long>(data_offset(d, "/Z.BIN;1", 0) + plus));
        message.replace(at, name.size(), hex);
    }
    EXPECT_EQ(said(r), message);
    EXPECT_FALSE(dir.exists("back.bin"));
    EXPECT_EQ(tool(dir, {"--undo", "p.ppf", "image.bin", "--in-place"}).exit_code, 1);
    EXPECT_EQ(dir.read("image.bin"), image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoRefusal,
    testing::Values(
        undo_case{
            "NotPatched",
            [](const disc& d) {
                // The original disc doesn't hold "new" at this place, so writing the old bytes
                // back would be a guess about an image that this patch didn't make.
                return ppf3(d.raw, true, true, {{data_offset(d, "/Z.BIN;1", 0), "new"}});
            },
            false,
            "\nImage image.bin doesn't hold the patched bytes: the record at byte 1084 of the patch (offset "
            "OFFSET) differs!\n"},
        // Of records that overwrite each other, each byte is held against
        // the last one to write it; the first record that differs is named.
        undo_case{
            "OverlappingNotPatched",
            [](const disc& d) {
                const std::uint64_t z = data_offset(d, "/Z.BIN;1", 0);
                // The first record covers z + 2 to z + 5 and the second z to z + 2, so byte z + 2
                // belongs to the second and the first is held only against z + 3 to z + 5. Without
                // a check block the records start right after the 60-byte header, hence byte 60 in
                // the message.
                return ppf3(d.raw, false, true, {{z + 2, "bbbb"}, {z, "aaa"}});
            },
            false,
            "\nImage image.bin doesn't hold the patched bytes: the record at byte 60 of the patch (offset "
            "OFFSET2) differs, in bytes no later record overwrites (the patch's records overwrite each "
            "other)!\n"},
        undo_case{"Ppf2",
                  [](const disc& d) {
                      // Undone on an image that does hold the patched bytes, so the missing undo
                      // data is the only thing left to refuse.
                      return ppf2(d.raw, size_of(d), {{data_offset(d, "/Z.BIN;1", 0), "n"}});
                  },
                  true, "\nPatch p.ppf carries no undo data!\n"}));

// An OUT that can't be written leaves the image, and any old OUT, as they
// were, with nothing beside them.
TEST(ApplyFailure, AnUnwritableOutIsRefusedBeforeAnythingIsWritten) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    // The directory is open to every user, so a denied OUT is due to the locked file or the
    // read-only directory and not to the scratch directory itself. File modes don't hold root
    // back, which is why the runs go through unprivileged().
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.write("p.ppf", ppf2(d.raw, size_of(d), {{z_start(d), "new"}}));
    dir.write("locked.bin", OLD_IMAGE);
    ASSERT_EQ(chmod(dir.file("locked.bin").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
    const auto before = std::filesystem::directory_iterator(dir.path());
    // Counted after all the test's files are in place. The same count at the end shows that no
    // half-written file was left beside the image, whatever its name would be.
    const std::size_t count = static_cast<std::size_t>(std::distance(before, {}));
    // Two different obstacles: an existing file without write permission in a writable directory,
    // and a new file in a directory that takes none.
    for (const std::string out : {"locked.bin", "ro/out.bin"}) {
        const run_result r =
            run_detached_command(unprivileged({"--apply", "p.ppf", "disc.bin", "-O", out}), "", dir.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(said(r), "\nCan't create file " + out + ": Permission denied!\n");
    }
    EXPECT_EQ(dir.read("locked.bin"), OLD_IMAGE);
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {})),
              count);
}

TEST(ApplyFailure, AFullDiskIsNeverASuccess) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const std::uint64_t z = z_start(d);
    // In order the image is built front to back, else copied whole first.
    dir.write("ordered.ppf", ppf2(d.raw, size_of(d), {{z, "a"}, {z + 100, "b"}}));
    // The same records in falling order, so that the second way of building the image meets the
    // full disk as well.
    dir.write("unordered.ppf", ppf2(d.raw, size_of(d), {{z + 100, "b"}, {z, "a"}}));
    for (const std::string patch : {"ordered.ppf", "unordered.ppf"}) {
        // Every write to /dev/full fails with ENOSPC, and opening it succeeds. The error therefore
        // comes in the middle of the work, where a write whose result isn't looked at would pass
        // for success.
        const run_result r = tool(dir, {"--apply", patch, "disc.bin", "-O", "/dev/full"});
        EXPECT_EQ(r.exit_code, 1) << patch;
        EXPECT_EQ(said(r), "\nCan't write file /dev/full: No space left on device!\n") << patch;
    }
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
}

// Ctrl-C while OUT is being written: the unfinished OUT is removed, the
// old one and the image stay as they were, and the run dies of SIGINT.
TEST(ApplyInterrupted, CtrlCLeavesTheImageAndTheOldOut) {
    scratch_dir dir;
    // Records in falling order are written one by one after a whole copy:
    // enough of them take a good part of a second, and the key comes then.
    const std::string image = counting_bytes(std::size_t{32} << 20, 5);
    dir.write("big.bin", image);
    // A PPF 2.0 header written out by hand: magic and method, description, image size and check
    // block, 1084 bytes in all.
    std::string patch = "PPF20\x01"s + description("big") + le(image.size(), 4) + image.substr(0x9320, 1024);
    // Each record is a 4-byte offset, the length 1 and the byte x. The last one is at 33554432 -
    // 100 - 299999 * 100 = 3554432, so the offsets never fall below zero; more or wider-spaced
    // records would need a larger image.
    for (std::size_t k = 0; k < 300000; ++k) patch += le(image.size() - 100 - k * 100, 4) + "\x01x";
    dir.write("p.ppf", patch);
    dir.write("out.bin", OLD_IMAGE);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch must be in place before the tool starts, or the file could be created before
    // anyone is looking. Waiting for that event puts the key press after the start of the writing
    // without relying on a fixed delay.
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    pty_session s(tool_command({"--apply", "p.ppf", "big.bin", "-O", "out.bin"}), dir.path());
    // OUT is first written under a name of its own beside the old one, which is how the old
    // out.bin can survive until the new image is complete.
    const bool created = wait_for_creation(watch, "out.bin.discgraft-", 10000);
    close(watch);
    ASSERT_TRUE(created) << s.output();
    // The session has a terminal of its own, and it is the terminal that turns this byte into
    // SIGINT, as it does for a real Ctrl-C.
    s.send("\x03");
    const run_result r = s.finish();
    // The run has to end by the signal itself and not by an exit status, so that a calling shell
    // can tell it was interrupted.
    EXPECT_EQ(r.signal, SIGINT) << r.out;
    EXPECT_EQ(dir.read("out.bin"), OLD_IMAGE);
    EXPECT_TRUE(dir.read("big.bin") == image) << "the image is only read";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // The whole listing is compared, so a leftover under the temporary name shows up even though
    // its ending isn't known here.
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "out.bin", "p.ppf"}));
}

// A command line and the one message it must get. Exit status and banner are the same for all
// cases and are checked by the test.
struct tool_line_case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const tool_line_case& c, std::ostream* os) { *os << c.name; }

// A bad command line of these runs gets one message and status 1, before
// anything is opened.
class ToolCommandLine : public testing::TestWithParam<tool_line_case> {};

TEST_P(ToolCommandLine, IsRefusedWithItsMessage) {
    scratch_dir dir;
    // Only the 56 bytes of a PPF 1.0 header, without records. That is enough to be taken for a
    // patch, so the cases about the image or OUT get past it.
    dir.write("p.ppf", "PPF10\x00"s + description("x"));
    // Five bytes serve three purposes: an image to leave alone, a file that is no patch, and an
    // image that is no whole number of sectors.
    dir.write("d.bin", "image");
    const run_result r = tool(dir, GetParam().args);
    EXPECT_EQ(r.exit_code, 1);
    // Output and errors are checked apart: standard output holds the banner and nothing else, and
    // the message goes to standard error.
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, GetParam().message);
    // This matters most for OutIsTheImage, where d.bin is named as image and OUT at once.
    EXPECT_EQ(dir.read("d.bin"), "image");
    EXPECT_FALSE(dir.exists("o.bin"));
}

// A case has to be wrong in one way only, or the message would depend on which check comes first.
// The paths are relative to the scratch directory, and nope.ppf, nope.bin and e.bin are names the
// test doesn't create.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCommandLine,
    testing::Values(
        tool_line_case{
            "NoOutput", {"--apply", "p.ppf", "d.bin"}, "\nOption --apply needs -O OUT or --in-place!\n"},
        tool_line_case{"OutputAndInPlace",
                       {"--undo", "p.ppf", "d.bin", "-O", "o.bin", "--in-place"},
                       "\nOptions -O and --in-place can't be used together!\n"},
        tool_line_case{"NoImage",
                       {"--apply", "p.ppf", "-O", "o.bin"},
                       "\nThe image is missing! (discgraft --help shows the command lines)\n"},
        tool_line_case{"TwoImages",
                       {"--apply", "p.ppf", "d.bin", "e.bin", "-O", "o.bin"},
                       "\nToo many file names! (discgraft --help shows the command lines)\n"},
        tool_line_case{"NoPatch", {"-O", "o.bin", "--apply"}, "\nOption --apply needs a value!\n"},
        tool_line_case{"CheckNeedsTheImage", {"--check", "p.ppf"}, "\nOption --check needs -i IMAGE!\n"},
        tool_line_case{"CheckWritesNothing",
                       {"--check", "p.ppf", "-i", "d.bin", "-O", "o.bin"},
                       "\nOption -O doesn't go with --check!\n"},
        tool_line_case{"CheckForced",
                       {"--check=p.ppf", "-i", "d.bin", "--force"},
                       "\nOption --force doesn't go with --check!\n"},
        tool_line_case{"StrictIsForCheck",
                       {"--apply", "p.ppf", "d.bin", "-O", "o.bin", "--strict"},
                       "\nOption --strict doesn't go with --apply!\n"},
        tool_line_case{"ApplyTakesNoImageOption",
                       {"--apply", "p.ppf", "-i", "d.bin", "-O", "o.bin"},
                       "\nOption -i doesn't go with --apply!\n"},
        tool_line_case{"TwoRuns",
                       {"--apply", "p.ppf", "--check", "p.ppf", "d.bin", "-O", "o.bin"},
                       "\nOptions --apply and --check can't be used together!\n"},
        tool_line_case{"AMakingOption",
                       {"-d", "text", "--apply", "p.ppf", "d.bin", "-O", "o.bin"},
                       "\nOption -d doesn't go with --apply!\n"},
        tool_line_case{"UnknownOption",
                       {"--apply", "p.ppf", "d.bin", "-O", "o.bin", "--fast"},
                       "\nUnknown option --fast! (discgraft --help lists them)\n"},
        tool_line_case{"PatchMissing",
                       {"--apply", "nope.ppf", "d.bin", "-O", "o.bin"},
                       "\nCan't open patch nope.ppf: No such file or directory!\n"},
        tool_line_case{"NotAPatch",
                       {"--apply", "d.bin", "d.bin", "-O", "o.bin"},
                       "\nd.bin is no PPF 1.0, 2.0 or 3.0 patch!\n"},
        tool_line_case{"ImageMissing",
                       {"--apply", "p.ppf", "nope.bin", "-O", "o.bin"},
                       "\nCan't open image nope.bin: No such file or directory!\n"},
        tool_line_case{"OutIsTheImage",
                       {"--apply", "p.ppf", "d.bin", "-O", "d.bin"},
                       "\nCan't create file d.bin: it would overwrite an input file!\n"},
        tool_line_case{"OutIsThePatch",
                       {"--apply", "p.ppf", "d.bin", "-O", "p.ppf"},
                       "\nCan't create file p.ppf: it would overwrite an input file!\n"},
        tool_line_case{"CheckNeedsARawImage",
                       {"--check", "p.ppf", "-i", "d.bin"},
                       "\nImage d.bin is not a whole number of 2352-byte sectors!\n"}));

}  // namespace
