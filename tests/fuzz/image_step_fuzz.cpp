// Any bytes as a disc must go through the whole image step (the volume
// check, the tree, the listing, the placement of new files and the patch)
// and the extraction of its files without a crash, a hang or a read outside
// the image; the extraction gives no name that could leave its folder, and
// the patch must
// leave a valid disc: a file grows only into sectors that held nothing;
// every record inside one sector of the image, every
// rewritten sector a data sector with its header kept and its EDC and ECC
// right, the new files' bytes where they were placed, the rest of the
// user data as it was, and every directory record of a replaced extent
// (but an associated file's) holding the new size. A file with Form 2 sectors takes whole sectors: each
// of them holds the new file's subheader, data and codes after its own sync
// and header.
//
// The input: a head of HEAD_LEN bytes (see run_choices), then the user data
// of the sectors from LBA 16 on, each wrapped into a raw sector with a real
// BCD header. Sector 16 is given a primary volume descriptor ("CD001",
// block size 2048); its root record and everything else come from the input.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "disc/iso9660.h"
#include "disc/sector.h"
#include "engine/extract.h"
#include "engine/image_plan.h"
#include "support/ppf_reader.h"

namespace {

constexpr std::size_t HEAD_LEN = 24;
constexpr std::size_t MAX_DATA_SECTORS = 256;
constexpr std::size_t MAX_PADDING_SECTORS = 1024;
constexpr std::size_t MAX_NEW_FILES = 3;
constexpr std::size_t BLOCK_SIZE_AT = 128;  // both-endian 16-bit, in the descriptor
constexpr char DESCRIPTION[] = "discgraft fuzz";

// One new file: which listed file it replaces, its size, and how its bytes
// differ from the user data that starts where it goes (flip, every
// 1 << stride bytes; flip 0 keeps them, for patches that change nothing).
struct new_file_choice {
    std::uint8_t pick;
    std::uint16_t size;
    std::uint8_t flip;
    std::uint8_t stride;
};

// The head, byte by byte:
//   0-2    form2, audio, mode1: bit n makes every (n + 2)th sector of that
//          kind (audio before Mode 1 before Form 2; sector 16 is no audio
//          and no Form 2)
//   3      bit 0 end marks on every odd sector; bit 1 one new file at a CD
//          offset instead of listed files; bit 2 listed files named by path,
//          not by entry; bit 3 the offset rounded down to a sector; bits
//          4-7 how many listed files (1 + n % 3)
//   4-5    empty sectors after the data (mod 1024)
//   6-7    the LBA of the image's first sector
//   8-11   the CD offset (mod the image's user data and one sector more)
//   12-23  each new file: pick, size (16-bit), then flip (bits 0-4) and
//          stride (bits 5-7)
struct run_choices {
    std::uint8_t form2;
    std::uint8_t audio;
    std::uint8_t mode1;
    bool end_marks;
    bool by_offset;
    bool by_path;
    bool aligned_offset;
    std::size_t files;
    std::size_t padding;
    std::uint32_t first_lba;
    std::uint32_t offset;
    new_file_choice file[MAX_NEW_FILES];
};

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

run_choices read_choices(const std::uint8_t* head) {
    run_choices c{};
    c.form2 = head[0];
    c.audio = head[1];
    c.mode1 = head[2];
    c.end_marks = (head[3] & 0x01U) != 0;
    c.by_offset = (head[3] & 0x02U) != 0;
    c.by_path = (head[3] & 0x04U) != 0;
    c.aligned_offset = (head[3] & 0x08U) != 0;
    c.files = 1 + (head[3] >> 4) % MAX_NEW_FILES;
    c.padding = le16(head + 4) % MAX_PADDING_SECTORS;
    c.first_lba = le16(head + 6);
    c.offset = le32(head + 8);
    for (std::size_t i = 0; i < MAX_NEW_FILES; ++i) {
        const std::uint8_t* f = head + 12 + 4 * i;
        c.file[i] = {f[0], le16(f + 1), static_cast<std::uint8_t>(f[3] & 0x1FU),
                     static_cast<std::uint8_t>(f[3] >> 5)};
    }
    return c;
}

[[noreturn]] void fail(const char* what, std::uint64_t where) {
    std::fprintf(stderr, "image step: %s (at %llu)\n", what, static_cast<unsigned long long>(where));
    std::abort();
}

void require(bool holds, const char* what, std::uint64_t where = 0) {
    if (!holds) fail(what, where);
}

std::uint8_t bcd(std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

bool every_nth(std::uint8_t bits, std::size_t lba) {
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (((bits >> bit) & 1U) != 0 && lba % (bit + 2) == 0) return true;
    }
    return false;
}

// One raw sector: a sync and BCD header unless audio, then Mode 1, or
// Mode 2 Form 1 or Form 2; the user data at its place. The check codes are
// left zero: the patch must rebuild those of every sector it rewrites.
void wrap(const run_choices& c, std::size_t lba, const std::uint8_t* data, std::size_t n, std::uint8_t* s) {
    std::memset(s, 0, RAW_SECTOR_LEN);
    const bool descriptor = lba == DESCRIPTOR_LBA;
    const bool audio = !descriptor && every_nth(c.audio, lba);
    const bool mode1 = !audio && every_nth(c.mode1, lba);
    const bool form2 = !audio && !mode1 && !descriptor && every_nth(c.form2, lba);
    if (!audio) {
        std::memset(s + 1, 0xFF, SYNC_LEN - 2);
        const std::uint32_t frame = static_cast<std::uint32_t>(lba) + c.first_lba + LEAD_IN_FRAMES;
        s[HEADER_AT] = bcd(frame / 4500);
        s[HEADER_AT + 1] = bcd(frame / 75 % 60);
        s[HEADER_AT + 2] = bcd(frame % 75);
        s[MODE_AT] = mode1 ? 1 : 2;
    }
    if (!mode1) {
        std::uint8_t submode = 0x08;
        if (form2) submode |= SUBMODE_FORM2;
        if (c.end_marks && lba % 2 == 1) submode |= SUBMODE_END_MARKS;
        s[SUBMODE_AT] = s[SUBMODE_AT + SUBHEADER_COPY_LEN] = submode;
    }
    if (n > 0) std::memcpy(s + (mode1 ? MODE1_DATA_AT : FORM1_DATA_AT), data, n);
}

// The image the input makes, and an in-memory reader of it for the tree
// the checks compare against.
class fuzz_disc final : public image_reader {
public:
    void build(const run_choices& c, const std::uint8_t* data, std::size_t size) {
        const std::size_t data_sectors = std::min(MAX_DATA_SECTORS, size / USER_DATA_LEN + 1);
        sectors_ = DESCRIPTOR_LBA + data_sectors + c.padding;
        raw_.resize(sectors_ * RAW_SECTOR_LEN);
        data_at_.resize(sectors_);
        for (std::size_t lba = 0; lba < sectors_; ++lba) {
            const std::size_t from = (lba - std::min(lba, std::size_t{DESCRIPTOR_LBA})) * USER_DATA_LEN;
            const bool has_data = lba >= DESCRIPTOR_LBA && from < size;
            const std::size_t n = has_data ? std::min(USER_DATA_LEN, size - from) : 0;
            std::uint8_t* raw = raw_.data() + lba * RAW_SECTOR_LEN;
            wrap(c, lba, has_data ? data + from : nullptr, n, raw);
            data_at_[lba] = layout_of(raw) == sector_layout::mode1 ? MODE1_DATA_AT : FORM1_DATA_AT;
        }
        std::uint8_t* raw = raw_.data() + DESCRIPTOR_LBA * RAW_SECTOR_LEN;
        std::uint8_t* pvd = raw + user_data_at(layout_of(raw));
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[BLOCK_SIZE_AT] = pvd[BLOCK_SIZE_AT + 3] = 0x00;
        pvd[BLOCK_SIZE_AT + 1] = pvd[BLOCK_SIZE_AT + 2] = 0x08;
    }
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        if (offset > size() || n > size() - offset) return false;
        std::memcpy(out, raw_.data() + offset, n);
        return true;
    }
    std::uint64_t size() const override { return raw_.size(); }
    const std::vector<std::uint8_t>& bytes() const { return raw_; }

