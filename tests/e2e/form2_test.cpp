// Files with Form 2 sectors, XA audio and STR video, replaced by whole
// sectors from 2336-byte or raw data. The disc is made by genisoimage and
// wrapped; its stream files then get XA subheaders, and some of their Form 2
// sectors keep a zero EDC, as pressed discs leave them. Each patched image is
// compared with one built here, its codes from the slow references.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/disc_images.h"
#include "e2e/fixtures.h"
#include "support/check_codes.h"

namespace {

constexpr std::size_t RAW = 2352;
constexpr std::size_t BODY = 2336;  // raw bytes 16..2351
constexpr std::size_t SUBMODE = 18;
constexpr std::uint8_t EOR_EOF = 0x81;
constexpr std::uint8_t REAL_TIME = 0x40;
constexpr std::uint8_t FORM2 = 0x20;
constexpr std::uint8_t DATA = 0x08;
constexpr std::uint8_t AUDIO = 0x04;
constexpr std::uint8_t VIDEO = 0x02;

// File number, channel, submode and coding information.
struct subheader {
    std::uint8_t file;
    std::uint8_t channel;
    std::uint8_t submode;
    std::uint8_t coding;
};

// A file of whole sectors: the subheader of each of its sectors on the disc
// and in the new data, and which of its Form 2 sectors carry a zero EDC.
struct stream_file {
    const char* path;  // as isoinfo lists it
    std::size_t sectors;
    subheader (*on_disc)(std::size_t k);
    subheader (*in_new_data)(std::size_t k);
    bool (*zero_edc)(std::size_t k);
};

subheader xa_audio(std::size_t channel, std::uint8_t coding) {
    return {1, static_cast<std::uint8_t>(channel), REAL_TIME | FORM2 | AUDIO, coding};
}

// XA audio on four channels, every EDC zero.
subheader music(std::size_t k) { return xa_audio(k % 4, 0x01); }
subheader new_music(std::size_t k) { return xa_audio((k + 1) % 4, 0x05); }
// STR video in Form 2 sectors, every other EDC zero; the new sector 2 is Form 1.
subheader clip(std::size_t /*k*/) { return {2, 0, REAL_TIME | FORM2 | VIDEO, 0}; }
subheader new_clip(std::size_t k) {
    return {2, 0, static_cast<std::uint8_t>(k == 2 ? REAL_TIME | VIDEO : REAL_TIME | FORM2 | VIDEO), 0};
}
// An STR: Form 1 video, and Form 2 audio in every eighth sector with real
// EDCs; the new data has its audio three sectors earlier.
subheader intro(std::size_t k) {
    return k % 8 == 7 ? xa_audio(1, 0x01) : subheader{1, 0, REAL_TIME | DATA, 0};
}
subheader new_intro(std::size_t k) {
    return k % 8 == 4 ? xa_audio(1, 0x05) : subheader{1, 0, REAL_TIME | DATA, 0};
}
bool every(std::size_t /*k*/) { return true; }
bool even(std::size_t k) { return k % 2 == 0; }
bool none(std::size_t /*k*/) { return false; }

const stream_file MUSIC{"/XA/MUSIC.XA;1", 8, music, new_music, every};
const stream_file CLIP{"/MOVIE/CLIP.STR;1", 6, clip, new_clip, even};
const stream_file INTRO{"/MOVIE/INTRO.STR;1", 150, intro, new_intro, none};
const stream_file* const STREAMS[] = {&MUSIC, &CLIP, &INTRO};

std::uint8_t* sector_of(std::string& raw, long lba) {
    return reinterpret_cast<std::uint8_t*>(&raw[static_cast<std::size_t>(lba) * RAW]);
}
const std::uint8_t* sector_of(const std::string& raw, long lba) {
    return reinterpret_cast<const std::uint8_t*>(raw.data() + static_cast<std::size_t>(lba) * RAW);
}

void put_le32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_subheader(std::uint8_t* raw, const subheader& h) {
    for (std::size_t copy : {16U, 20U}) {
        raw[copy] = h.file;
        raw[copy + 1] = h.channel;
        raw[copy + 2] = h.submode;
        raw[copy + 3] = h.coding;
    }
}

bool is_form2(const std::uint8_t* raw) { return (raw[SUBMODE] & FORM2) != 0; }

// The EDC bytes of a Mode 2 sector, where its form keeps them, are zero.
bool edc_is_zero(const std::uint8_t* raw) {
    const std::uint8_t* edc = raw + (is_form2(raw) ? 2348 : 2072);
    return edc[0] == 0 && edc[1] == 0 && edc[2] == 0 && edc[3] == 0;
}

// The codes of a Mode 2 sector, from the slow references: Form 2 its EDC
// (or a zero one), Form 1 its EDC, P and Q.
void seal(std::uint8_t* raw, bool zero_form2_edc) {
    if (is_form2(raw)) {
        put_le32(raw + 2348, zero_form2_edc ? 0 : slow_edc(raw + 16, 2332));
        return;
    }
    put_le32(raw + 2072, slow_edc(raw + 16, 2056));
    std::uint8_t input[2064];
    std::memcpy(input, raw + 12, sizeof input);
    std::memset(input, 0, 4);  // Mode 2 counts the header as zero
    slow_ecc(input, raw + 2076, raw + 2248);
}

// The wrapped disc with the stream files' sectors made XA: their subheaders,
// end marks on each last sector, Form 2 data to byte 2347, and their codes.
std::string with_streams(std::string raw, const iso_listing& listing) {
    for (const stream_file* f : STREAMS) {
        const long lba = listing.files.at(f->path).first;
        for (std::size_t k = 0; k < f->sectors; ++k) {
            std::uint8_t* s = sector_of(raw, lba + static_cast<long>(k));
            subheader h = f->on_disc(k);
            if (k + 1 == f->sectors) h.submode |= EOR_EOF;
            put_subheader(s, h);
            if (is_form2(s)) {
                for (std::size_t i = 2072; i < 2348; ++i) s[i] = static_cast<std::uint8_t>(i * 3 + k);
            }
            seal(s, f->zero_edc(k));
        }
    }
    return raw;
}

struct disc {
    std::string iso;
    iso_listing listing;
    std::set<long> marks;  // the last sectors of files and directories
    std::string raw;
};

// The disc, with genisoimage's options: "-XA" gives each record a CD-XA
// area that says Form 1, and edit_iso may change the ISO before it is wrapped.
disc make_disc(const scratch_dir& dir, const std::string& options = "",
               void (*edit_iso)(std::string&) = nullptr) {
    disc d;
    d.iso = make_iso(dir,
                     {{"A.BIN", counting_bytes(3000, 1)},
                      {"XA/MUSIC.XA", counting_bytes(MUSIC.sectors * 2048, 2)},
                      {"MOVIE/CLIP.STR", counting_bytes(CLIP.sectors * 2048, 3)},
                      {"MOVIE/INTRO.STR", counting_bytes(INTRO.sectors * 2048, 4)}},
                     0, options);
    if (edit_iso != nullptr) edit_iso(d.iso);
    d.listing = isoinfo_files(dir.file("disc.iso"));
    d.marks = last_sectors(d.listing);
    d.raw = with_streams(raw_image_of(d.iso, false, 0, d.marks), d.listing);
    dir.write("disc.bin", d.raw);
    return d;
}

// count sectors of new data for the stream, len bytes each (2336, or raw
// 2352): the new subheaders and content, with codes that are wrong on
// purpose, and a raw header that names no sector of the disc.
std::string new_data(const stream_file& f, std::size_t count, std::size_t len) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t s[RAW] = {};
        std::memset(s + 1, 0xFF, 10);
        s[15] = 2;
        for (std::size_t i = 24; i < RAW; ++i) s[i] = static_cast<std::uint8_t>(k * 13 + i * 5 + 0x3C);
        put_subheader(s, f.in_new_data(k));
        out.append(reinterpret_cast<const char*>(s) + (RAW - len), len);
    }
    return out;
}

