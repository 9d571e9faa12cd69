// The whole workflow on a real disc image: an ISO 9660 image made here is
// wrapped into raw Mode 2 Form 1 sectors, one file is replaced through a
// patch, and the image is turned back into an ISO to read the file out.
#include <cstdio>
#include <string>

#include "e2e/disc_images.h"
#include "e2e/fixtures.h"

namespace {

TEST(CdImage, ReplacesAFileInARawImage) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    scratch_dir dir;
    const std::string keep = counting_bytes(3000, 1);
    const std::string replacement = counting_bytes(5000, 99);  // crosses two sector ends
    const std::string raw = raw_image_of(
        make_iso(dir, {{"A.BIN", keep}, {"B.BIN", counting_bytes(5000, 2)}, {"C.TXT", "a small text\n"}}));
    dir.write("disc.bin", raw);
    dir.write("sector.bin", raw.substr(0x9320, 1024));
    dir.write("src.bin", replacement);
    const long lba = isoinfo_files(dir.file("disc.iso")).files.at("/B.BIN;1").first;

    char offset[32];
    std::snprintf(offset, sizeof offset, "%lx", static_cast<unsigned long>(lba) * 0x800);
    const run_result r = make_patch(dir, "Replace B.BIN\n" + std::string(offset) + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;

    std::string patched = raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), patched, true, error)) << error;
    EXPECT_EQ(extract(dir, patched, false, "/B.BIN;1"), replacement);
    EXPECT_EQ(extract(dir, patched, false, "/A.BIN;1"), keep);
    EXPECT_EQ(extract(dir, patched, false, "/C.TXT;1"), "a small text\n");
}

}  // namespace