    // The user data byte at CD offset cd, or 0 past the image's end.
    std::uint8_t user_byte(std::uint64_t cd) const {
        const std::uint64_t sector = cd / USER_DATA_LEN;
        return sector < sectors_ ? raw_[sector * RAW_SECTOR_LEN + data_at_[sector] + cd % USER_DATA_LEN] : 0;
    }

private:
    std::vector<std::uint8_t> raw_;
    std::vector<std::uint8_t> data_at_;  // where each sector's data lies, for any layout
    std::size_t sectors_ = 0;
};

// A file in memory that the engine opens by name.
class memory_file {
public:
    explicit memory_file(const char* name) : fd_(memfd_create(name, 0)) {
        require(fd_ >= 0, "memfd_create failed");
        std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
    void fill(const std::uint8_t* bytes, std::size_t n) {
        require(ftruncate(fd_, 0) == 0 && pwrite(fd_, bytes, n, 0) == static_cast<ssize_t>(n),
                "writing a memory file failed");
    }
    const char* path() const { return path_; }

private:
    int fd_;
    char path_[32]{};
};

// The folder the patch is written in, made once.
class patch_folder {
public:
    patch_folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::snprintf(dir_, sizeof dir_, "%s/discgraft-fuzz-XXXXXX", tmp != nullptr ? tmp : "/tmp");
        require(mkdtemp(dir_) != nullptr, "mkdtemp failed");
        std::snprintf(patch_, sizeof patch_, "%s/out.ppf", dir_);
    }
    ~patch_folder() {
        std::remove(patch_);
        rmdir(dir_);
    }
    patch_folder(const patch_folder&) = delete;
    patch_folder& operator=(const patch_folder&) = delete;
    const char* patch() const { return patch_; }

private:
    char dir_[512]{};
    char patch_[600]{};
};