// One file replaced: a stream by count sectors of len bytes, or (len 0) a
// Form 1 file by bytes.
struct swap {
    const stream_file* stream;
    std::size_t count;
    std::size_t len;
    std::string path;
    std::string bytes;
};

std::string both_endian(std::uint32_t v) {
    return le32(v) + std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                                 static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A Form 1 file as a rebuild writes it: its bytes, zeros to the end of its
// last sector, every record's new size, end marks on the new last sector.
void rebuild_form1_file(disc& d, const swap& s) {
    const auto [lba, old_size] = d.listing.files.at(s.path);
    const auto at = static_cast<std::size_t>(lba) * 2048;
    const std::size_t sectors = std::max<std::size_t>(1, (s.bytes.size() + 2047) / 2048);
    d.iso.replace(at, s.bytes.size(), s.bytes);
    std::fill(d.iso.begin() + static_cast<long>(at + s.bytes.size()),
              d.iso.begin() + static_cast<long>(at + sectors * 2048), '\0');
    const std::string old_fields =
        both_endian(static_cast<std::uint32_t>(lba)) + both_endian(static_cast<std::uint32_t>(old_size));
    const std::size_t record = d.iso.find(old_fields);
    ASSERT_NE(record, std::string::npos);
    d.iso.replace(record + 8, 8, both_endian(static_cast<std::uint32_t>(s.bytes.size())));
    d.marks.insert(lba + static_cast<long>(sectors) - 1);
}

// A stream of more sectors than its extent owns takes the free sectors
// after it; one of more or fewer has every record of it count the new
// sectors x 2048.
void resize_stream_records(disc& d, const swap& s) {
    const auto [lba, old_size] = d.listing.files.at(s.stream->path);
    const std::string old_fields =
        both_endian(static_cast<std::uint32_t>(lba)) + both_endian(static_cast<std::uint32_t>(old_size));
    std::size_t records = 0;
    for (std::size_t at = d.iso.find(old_fields); at != std::string::npos;
         at = d.iso.find(old_fields, at + 1)) {
        d.iso.replace(at + 8, 8, both_endian(static_cast<std::uint32_t>(s.count * 2048)));
        ++records;
    }
    ASSERT_GT(records, 0U);
}

// A stream's whole sectors: the new subheader, data and codes after the
// image's sync and header; the old last sector's end marks on the new last
// one when there are fewer or more; a Form 2 EDC zero where the image's was
// zero.
void put_stream_sectors(std::string& raw, const disc& d, const swap& s) {
    const long lba = d.listing.files.at(s.stream->path).first;
    const std::string data = new_data(*s.stream, s.count, s.len);
    const std::uint8_t marks =
        sector_of(d.raw, lba + static_cast<long>(s.stream->sectors) - 1)[SUBMODE] & EOR_EOF;
    for (std::size_t k = 0; k < s.count; ++k) {
        std::uint8_t* sector = sector_of(raw, lba + static_cast<long>(k));
        std::memcpy(sector + 16, data.data() + k * s.len + (s.len - BODY), BODY);
        if (s.count != s.stream->sectors && k + 1 == s.count) {
            sector[SUBMODE] |= marks;
            sector[SUBMODE + 4] |= marks;
        }
        seal(sector, edc_is_zero(sector_of(d.raw, lba + static_cast<long>(k))));
    }
}

std::string expected_image(disc d, const std::vector<swap>& swaps) {
    for (const swap& s : swaps) {
        if (s.len == 0) rebuild_form1_file(d, s);
        if (s.len != 0 && s.count != s.stream->sectors) resize_stream_records(d, s);
    }
    std::string raw = with_streams(raw_image_of(d.iso, false, 0, d.marks), d.listing);
    for (const swap& s : swaps) {
        if (s.len != 0) put_stream_sectors(raw, d, s);
    }
    return raw;
}

std::string path_of(const swap& s) { return s.len == 0 ? s.path : s.stream->path; }

// The summary line of a stream: every one of its new sectors differs, and
// one of more or fewer sectors rewrites its directory's sector too.
std::string summary_of(const disc& d, const swap& s) {
    const std::string head = std::string(s.stream->path) + ": LBA " +
                             std::to_string(d.listing.files.at(s.stream->path).first) + ", ";
    const std::string from = " sectors from " + std::to_string(s.len) + "-byte sectors, ";
    if (s.count > s.stream->sectors) {
        return head + std::to_string(s.count) + from + std::to_string(s.count - s.stream->sectors) +
               " of them in its room, " + std::to_string(s.stream->sectors * 2048) + " -> " +
               std::to_string(s.count * 2048) + " bytes, " + std::to_string(s.count + 1) +
               " sectors rewritten\n";
    }
    const std::string of = std::to_string(s.count) + " of " + std::to_string(s.stream->sectors) + from;
    if (s.count < s.stream->sectors) {
        return head + of + std::to_string(s.stream->sectors * 2048) + " -> " +
               std::to_string(s.count * 2048) + " bytes, " + std::to_string(s.count + 1) +
               " sectors rewritten\n";
    }
    return head + of + "size stays " + std::to_string(s.stream->sectors * 2048) + " bytes, " +
           std::to_string(s.count) + " sectors rewritten\n";
}

struct stream_case {
    const char* name;
    std::vector<swap> swaps;
    std::size_t zero_edcs;  // Form 2 sectors with a zero EDC among the new ones
    bool by_offset;         // the first file named by its CD offset (-o), not its path
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

class StreamReplacement : public testing::TestWithParam<stream_case> {};

TEST_P(StreamReplacement, GivesTheImageBuiltHere) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const stream_case& c = GetParam();
    scratch_dir dir;
    const disc d = make_disc(dir);
    std::vector<std::string> args = {"-i", "disc.bin", "-d", "streams"};
    for (std::size_t i = 0; i < c.swaps.size(); ++i) {
        const swap& s = c.swaps[i];
        const std::string name = "new" + std::to_string(i);
        dir.write(name, s.len == 0 ? s.bytes : new_data(*s.stream, s.count, s.len));
        if (c.by_offset) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "%lX", d.listing.files.at(path_of(s)).first * 0x800);
            args.insert(args.end(), {"-o", offset, name});
        } else {
            args.insert(args.end(), {"-r", path_of(s) + "=" + name});
        }
    }
    args.push_back("out.ppf");
    const run_result r = run_detached(args, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The patch passes its own check, a change of form included: sound, or
    // with the notice of the track's last sectors, a warning for bare-.bin
    // appliers only.
    const run_result check = run_detached({"--check", "out.ppf", "-i", "disc.bin"}, "", dir.path());
    const bool notice = r.out.find("Notice: the patch writes into the last 150 sectors") != std::string::npos;
    EXPECT_EQ(check.exit_code, notice ? 2 : 0) << check.out << check.err;
    // A stream that grows into free Form 1 sectors changes their form: each
    // is a line of its own, no fault.
    for (const swap& s : c.swaps) {
        const long lba = s.len == 0 ? 0 : d.listing.files.at(s.stream->path).first;
        for (std::size_t k = s.len == 0 ? 0 : s.stream->sectors; s.len != 0 && k < s.count; ++k) {
            const std::string line =
                "  LBA " + std::to_string(lba + static_cast<long>(k)) + ": Form 1 \u2192 Form 2\n";
            EXPECT_NE(check.out.find(line), std::string::npos) << check.out;
        }
    }
    for (const swap& s : c.swaps) {
        if (s.len != 0) {
            EXPECT_NE(r.out.find(summary_of(d, s)), std::string::npos) << r.out;
        }
    }
    std::string patched = d.raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), patched, true, error)) << error;

    const std::string expected = expected_image(d, c.swaps);
    ASSERT_EQ(patched.size(), expected.size());
    std::set<long> replaced;  // the streams' new sectors
    for (const swap& s : c.swaps) {
        for (std::size_t k = 0; s.len != 0 && k < s.count; ++k)
            replaced.insert(d.listing.files.at(s.stream->path).first + static_cast<long>(k));
    }
    std::size_t zero_edcs = 0;
    for (long lba = 0; static_cast<std::size_t>(lba) * RAW < patched.size(); ++lba) {
        const std::uint8_t* s = sector_of(patched, lba);
        std::string why;
        if (is_form2(s) && edc_is_zero(s)) {
            EXPECT_TRUE(edc_is_zero(sector_of(d.raw, lba))) << "LBA " << lba << " got a zero EDC";
            zero_edcs += replaced.count(lba);
        } else {
            EXPECT_TRUE(check_codes_valid(s, why)) << "LBA " << lba << ": " << why;
        }
        EXPECT_EQ(patched.compare(static_cast<std::size_t>(lba) * RAW, RAW, expected,
                                  static_cast<std::size_t>(lba) * RAW, RAW),
                  0)
            << "LBA " << lba;
    }
    EXPECT_EQ(zero_edcs, c.zero_edcs) << "the new Form 2 sectors whose EDC stayed zero";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamReplacement,
    testing::Values(stream_case{"Form2From2336", {{&MUSIC, 8, BODY, "", ""}}, 8, false},
                    stream_case{"Form2FromRaw", {{&MUSIC, 8, RAW, "", ""}}, 8, false},
                    stream_case{"Form2FewerSectors", {{&MUSIC, 5, BODY, "", ""}}, 5, false},
                    stream_case{"Form2ZeroAndRealEdcsFromRaw", {{&CLIP, 6, RAW, "", ""}}, 2, false},
                    stream_case{"Form2FewerSectorsFromRaw", {{&CLIP, 3, RAW, "", ""}}, 1, false},
                    // MUSIC.XA is the last file: two more sectors take the free ones after it.
                    stream_case{"Form2IntoItsRoomFromRaw", {{&MUSIC, 10, RAW, "", ""}}, 8, false},
                    stream_case{"MixedFrom2336", {{&INTRO, 150, BODY, "", ""}}, 0, false},
                    stream_case{"MixedFewerSectorsFromRaw", {{&INTRO, 20, RAW, "", ""}}, 0, false},
                    // 343392 bytes are 146 raw sectors and 147 of 2336: the sync bytes tell.
                    stream_case{"BothSizesRaw", {{&INTRO, 146, RAW, "", ""}}, 0, false},
                    stream_case{"BothSizes2336", {{&INTRO, 147, BODY, "", ""}}, 0, false},
                    stream_case{
                        "WithAForm1File",
                        {{&MUSIC, 4, BODY, "", ""}, {nullptr, 0, 0, "/A.BIN;1", counting_bytes(100, 9)}},
                        4,
                        false},
                    stream_case{"AtItsCdOffset", {{&CLIP, 6, BODY, "", ""}}, 2, true}));

