// The whole workflow on a real disc image: an ISO 9660 image made here is
// wrapped into raw Mode 2 Form 1 sectors, one file is replaced through a
// patch, and the image is turned back into an ISO to read the file out.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "e2e/fixtures.h"

namespace {

bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

void run_shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, got);
    pclose(pipe);
    return out;
}

unsigned char bcd(unsigned v) { return static_cast<unsigned char>((v / 10) << 4 | (v % 10)); }

// 2048-byte ISO sectors as 2352-byte Mode 2 Form 1 sectors: sync, header
// (address and mode 2), subheader, data at 24, and an unused EDC/ECC area.
std::string raw_image_of(const std::string& iso) {
    std::string raw;
    for (std::size_t lba = 0; lba * 2048 < iso.size(); ++lba) {
        const unsigned frame = static_cast<unsigned>(lba) + 150;
        std::string sector = "\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00"s;
        sector += {static_cast<char>(bcd(frame / 4500)), static_cast<char>(bcd(frame / 75 % 60)),
                   static_cast<char>(bcd(frame % 75)), '\x02'};
        sector += "\x00\x00\x08\x00\x00\x00\x08\x00"s;
        sector += iso.substr(lba * 2048, 2048);
        sector.resize(2352, '\0');
        raw += sector;
    }
    return raw;
}

// The LBA isoinfo lists for a file: "... [    27 00]  B.BIN;1".
long lba_of(const std::string& iso_path, const std::string& name) {
    const std::string listing = shell_output("isoinfo -l -i '" + iso_path + "'");
    const std::regex line("\\[\\s*([0-9]+) [0-9]+\\]\\s+" + name + ";1");
    std::smatch m;
    return std::regex_search(listing, m, line) ? std::stol(m[1]) : -1;
}

TEST(CdImage, ReplacesAFileInARawImage) {
    for (const char* tool : {"genisoimage", "isoinfo", "bchunk"}) {
        if (!have_tool(tool)) {
            if (std::getenv("CI") != nullptr) FAIL() << tool << " is missing";
            GTEST_SKIP() << tool << " is missing";
        }
    }
    scratch_dir dir;
    run_shell("mkdir -p '" + dir.file("disc") + "'");
    const std::string keep = counting_bytes(3000, 1);
    const std::string original = counting_bytes(5000, 2);
    const std::string replacement = counting_bytes(5000, 99);  // crosses two sector ends
    dir.write("disc/A.BIN", keep);
    dir.write("disc/B.BIN", original);
    dir.write("disc/C.TXT", "a small text\n");
    run_shell("genisoimage -quiet -V GRAFT -o '" + dir.file("disc.iso") + "' '" + dir.file("disc") + "'");

    const std::string raw = raw_image_of(dir.read("disc.iso"));
    dir.write("disc.bin", raw);
    dir.write("sector.bin", raw.substr(0x9320, 1024));
    dir.write("src.bin", replacement);
    const long lba = lba_of(dir.file("disc.iso"), "B.BIN");
    ASSERT_GT(lba, 0);

    char offset[32];
    std::snprintf(offset, sizeof offset, "%lx", static_cast<unsigned long>(lba) * 0x800);
    const run_result r = make_patch(dir, "Replace B.BIN\n" + std::string(offset) + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;

    std::string patched = raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), patched, true, error)) << error;
    dir.write("patched.bin", patched);
    dir.write("patched.cue", "FILE \"patched.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    run_shell("cd '" + dir.path() + "' && bchunk patched.bin patched.cue back >/dev/null");

    const std::string back = dir.file("back01.iso");
    EXPECT_EQ(shell_output("isoinfo -i '" + back + "' -x '/B.BIN;1'"), replacement);
    EXPECT_EQ(shell_output("isoinfo -i '" + back + "' -x '/A.BIN;1'"), keep);
    EXPECT_EQ(shell_output("isoinfo -i '" + back + "' -x '/C.TXT;1'"), "a small text\n");
}

}  // namespace