bool read_whole(const char* name, std::string& out) {
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
    return true;
}

struct listed {
    std::string path;
    std::size_t entry;
};

void collect_row(const file_row& r, void* context) {
    static_cast<std::vector<listed>*>(context)->push_back({r.path, r.entry});
}

// What a run put into the image, as the checks see it.
struct placed {
    std::uint64_t cd_start;
    std::uint64_t written_end;  // the new bytes, then the zeroed tail of a replaced file
    const std::vector<std::uint8_t>* bytes;
    std::size_t sector_len;  // 0, or the length of each whole sector of the new bytes
    std::uint8_t end_marks;  // set on the last whole sector
    std::uint32_t old_last;  // a grown file's old last sector, whose end marks go, or NO_SECTOR
    std::uint32_t new_from;  // from this sector on, free sectors made the file's own, or NO_SECTOR
};

// True when sector was a free sector that a file of user data made its own:
// a data sector of either form before, of the file's kind now.
bool grown_into(const std::vector<placed>& placements, std::uint64_t sector) {
    for (const placed& p : placements) {
        if (p.sector_len == 0 && p.new_from != NO_SECTOR && sector >= p.new_from &&
            sector < p.written_end / USER_DATA_LEN)
            return true;
    }
    return false;
}

// True when sector is the old last sector of a file that grew past it.
bool loses_end_marks(const std::vector<placed>& placements, std::uint64_t sector) {
    for (const placed& p : placements) {
        if (p.old_last != NO_SECTOR && p.old_last == sector) return true;
    }
    return false;
}

// True when the sector held nothing before the patch: a data sector whose
// user data (2048 bytes, or Form 2's 2324) are all zero. Only such sectors
// are free for a file to grow into: a boot catalog, a continuation area or
// data no record lists are not.
bool held_nothing(const std::uint8_t* raw) {
    const sector_layout layout = layout_of(raw);
    if (!carries_user_data(layout) && layout != sector_layout::mode2_form2) return false;
    const std::size_t len =
        layout == sector_layout::mode2_form2 ? FORM2_EDC_AT - FORM1_DATA_AT : USER_DATA_LEN;
    const std::uint8_t* data = raw + (layout == sector_layout::mode1 ? MODE1_DATA_AT : FORM1_DATA_AT);
    return std::all_of(data, data + len, [](std::uint8_t b) { return b == 0; });
}

// The placement of whole sectors that sector lies in, or nullptr.
const placed* whole_sectors_at(const std::vector<placed>& placements, std::uint64_t sector) {
    for (const placed& p : placements) {
        if (p.sector_len != 0 && sector >= p.cd_start / USER_DATA_LEN &&
            sector < p.written_end / USER_DATA_LEN)
            return &p;
    }
    return nullptr;
}