// INTRO.STR's CD-XA area made to say Form 2 instead of Form 1.
void intro_says_form2(std::string& iso) {
    const std::string name = "INTRO.STR;1";
    const std::size_t at = iso.find(name);
    ASSERT_NE(at, std::string::npos);
    const std::size_t xa =
        at + name.size() + (name.size() % 2 == 0 ? 1 : 0);  // the pad byte after an even name
    ASSERT_EQ(iso.substr(xa + 6, 2), "XA");
    iso[xa + 4] = static_cast<char>((iso[xa + 4] & ~0x08) | 0x10);
}

// Bytes into INTRO.STR, whose Form 1 sectors 0 to 6 come before its first
// Form 2 one: the sectors the bytes cover decide, unless the record's CD-XA
// area says Form 2.
struct mixed_case {
    const char* name;
    const char* options;
    void (*edit_iso)(std::string&);
    std::size_t sectors;  // of bytes
    bool taken;           // else refused: it has Form 2 sectors
};

void PrintTo(const mixed_case& c, std::ostream* os) { *os << c.name; }

class MixedStreamBytes : public testing::TestWithParam<mixed_case> {};

TEST_P(MixedStreamBytes, GoIntoForm1SectorsAndNeverOverAForm2One) {
    NEED_TOOLS("genisoimage", "isoinfo", "bchunk");
    const mixed_case& c = GetParam();
    scratch_dir dir;
    const disc d = make_disc(dir, c.options, c.edit_iso);
    const std::string bytes = counting_bytes(c.sectors * 2048, 5);
    dir.write("new", bytes);
    const run_result r =
        run_detached({"-i", "disc.bin", "-d", "d", "-r", "/MOVIE/INTRO.STR=new", "out.ppf"}, "", dir.path());
    if (!c.taken) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "\nCan't replace /MOVIE/INTRO.STR;1: it has Form 2 sectors, and the new file's " +
                             std::to_string(bytes.size()) +
                             " bytes are no whole number of 2336-byte or 2352-byte sectors!\n");
        EXPECT_FALSE(dir.exists("out.ppf"));
        return;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string patched = d.raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), patched, true, error)) << error;
    EXPECT_EQ(extract(dir, patched, false, INTRO.path), bytes);
    const long first = d.listing.files.at(INTRO.path).first;
    for (long lba = first; lba < first + static_cast<long>(INTRO.sectors); ++lba) {
        std::string why;
        EXPECT_TRUE(check_codes_valid(sector_of(patched, lba), why)) << "LBA " << lba << ": " << why;
        if (lba >= first + static_cast<long>(c.sectors)) {
            EXPECT_EQ(patched.compare(static_cast<std::size_t>(lba) * RAW, RAW, d.raw,
                                      static_cast<std::size_t>(lba) * RAW, RAW),
                      0)
                << "LBA " << lba << " past the new bytes changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(IntoIntro, MixedStreamBytes,
                         testing::Values(mixed_case{"NoXaAreaForm1Sectors", "", nullptr, 7, true},
                                         mixed_case{"XaSaysForm1Form1Sectors", "-XA", nullptr, 7, true},
                                         mixed_case{"NoXaAreaReachingAForm2Sector", "", nullptr, 8, false},
                                         mixed_case{"XaSaysForm1ReachingAForm2Sector", "-XA", nullptr, 8,
                                                    false},
                                         mixed_case{"XaSaysForm2", "-XA", intro_says_form2, 1, false}));

// The listing keeps its columns; a file of whole sectors adds its size as
// 2336-byte sectors after the path. (The room column is the growth tests'.)
TEST(StreamListing, AddsTheSizeIn2336ByteSectorsAfterThePath) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const run_result r = run_detached({"-i", "disc.bin", "-l"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::map<std::string, std::string> forms = {
        {"/A.BIN;1", "Form 1"}, {MUSIC.path, "Form 2"}, {CLIP.path, "Form 2"}, {INTRO.path, "mixed"}};
    for (const auto& [path, form] : forms) {
        const auto [lba, size] = d.listing.files.at(path);
        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%lX", lba * 2048);
        char head[80];
        std::snprintf(head, sizeof head, "\n%8ld  %10s  %10ld  %7ld  ", lba, offset, size,
                      (size + 2047) / 2048);
        char tail[120];
        std::snprintf(tail, sizeof tail, "  %-8s  %s", form.c_str(), path.c_str());
        const std::string note =
            form == "Form 1" ? ""
                             : "  (" + std::to_string((size / 2048) * 2336) + " bytes in 2336-byte sectors)";
        const std::size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << head << "\n" << r.out;
        const std::string room = r.out.substr(at + std::strlen(head), 7);
        EXPECT_EQ(room.find_first_not_of(' '), room.find_first_of("0123456789")) << r.out;
        EXPECT_EQ(r.out.compare(at + std::strlen(head) + 7, std::string(tail).size() + note.size() + 1,
                                tail + note + "\n"),
                  0)
            << r.out;
    }
}

// A stream given back as it was extracted, its zero EDCs filled in as some
// tools do: no sector changes, and the patch still holds its one record.
TEST(StreamReplacement, GivenBackUnchangedChangesNothing) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const long lba = d.listing.files.at(MUSIC.path).first;
    std::string extracted = d.raw.substr(static_cast<std::size_t>(lba) * RAW, MUSIC.sectors * RAW);
    for (std::size_t k = 0; k < MUSIC.sectors; ++k) {
        auto* s = reinterpret_cast<std::uint8_t*>(&extracted[k * RAW]);
        ASSERT_TRUE(edc_is_zero(s));
        put_le32(s + 2348, slow_edc(s + 16, 2332));
    }
    dir.write("new", extracted);
    const run_result r =
        run_detached({"-i", "disc.bin", "-d", "d", "-r", "/XA/MUSIC.XA=new", "out.ppf"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(
        r.out.find("8 of 8 sectors from 2352-byte sectors, size stays 16384 bytes, 0 sectors rewritten\n"
                   "1 record, patch of 1090 bytes\n"),
        std::string::npos)
        << r.out;
    const ppf_patch patch = parsed(dir.read("out.ppf"));
    ASSERT_EQ(patch.records.size(), 1U);
    EXPECT_EQ(patch.records[0].offset, static_cast<std::uint32_t>(lba) * RAW + 24);
    std::string patched = d.raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(patch, patched, true, error)) << error;
    EXPECT_EQ(patched, d.raw);
}

// A folder laid out as the disc (-R): stream files given back as extracted
// (2048 bytes of each sector, as bchunk and isoinfo extract them, or whole
// sectors) are the same and skipped; a changed one in whole sectors is
// placed; a changed 2048-byte extract can't be, and is refused.
TEST(StreamFolder, SkipsTheSameAndPlacesTheChanged) {
    NEED_TOOLS("genisoimage", "isoinfo");
    scratch_dir dir;
    const disc d = make_disc(dir);
    const auto extract_of = [&d](const stream_file& f, std::size_t at, std::size_t len) {
        std::string bytes;
        const long lba = d.listing.files.at(f.path).first;
        for (std::size_t k = 0; k < f.sectors; ++k)
            bytes += d.raw.substr((static_cast<std::size_t>(lba) + k) * RAW + at, len);
        return bytes;
    };
    run_shell("mkdir -p '" + dir.file("mod/XA") + "' '" + dir.file("mod/MOVIE") + "'");
    dir.write("mod/XA/MUSIC.XA", extract_of(MUSIC, 24, 2048));
    dir.write("mod/MOVIE/CLIP.STR", extract_of(CLIP, 16, BODY));
    dir.write("mod/MOVIE/INTRO.STR", new_data(INTRO, 20, BODY));
    const run_result r = run_detached({"-i", "disc.bin", "-d", "d", "-R", "mod", "out.ppf"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\nFolder mod: 3 files compared, 1 changed, 2 the same and skipped\n"),
              std::string::npos)
        << r.out;
    std::string patched = d.raw;
    std::string error;
    ASSERT_TRUE(apply_ppf(parsed(dir.read("out.ppf")), patched, true, error)) << error;
    EXPECT_EQ(patched, expected_image(d, {{&INTRO, 20, BODY, "", ""}}));

    std::string music = extract_of(MUSIC, 24, 2048);
    music[5000] = static_cast<char>(~music[5000]);
    dir.write("mod/XA/MUSIC.XA", music);
    const run_result refused =
        run_detached({"-i", "disc.bin", "-d", "d", "-R", "mod", "again.ppf"}, "", dir.path());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "\nCan't replace /XA/MUSIC.XA;1: it has Form 2 sectors, and the new file's 16384 bytes "
              "are no whole number of 2336-byte or 2352-byte sectors!\n");
    EXPECT_FALSE(dir.exists("again.ppf"));
}

// A new file for a stream that can't go into its sectors: refused before
// anything is created, with the image left as it was.
struct stream_refusal {
    const char* name;
    // The new file: count sectors of len bytes from new_data (a len other
    // than 2336 or 2352 gives bytes of that many a sector), with the byte at
    // poke_at changed by poke_xor.
    std::size_t count;
    std::size_t len;
    std::size_t poke_at;
    std::uint8_t poke_xor;
    long broken_sector;   // a sector of MUSIC.XA made audio in the image, or -1
    std::string message;  // "@" stands for the LBA of MUSIC.XA's sector at_sector
    long at_sector;
    // count sectors past MUSIC.XA's room, as -l lists it, in the new file;
    // "<new>" in message stands for its sectors, "<room>" for the room.
    bool past_room = false;
};

// The room that -l lists for the file at path.
std::size_t listed_room(const scratch_dir& dir, const std::string& path) {
    const std::string listing = run_detached({"-i", "disc.bin", "-l"}, "", dir.path()).out;
    const std::size_t end = listing.find("  " + path);
    const std::size_t start = listing.rfind('\n', end);
    if (end == std::string::npos || start == std::string::npos) return 0;
    unsigned long lba = 0, size = 0, sectors = 0, room = 0;
    char offset[24];
    if (std::sscanf(listing.c_str() + start + 1, "%lu %23s %lu %lu %lu", &lba, offset, &size, &sectors,
                    &room) != 5)
        return 0;
    return room;
}

void PrintTo(const stream_refusal& c, std::ostream* os) { *os << c.name; }

class StreamRefusal : public testing::TestWithParam<stream_refusal> {};

TEST_P(StreamRefusal, ComesBeforeAnythingIsCreated) {
    NEED_TOOLS("genisoimage", "isoinfo");
    const stream_refusal& c = GetParam();
    scratch_dir dir;
    disc d = make_disc(dir);
    const long lba = d.listing.files.at(MUSIC.path).first;
    if (c.broken_sector >= 0) {
        sector_of(d.raw, lba + c.broken_sector)[1] = 0x00;
        dir.write("disc.bin", d.raw);
    }
    const std::size_t room = listed_room(dir, MUSIC.path);
    ASSERT_GT(room, MUSIC.sectors);
    std::string bytes = new_data(MUSIC, c.past_room ? room + c.count : c.count, c.len);
    if (c.poke_xor != 0) bytes[c.poke_at] = static_cast<char>(bytes[c.poke_at] ^ c.poke_xor);
    dir.write("new", bytes);
    const run_result r =
        run_detached({"-i", "disc.bin", "-d", "d", "-r", "/xa/music.xa=new", "out.ppf"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    std::string message = c.message;
    const std::size_t at = message.find('@');
    if (at != std::string::npos) message.replace(at, 1, std::to_string(lba + c.at_sector));
    if (c.past_room) {
        message.replace(message.find("<new>"), 5, std::to_string(room + c.count));
        message.replace(message.find("<room>"), 6, std::to_string(room));
    }
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(dir.exists("out.ppf"));
    EXPECT_EQ(dir.read("disc.bin"), d.raw);
}

INSTANTIATE_TEST_SUITE_P(
    NewFiles, StreamRefusal,
    testing::Values(
        stream_refusal{
            "NoWholeNumberOfSectors", 3, 2048, 0, 0, -1,
            "\nCan't replace /XA/MUSIC.XA;1: it has Form 2 sectors, and the new file's 6144 bytes are no "
            "whole number of 2336-byte or 2352-byte sectors!\n",
            0},
        stream_refusal{
            "Empty", 0, BODY, 0, 0, -1,
            "\nCan't replace /XA/MUSIC.XA;1: it has Form 2 sectors, and the new file's 0 bytes are no "
            "whole number of 2336-byte or 2352-byte sectors!\n",
            0},
        stream_refusal{
            "SubheaderCopiesDiffer", 4, BODY, 2 * BODY + 5, 0x01, -1,
            "\nCan't insert file new: the two subheader copies of its sector 2 (for LBA @) differ!\n", 2},
        stream_refusal{
            "RawSubheaderCopiesDiffer", 4, RAW, RAW + 16 + 6, 0x04, -1,
            "\nCan't insert file new: the two subheader copies of its sector 1 (for LBA @) differ!\n", 1},
        stream_refusal{"PastItsRoom", 1, BODY, 0, 0, -1,
                       "\nCan't replace /XA/MUSIC.XA;1: the new file holds <new> sectors, and its room in "
                       "place only <room>!\n",
                       0, true},
        stream_refusal{"RawSectorWithoutSync", 4, RAW, 3 * RAW + 11, 0xFF, -1,
                       "\nCan't insert file new: its raw sector 3 (for LBA @) has no sync bytes!\n", 3},
        stream_refusal{"AnImageSectorOfNoMode2", 4, BODY, 0, 0, 1,
                       "\nCan't write a whole sector into LBA @: it is no Mode 2 sector!\n", 1}));

}  // namespace