// The bytes of a new file: the user data from where it goes, some flipped.
void make_new_bytes(const fuzz_disc& disc, const new_file_choice& f, std::uint64_t cd,
                    std::vector<std::uint8_t>& out) {
    out.resize(f.size);
    const std::size_t step = std::size_t{1} << f.stride;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(disc.user_byte(cd + i) ^ (i % step == 0 ? f.flip : 0));
    }
}

// Where the data of a directory record's file begins, after its extended
// attribute record, counted in 64 bits.
std::uint64_t extent_start(const iso_entry& e) { return std::uint64_t{e.lba} + e.attribute_sectors; }

// Raw offsets of the size fields the patch sets: the directory records of
// each replaced extent whose size changed, with the size they must hold.
struct size_field {
    std::uint64_t at;
    std::uint32_t value;
    bool required;  // false when the run's choice of entry is not known
};

std::uint64_t raw_offset(const fuzz_disc& disc, std::uint64_t sector, std::size_t in_data) {
    const std::uint8_t* s = disc.bytes().data() + sector * RAW_SECTOR_LEN;
    return sector * RAW_SECTOR_LEN + user_data_at(layout_of(s)) + in_data;
}

void add_size_fields(const fuzz_disc& disc, const iso_tree& tree, std::uint32_t first_lba, const iso_entry& e,
                     std::uint32_t value, bool required, std::vector<size_field>& fields) {
    if (value == e.size) return;
    for (std::size_t j = 1; j < tree.count(); ++j) {
        const iso_entry& other = tree.entry(j);
        // An associated record is another file's, even on the same extent.
        if (other.directory || other.associated || other.lba != e.lba || other.size != e.size) continue;
        const std::uint64_t at =
            raw_offset(disc, other.record_lba - first_lba, other.record_at + DIRECTORY_RECORD_SIZE_AT);
        fields.push_back({at, value, required});
    }
}

// The size fields of a placement at a CD offset: any primary file whose
// data starts there with the old size may be the one it replaces.
void add_offset_fields(const fuzz_disc& disc, const iso_tree& tree, std::uint32_t first_lba,
                       const placement& p, std::uint32_t size, std::vector<size_field>& fields) {
    const std::uint64_t lba = p.cd_start / USER_DATA_LEN + first_lba;
    for (std::size_t i = 1; i < tree.count(); ++i) {
        const iso_entry& e = tree.entry(i);
        if (e.primary && !e.directory && extent_start(e) == lba && e.size == p.old_size)
            add_size_fields(disc, tree, first_lba, e, size, false, fields);
    }
}

const size_field* field_at(const std::vector<size_field>& fields, std::uint64_t pos) {
    for (const size_field& f : fields) {
        if (pos >= f.at && pos < f.at + 8) return &f;
    }
    return nullptr;
}

// What the user data byte at CD offset cd must be once patched.
std::uint8_t expected_byte(const fuzz_disc& disc, const std::vector<placed>& placements, std::uint64_t cd) {
    for (const placed& p : placements) {
        if (cd < p.cd_start || cd >= p.written_end) continue;
        const std::uint64_t i = cd - p.cd_start;
        return i < p.bytes->size() ? (*p.bytes)[i] : 0;
    }
    return disc.user_byte(cd);
}

void check_records(const ppf_patch& patch, std::uint64_t image_size) {
    std::uint64_t last_end = 0;
    for (const ppf_record& r : patch.records) {
        const std::uint64_t end = std::uint64_t{r.offset} + r.data.size();
        require(!r.data.empty(), "a record of no bytes", r.offset);
        require(end <= image_size, "a record past the image's end", r.offset);
        require(r.offset / RAW_SECTOR_LEN == (end - 1) / RAW_SECTOR_LEN, "a record crosses a sector's end",
                r.offset);
        require(r.offset >= last_end, "records out of order or overlapping", r.offset);
        last_end = end;
    }
}

// A rewritten sector keeps its sync, header and subheader (but for end
// marks added, or taken off the old last sector of a file that grew), and
// carries the EDC and ECC of its new bytes. A free sector a file grew into
// keeps its sync and address and takes the file's mode and subheader.
void check_rewritten_sector(const std::uint8_t* before, const std::uint8_t* now, std::uint64_t sector,
                            bool loses_marks, bool grown) {
    const sector_layout layout = layout_of(grown ? now : before);
    require(carries_user_data(layout), "a sector without user data rewritten", sector);
    require(std::memcmp(before, now, grown ? MODE_AT : SUBHEADER_AT) == 0, "sync or header rewritten",
            sector);
    if (layout == sector_layout::mode2_form1 && !grown) {
        for (std::size_t i = SUBHEADER_AT; i < FORM1_DATA_AT; ++i) {
            const bool submode = i == SUBMODE_AT || i == SUBMODE_AT + SUBHEADER_COPY_LEN;
            const std::uint8_t changed = now[i] ^ before[i];
            const std::uint8_t taken = before[i] & changed;
            require((loses_marks ? (now[i] & changed) : taken) == 0 &&
                        (changed & ~(submode ? SUBMODE_END_MARKS : 0U)) == 0,
                    "subheader rewritten beyond its end marks", sector);
        }
        require(now[SUBMODE_AT] == now[SUBMODE_AT + SUBHEADER_COPY_LEN], "subheader copies differ", sector);
    }
    std::uint8_t rebuilt[RAW_SECTOR_LEN];
    std::memcpy(rebuilt, now, RAW_SECTOR_LEN);
    rebuild_check_codes(rebuilt, layout);
    require(std::memcmp(rebuilt, now, RAW_SECTOR_LEN) == 0, "EDC or ECC wrong after the patch", sector);
}

// A sector of a placement of whole sectors: the image's sync and header,
// then the new file's sector from its subheader on (end marks added on the
// last), with its codes by its own form, a zero Form 2 EDC kept zero.
void check_whole_sector(const std::uint8_t* before, const std::uint8_t* now, const placed& p,
                        std::uint64_t sector) {
    require(is_mode2(layout_of(before)), "a whole sector put into no Mode 2 sector", sector);
    const std::uint64_t k = sector - p.cd_start / USER_DATA_LEN;
    std::uint8_t expected[RAW_SECTOR_LEN];
    std::memcpy(expected, before, SUBHEADER_AT);
    std::memcpy(expected + SUBHEADER_AT, p.bytes->data() + k * p.sector_len + (p.sector_len - MODE2_BODY_LEN),
                MODE2_BODY_LEN);
    if ((sector + 1) * USER_DATA_LEN == p.written_end && p.end_marks != 0)
        set_end_marks(expected, p.end_marks);
    rebuild_mode2_codes(expected, before);
    require(std::memcmp(expected, now, RAW_SECTOR_LEN) == 0, "a whole sector not as placed", sector);
}

// Every user data byte of the sector holds what the placements and size
// fields put there, or what it held.
void check_user_data(const fuzz_disc& disc, const std::string& patched, const std::vector<placed>& placements,
                     const std::vector<size_field>& fields, std::uint64_t sector) {
    const std::uint8_t* before = disc.bytes().data() + sector * RAW_SECTOR_LEN;
    const auto* now_sector = reinterpret_cast<const std::uint8_t*>(patched.data()) + sector * RAW_SECTOR_LEN;
    const sector_layout layout = layout_of(grown_into(placements, sector) ? now_sector : before);
    if (!carries_user_data(layout)) return;
    const std::size_t data_at = user_data_at(layout);
    for (std::size_t i = 0; i < USER_DATA_LEN; ++i) {
        const std::uint64_t pos = sector * RAW_SECTOR_LEN + data_at + i;
        const auto now = static_cast<std::uint8_t>(patched[pos]);
        const std::uint8_t expected = expected_byte(disc, placements, sector * USER_DATA_LEN + i);
        const size_field* f = field_at(fields, pos);
        if (f == nullptr) {
            require(now == expected, "user data not as placed", pos);
            continue;
        }
        std::uint8_t value[8];
        store_both_endian(value, f->value);
        require(now == value[pos - f->at] || (!f->required && now == expected), "a size field not set", pos);
    }
}

void check_placed_ranges(const std::vector<placed>& placements, std::uint64_t sectors) {
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const placed& p = placements[i];
        require(p.written_end <= sectors * USER_DATA_LEN, "a file placed past the image's end", p.cd_start);
        for (std::size_t j = 0; j < i; ++j) {
            const placed& q = placements[j];
            require(p.written_end <= q.cd_start || q.written_end <= p.cd_start, "placements overlap",
                    p.cd_start);
        }
    }
}

// The patch applied to a copy of the image leaves a valid disc with the new
// files in it.
void check_patch(const fuzz_disc& disc, const std::string& patch_bytes, const std::vector<placed>& placements,
                 const std::vector<size_field>& fields) {
    ppf_patch patch;
    std::string error;
    require(parse_ppf(patch_bytes, patch, error), "the patch does not parse");
    require(!patch.records.empty(), "a patch without records");
    check_records(patch, disc.size());
    std::string patched(reinterpret_cast<const char*>(disc.bytes().data()), disc.bytes().size());
    require(apply_ppf(patch, patched, true, error), "the patch does not apply");
    require(patch.image_size == disc.size(), "the header's image size is not the image's");
    const std::uint64_t sectors = disc.size() / RAW_SECTOR_LEN;
    check_placed_ranges(placements, sectors);
    std::vector<bool> to_check(sectors, false);
    for (const placed& p : placements) {
        for (std::uint64_t s = p.cd_start / USER_DATA_LEN; s * USER_DATA_LEN < p.written_end; ++s)
            to_check[s] = true;
    }
    for (const size_field& f : fields) to_check[f.at / RAW_SECTOR_LEN] = true;
    for (std::uint64_t s = 0; s < sectors; ++s) {
        const std::uint8_t* before = disc.bytes().data() + s * RAW_SECTOR_LEN;
        const auto* now = reinterpret_cast<const std::uint8_t*>(patched.data()) + s * RAW_SECTOR_LEN;
        if (const placed* whole = whole_sectors_at(placements, s)) {
            check_whole_sector(before, now, *whole, s);
            continue;
        }
        if (grown_into(placements, s))
            require(held_nothing(before), "a file grew into a sector that held data", s);
        if (std::memcmp(before, now, RAW_SECTOR_LEN) == 0 && !to_check[s]) continue;
        if (std::memcmp(before, now, RAW_SECTOR_LEN) != 0)
            check_rewritten_sector(before, now, s, loses_end_marks(placements, s), grown_into(placements, s));
        check_user_data(disc, patched, placements, fields, s);
    }
}

std::uint64_t written_end(const placement& p) {
    if (p.sector_len != 0) return p.cd_start + std::uint64_t{p.size / p.sector_len} * USER_DATA_LEN;
    const std::uint64_t end = p.cd_start + p.size;
    if (!p.replaces_entry) return end;
    if (p.size == 0) return p.old_size > 0 ? p.cd_start + USER_DATA_LEN : p.cd_start;
    return (end + USER_DATA_LEN - 1) / USER_DATA_LEN * USER_DATA_LEN;
}

// The size the records of a replaced file must hold: the new file's, or for
// whole sectors the old size, or the new sectors x 2048 when there are more
// or fewer.
std::uint32_t recorded_size(const placement& p) {
    if (p.sector_len == 0) return p.size;
    const std::uint32_t sectors = p.size / p.sector_len;
    const std::uint32_t own = (p.old_size + USER_DATA_LEN - 1) / USER_DATA_LEN;
    return sectors != own ? static_cast<std::uint32_t>(sectors * USER_DATA_LEN) : p.old_size;
}

struct fuzz_state {
    fuzz_disc disc;
    iso_tree tree;  // large: kept out of the stack
    memory_file image{"image"};
    memory_file sources[MAX_NEW_FILES] = {memory_file{"new0"}, memory_file{"new1"}, memory_file{"new2"}};
    std::vector<std::uint8_t> new_bytes[MAX_NEW_FILES];
    patch_folder folder;
    alignas(image_plan) unsigned char plan[sizeof(image_plan)];  // each run's own, made anew in place
    extraction extract;                                          // planned anew each run
};

// The run's image_plan, made in the state's room for it: a new object each
// run without mapping and faulting in its megabytes of tables anew.
class fresh_plan {
public:
    explicit fresh_plan(void* room) : plan_(new (room) image_plan) {}
    ~fresh_plan() { plan_->~image_plan(); }
    fresh_plan(const fresh_plan&) = delete;
    fresh_plan& operator=(const fresh_plan&) = delete;
    image_plan* operator->() const { return plan_; }
    image_plan& operator*() const { return *plan_; }

private:
    image_plan* plan_;
};

// What the run was asked for: the tree entry a new file replaces (-1 when
// placed at an offset) and the CD offset its bytes must go to.
struct chosen {
    long entry = -1;
    std::uint64_t cd = 0;
};

// The new files named for the listed ones the input picks.
std::size_t choose_replacements(fuzz_state& st, const run_choices& c, const std::vector<listed>& rows,
                                std::uint32_t first_lba, replacement* out, chosen* wanted) {
    for (std::size_t i = 0; i < c.files; ++i) {
        const listed& row = rows[c.file[i].pick % rows.size()];
        const long index = c.by_path ? st.tree.find(row.path.c_str()) : static_cast<long>(row.entry);
        const std::uint64_t lba =
            index >= 0 ? extent_start(st.tree.entry(static_cast<std::size_t>(index))) : 0;
        const std::uint64_t cd = (lba - std::min<std::uint64_t>(lba, first_lba)) * USER_DATA_LEN;
        make_new_bytes(st.disc, c.file[i], cd, st.new_bytes[i]);
        st.sources[i].fill(st.new_bytes[i].data(), st.new_bytes[i].size());
        out[i].iso_path = row.path.c_str();
        out[i].new_file = st.sources[i].path();
        out[i].entry = c.by_path ? -1 : static_cast<long>(row.entry);
        wanted[i] = {index, cd};
    }
    return c.files;
}

// Places the new files the input chooses; GO_ON when the run goes on to
// write the patch.
refusal place_files(fuzz_state& st, const run_choices& c, image_plan& plan, const std::vector<listed>& rows,
                    std::uint32_t first_lba, chosen* wanted) {
    if (c.by_offset) {
        const std::uint64_t space = st.disc.size() / RAW_SECTOR_LEN * USER_DATA_LEN + USER_DATA_LEN;
        std::uint32_t cd = static_cast<std::uint32_t>(c.offset % space);
        if (c.aligned_offset) cd -= cd % USER_DATA_LEN;
        make_new_bytes(st.disc, c.file[0], cd, st.new_bytes[0]);
        st.sources[0].fill(st.new_bytes[0].data(), st.new_bytes[0].size());
        const hex_answer offset{hex_status::number, cd};
        wanted[0] = {-1, cd};
        return plan.open_offset_source(st.sources[0].path(), &offset);
    }
    if (rows.empty()) return refusal{ending::not_in_image};
    replacement replacements[MAX_NEW_FILES];
    const std::size_t count = choose_replacements(st, c, rows, first_lba, replacements, wanted);
    return plan.place_replacements(replacements, count);
}

// The first LBA the image's sector 16 names, as the volume check takes it.
std::uint32_t first_lba_of(fuzz_disc& disc) {
    volume_facts facts;
    return check_volume(disc, facts) == volume_check::ok ? facts.first_lba : 0;
}

// Any disc extracts without a name that could leave the folder: every path
// the sink gets is names of its own below a folder made before it, one
// file is open at a time, and each file gets the bytes its kind gives.
class checking_sink final : public extract_sink {
public:
    place_taken taken(const char* path) override {
        check_path(path, false);
        return place_taken::nothing;
    }
    bool make_folder(const char* path) override {
        check_path(path, true);
        folders_.insert(path);
        return true;
    }
    bool begin_file(const char* path) override {
        require(!open_, "a file begun while another is open");
        check_path(path, true);
        open_ = true;
        written_.emplace_back(path, 0);
        return true;
    }
    bool write(const std::uint8_t* /*bytes*/, std::size_t n) override {
        require(open_, "bytes written with no file open");
        written_.back().second += n;
        return true;
    }
    bool end_file(const file_time& /*time*/) override {
        require(open_, "a file ended that was not begun");
        open_ = false;
        return true;
    }
    void drop_file() override {
        open_ = false;
        written_.pop_back();
    }
    const std::vector<std::pair<std::string, std::uint64_t>>& written() const { return written_; }

private:
    // Every name its own; with below_made, below folders made before.
    void check_path(const char* path, bool below_made) const {
        const std::string whole = path;
        std::size_t from = 0;
        for (;;) {
            const std::size_t slash = whole.find('/', from);
            const std::string name =
                whole.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            require(!name.empty() && name != "." && name != "..", "a name that could leave the folder");
            for (const char c : name) {
                const auto b = static_cast<unsigned char>(c);
                require(b >= 0x20 && b != 0x7F && c != '\\', "a name with a control byte or a separator");
            }
            if (slash == std::string::npos) break;
            require(!below_made || folders_.count(whole.substr(0, slash)) == 1,
                    "a name below a folder not made");
            from = slash + 1;
        }
    }

    std::set<std::string> folders_;
    std::vector<std::pair<std::string, std::uint64_t>> written_;
    bool open_ = false;
};

void check_extraction(fuzz_state& st, const run_choices& c) {
    const auto disc = std::make_unique<disc_image>();
    if (disc->open_image(st.image.path()).how != ending::completed) return;
    extract_options options;
    options.raw = c.end_marks;  // either length of whole sectors, as the input chooses
    options.windows_names = c.by_path;
    auto& x = st.extract;
    require(x.plan(*disc, options).how == ending::completed, "the extraction's plan refused a readable disc");
    checking_sink sink;
    require(x.check_places(sink).how == ending::completed, "an empty folder refused");
    if (x.write(*disc, sink).how != ending::completed) return;
    std::size_t k = 0;
    for (std::size_t i = 0; i < x.item_count(); ++i) {
        const extract_item& item = x.item(i);
        if (item.kind != extract_kind::data && item.kind != extract_kind::whole_sectors &&
            item.kind != extract_kind::empty)
            continue;
        const iso_entry& e = disc->tree().entry(item.entry);
        const std::uint64_t whole =
            std::uint64_t{sectors_for(e.size)} * (options.raw ? RAW_SECTOR_LEN : MODE2_BODY_LEN);
        const std::uint64_t expected = item.kind == extract_kind::whole_sectors ? whole
                                       : item.kind == extract_kind::data        ? e.size
                                                                                : 0;
        require(k < sink.written().size() && sink.written()[k].first == x.path_of(item),
                "a file not written in its turn");
        require(sink.written()[k].second == expected, "a file written with other bytes than its kind gives");
        ++k;
    }
    require(k == sink.written().size(), "a file written that no item names");
}

void run_step(fuzz_state& st, const run_choices& c) {
    check_extraction(st, c);
    const fresh_plan plan(st.plan);
    if (plan->open_image(st.image.path()).how != ending::completed) return;
    const std::uint32_t first_lba = first_lba_of(st.disc);
    require(st.tree.read(st.disc, first_lba), "the tree reads differently from memory");
    std::vector<listed> rows;
    plan->list_files(collect_row, &rows);
    chosen wanted[MAX_NEW_FILES];
    if (place_files(st, c, *plan, rows, first_lba, wanted).how != ending::completed) return;
    std::remove(st.folder.patch());
    require(plan->create_patch(st.folder.patch()).how == ending::completed, "the patch can't be created");
    refusal step = plan->write_header(DESCRIPTION);
    std::uint32_t records = 0;
    diz_facts diz;
    if (step.how == ending::completed) step = plan->write_body(records, diz);
    step = plan->close_patch(step);
    require(step.how == ending::completed, "a placed file's patch was not written, ending",
            static_cast<std::uint64_t>(step.how));

    std::vector<placed> placements;
    std::vector<size_field> fields;
    for (std::size_t i = 0; i < plan->placement_count(); ++i) {
        const placement& p = plan->placement_at(i);
        require(p.cd_start == wanted[i].cd, "a file placed elsewhere than its record or offset names",
                p.cd_start);
        placements.push_back({p.cd_start, written_end(p), &st.new_bytes[i], p.sector_len, p.end_marks,
                              p.old_last, p.new_from});
        const std::uint32_t size = recorded_size(p);
        if (wanted[i].entry >= 0) {
            const iso_entry& e = st.tree.entry(static_cast<std::size_t>(wanted[i].entry));
            add_size_fields(st.disc, st.tree, first_lba, e, size, true, fields);
        } else if (p.replaces_entry) {
            add_offset_fields(st.disc, st.tree, first_lba, p, size, fields);
        }
    }
    std::string patch_bytes;
    require(read_whole(st.folder.patch(), patch_bytes), "the finished patch is not there");
    check_patch(st.disc, patch_bytes, placements, fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto* st = new fuzz_state;  // lives as long as the process; its folder is removed at exit
    static const int cleanup = std::atexit([] { delete st; });
    static_cast<void>(cleanup);
    if (size < HEAD_LEN) return 0;
    const run_choices c = read_choices(data);
    st->disc.build(c, data + HEAD_LEN, size - HEAD_LEN);
    st->image.fill(st->disc.bytes().data(), st->disc.bytes().size());
    run_step(*st, c);
    return 0;
}
