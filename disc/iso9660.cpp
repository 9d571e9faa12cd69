#include "disc/iso9660.h"

#include <algorithm>
#include <cstring>

#include "disc/edit_distance.h"
#include "disc/susp.h"

namespace {

constexpr char STANDARD_ID[] = "CD001";
constexpr std::size_t STANDARD_ID_LEN = 5;
constexpr std::size_t ROOT_RECORD_AT = 156;
constexpr std::size_t RECORD_MIN_LEN = 34;
constexpr std::size_t RECORD_FLAGS_AT = 25;
constexpr std::size_t RECORD_NAME_LEN_AT = 32;
constexpr std::size_t RECORD_NAME_AT = 33;
constexpr std::size_t RECORD_ATTRIBUTE_LEN_AT = 1;
constexpr std::size_t RECORD_FILE_UNIT_AT = 26;
constexpr std::size_t RECORD_GAP_AT = 27;
constexpr std::size_t XA_AREA_LEN = 14;               // after the name and its pad byte
constexpr std::size_t XA_ATTRIBUTES_AT = 4;           // big-endian 16-bit, in the XA area
constexpr std::size_t XA_SIGNATURE_AT = 6;            // "XA"
constexpr unsigned XA_STREAM_BITS = 0x1000 | 0x2000;  // Form 2, interleaved
constexpr std::size_t BLOCK_SIZE_AT = 128;            // both-endian 16-bit
constexpr std::uint8_t FLAG_DIRECTORY = 0x02;
constexpr std::uint8_t FLAG_ASSOCIATED = 0x04;
constexpr std::uint8_t FLAG_MULTI_EXTENT = 0x80;
constexpr std::uint64_t IMAGE_LIMIT = std::uint64_t{1} << 32;

constexpr std::uint8_t TYPE_PRIMARY = 1;
constexpr std::uint8_t TYPE_SUPPLEMENTARY = 2;  // Joliet, and enhanced descriptors
constexpr std::uint8_t TYPE_TERMINATOR = 255;
constexpr std::uint32_t MAX_MORE_DESCRIPTORS = 32;  // read after the primary one, at most
constexpr std::size_t PATH_TABLE_SIZE_AT = 132;     // both-endian
constexpr std::size_t PATH_TABLES_LE_AT = 140;      // the table and its optional copy, little-endian
constexpr std::size_t PATH_TABLES_BE_AT = 148;      // the same, big-endian

std::uint32_t little_endian_value(const std::uint8_t* field) {
    return field[0] | (std::uint32_t{field[1]} << 8) | (std::uint32_t{field[2]} << 16) |
           (std::uint32_t{field[3]} << 24);
}

std::uint32_t big_endian_value(const std::uint8_t* field) {
    return (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) |
           (std::uint32_t{field[2]} << 8) | field[3];
}

bool is_descriptor(const std::uint8_t* data, std::uint8_t type) {
    return data[0] == type && std::memcmp(data + 1, STANDARD_ID, STANDARD_ID_LEN) == 0;
}

// Whether the record's CD-XA area, where it has one, says its file holds
// Form 2 sectors or is interleaved.
bool says_xa_stream(const std::uint8_t* record, std::size_t len, std::size_t name_len) {
    const std::size_t area = RECORD_NAME_AT + name_len + (name_len % 2 == 0 ? 1 : 0);
    if (area + XA_AREA_LEN > len) return false;
    const std::uint8_t* xa = record + area;
    if (xa[XA_SIGNATURE_AT] != 'X' || xa[XA_SIGNATURE_AT + 1] != 'A') return false;
    const unsigned attributes = (unsigned{xa[XA_ATTRIBUTES_AT]} << 8) | xa[XA_ATTRIBUTES_AT + 1];
    return (attributes & XA_STREAM_BITS) != 0;
}

// The user data of a Mode 1 or Form 1 sector, or nullptr.
const std::uint8_t* user_data(image_reader& image, std::uint32_t sector, std::uint8_t* raw) {
    if (!image.read_sector(sector, raw)) return nullptr;
    const sector_layout layout = layout_of(raw);
    return carries_user_data(layout) ? raw + user_data_at(layout) : nullptr;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The length of a name without its ";version" and a "." that ends it.
std::size_t bare_len(const char* name, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        if (name[i] == ';') {
            len = i;
            break;
        }
    }
    if (len > 0 && name[len - 1] == '.') --len;
    return len;
}

// Compares one path component of each side, as disc tools match names.
bool same_component(const char* a, std::size_t a_len, const char* b, std::size_t b_len) {
    const bool a_versioned = std::memchr(a, ';', a_len) != nullptr;
    const bool b_versioned = std::memchr(b, ';', b_len) != nullptr;
    if (!(a_versioned && b_versioned)) {
        a_len = bare_len(a, a_len);
        b_len = bare_len(b, b_len);
    }
    if (a_len != b_len) return false;
    for (std::size_t i = 0; i < a_len; ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// The next component of a path from *p on; empty at its end.
std::size_t next_component(const char*& p) {
    while (*p == '/' || *p == '\\') ++p;
    std::size_t len = 0;
    while (p[len] != '\0' && p[len] != '/' && p[len] != '\\') ++len;
    return len;
}

bool same_path(const char* a, const char* b) {
    for (;;) {
        const std::size_t a_len = next_component(a);
        const std::size_t b_len = next_component(b);
        if (a_len == 0 || b_len == 0) return a_len == b_len;
        if (!same_component(a, a_len, b, b_len)) return false;
        a += a_len;
        b += b_len;
    }
}

// Orders paths by their components without versions, in any case: paths
// that same_path finds alike always compare equal here, so they sort
// together.
int compare_bare(const char* a, const char* b) {
    // Components that are the same bytes on both sides compare equal: the
    // comparison starts at the component in which they first differ.
    // A byte at a time at first, then, for paths alike that far, in chunks.
    constexpr std::size_t CHUNK = 64;
    std::size_t same = 0;
    while (same < CHUNK && a[same] != '\0' && a[same] == b[same]) ++same;
    if (same == CHUNK) {
        const std::size_t both = std::min(std::strlen(a), std::strlen(b));
        while (same + CHUNK <= both && std::memcmp(a + same, b + same, CHUNK) == 0) same += CHUNK;
        while (same < both && a[same] == b[same]) ++same;
    }
    while (same > 0 && a[same - 1] != '/' && a[same - 1] != '\\') --same;
    a += same;
    b += same;
    for (;;) {
        const std::size_t a_len = next_component(a);
        const std::size_t b_len = next_component(b);
        if (a_len == 0 || b_len == 0) return static_cast<int>(a_len != 0) - static_cast<int>(b_len != 0);
        const std::size_t a_bare = bare_len(a, a_len);
        const std::size_t b_bare = bare_len(b, b_len);
        for (std::size_t i = 0; i < a_bare && i < b_bare; ++i) {
            const auto x = static_cast<unsigned char>(upper(a[i]));
            const auto y = static_cast<unsigned char>(upper(b[i]));
            if (x != y) return x < y ? -1 : 1;
        }
        if (a_bare != b_bare) return a_bare < b_bare ? -1 : 1;
        a += a_len;
        b += b_len;
    }
}

// A path as closest() compares it: "/" before each component, in upper
// case, without its version. Its length, at most len - 1.
std::size_t plain_path(const char* path, char* out, std::size_t len) {
    std::size_t n = 0;
    for (std::size_t c_len = next_component(path); c_len > 0; path += c_len, c_len = next_component(path)) {
        const std::size_t bare = bare_len(path, c_len);
        if (n + 1 + bare >= len) break;
        out[n++] = '/';
        for (std::size_t i = 0; i < bare; ++i) out[n++] = upper(path[i]);
    }
    out[n] = '\0';
    return n;
}

}  // namespace

std::uint32_t both_endian_value(const std::uint8_t* field) { return little_endian_value(field); }

void store_both_endian(std::uint8_t* field, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        field[i] = static_cast<std::uint8_t>(value >> (8 * i));
        field[7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool is_volume_descriptor(const std::uint8_t* data) {
    return std::memcmp(data + 1, STANDARD_ID, STANDARD_ID_LEN) == 0;
}

volume_check check_volume(image_reader& image, volume_facts& facts, std::uint32_t sheet_first_lba) {
    std::uint8_t probe[STANDARD_ID_LEN + 1];
    if (image.read_at(ISO2048_DESCRIPTOR_AT, probe, sizeof probe) && is_descriptor(probe, TYPE_PRIMARY)) {
        return volume_check::iso_2048;
    }
    if (image.size() % RAW_SECTOR_LEN != 0) return volume_check::not_whole;
    if (image.size() >= IMAGE_LIMIT) return volume_check::too_large;
    std::uint8_t raw[RAW_SECTOR_LEN];
    if (!image.read_sector(DESCRIPTOR_LBA, raw) || layout_of(raw) == sector_layout::no_sync) {
        return volume_check::no_sync;
    }
    const std::uint8_t* pvd = user_data(image, DESCRIPTOR_LBA, raw);
    if (pvd == nullptr || !is_descriptor(pvd, TYPE_PRIMARY)) return volume_check::no_descriptor;
    if (!header_lba(raw, facts.named_lba) || facts.named_lba < DESCRIPTOR_LBA) {
        return volume_check::low_first_lba;
    }
    facts.first_lba = facts.named_lba - DESCRIPTOR_LBA;
    if (sheet_first_lba != ANY_FIRST_LBA && facts.first_lba != sheet_first_lba)
        return volume_check::lba_differs;
    facts.block_size = pvd[BLOCK_SIZE_AT] | static_cast<std::uint32_t>(pvd[BLOCK_SIZE_AT + 1] << 8);
    return facts.block_size == USER_DATA_LEN ? volume_check::ok : volume_check::bad_block_size;
}

const std::uint8_t* iso_tree::first_read(image_reader& image, std::uint32_t lba, std::uint8_t* raw) {
    if (lba < first_lba_) return nullptr;
    const std::uint32_t sector = lba - first_lba_;
    if (sector >= image.sector_count()) return nullptr;
    std::uint8_t& bits = sectors_read_[sector / 8];
    const auto bit = static_cast<std::uint8_t>(1U << (sector % 8));
    if ((bits & bit) != 0) return nullptr;
    bits = static_cast<std::uint8_t>(bits | bit);
    return user_data(image, sector, raw);
}

// The first sector from sector on, below end, that no walk has read yet;
// end when there is none. Runs of read sectors are passed 64 at a time.
std::uint32_t iso_tree::next_unread(std::uint32_t sector, std::uint32_t end) const {
    while (sector < end) {
        if (sector % 64 == 0 && end - sector >= 64) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, sectors_read_ + sector / 8, sizeof bits);
            if (bits == ~std::uint64_t{0}) {
                sector += 64;
                continue;
            }
        }
        if ((sectors_read_[sector / 8] & (1U << (sector % 8))) == 0) return sector;
        ++sector;
    }
    return end;
}

// The sectors from sector on that no walk has read yet, at most most and
// RUN_SECTORS of them, read into run_ with one call and marked read; their
// count, 0 when none can be read.
std::uint32_t iso_tree::read_run(image_reader& image, std::uint32_t sector, std::uint32_t most) {
    std::uint32_t n = 0;
    for (; n < most && n < RUN_SECTORS; ++n) {
        std::uint8_t& bits = sectors_read_[(sector + n) / 8];
        const auto bit = static_cast<std::uint8_t>(1U << ((sector + n) % 8));
        if ((bits & bit) != 0) break;
        bits = static_cast<std::uint8_t>(bits | bit);
    }
    if (n == 0) return 0;
    return image.read_at(std::uint64_t{sector} * RAW_SECTOR_LEN, run_, std::size_t{n} * RAW_SECTOR_LEN) ? n
                                                                                                        : 0;
}

bool iso_tree::read(image_reader& image, std::uint32_t first_lba) {
    entries_.clear();
    by_path_.clear();
    directories_.clear();
    text_.clear();
    continuations_.clear();
    susp_skip_ = 0;
    reserved_count_ = descriptor_count_ = 0;
    over_limit_ = false;
    first_lba_ = first_lba;
    std::memset(sectors_read_, 0, image.sector_count() / 8 + 1);
    std::uint8_t raw[RAW_SECTOR_LEN];
    const std::uint32_t pvd_lba = first_lba + DESCRIPTOR_LBA;
    const std::uint8_t* pvd = first_read(image, pvd_lba, raw);
    if (pvd == nullptr || !is_descriptor(pvd, TYPE_PRIMARY)) return false;
    volume_space_size_ = both_endian_value(pvd + VOLUME_SPACE_SIZE_AT);
    add_descriptor(pvd_lba, pvd);
    if (!walk_tree(image, pvd, true)) return false;
    // The other descriptors follow, up to the terminator; their trees name
    // the same files again, under other names.
    std::uint32_t end = pvd_lba + 1;
    for (std::uint32_t i = 1; i <= MAX_MORE_DESCRIPTORS; ++i, ++end) {
        const std::uint8_t* vd = first_read(image, pvd_lba + i, raw);
        if (vd == nullptr || std::memcmp(vd + 1, STANDARD_ID, STANDARD_ID_LEN) != 0) break;  // no descriptor
        if (is_descriptor(vd, TYPE_TERMINATOR)) {
            ++end;
            break;
        }
        if (!is_descriptor(vd, TYPE_SUPPLEMENTARY)) continue;
        add_descriptor(pvd_lba + i, vd);
        if (!walk_tree(image, vd, false)) return false;
    }
    reserve(pvd_lba, end - pvd_lba);  // the descriptors, up to the terminator
    sort_paths();
    return true;
}

void iso_tree::reserve(std::uint32_t lba, std::uint32_t sectors) {
    if (lba != 0 && sectors != 0 && reserved_count_ < MAX_RESERVED)
        reserved_[reserved_count_++] = {lba, sectors};
}

// A descriptor with a volume space size, and its path tables.
void iso_tree::add_descriptor(std::uint32_t lba, const std::uint8_t* descriptor) {
    if (descriptor_count_ == MAX_DESCRIPTORS) return;
    descriptor_lbas_[descriptor_count_++] = lba;
    const std::uint32_t sectors = sectors_for(both_endian_value(descriptor + PATH_TABLE_SIZE_AT));
    for (std::size_t i = 0; i < 2; ++i) {
        reserve(little_endian_value(descriptor + PATH_TABLES_LE_AT + 4 * i), sectors);
        reserve(big_endian_value(descriptor + PATH_TABLES_BE_AT + 4 * i), sectors);
    }
}

// The primary entries by path, and among the same path by their place in
// the tree, so find() meets the first of them first.
// Most discs record each folder's names in the order find() compares them:
// the tree walked depth first then is that order already, and one look at
// each neighbour shows it; else the entries are sorted.
void iso_tree::sort_paths() {
    depth_first_primary(by_path_);
    const auto before = [this](std::uint32_t a, std::uint32_t b) {
        const int order = compare_bare(path(entries_[a]), path(entries_[b]));
        return order != 0 ? order < 0 : a < b;
    };
    if (!std::is_sorted(by_path_.begin(), by_path_.end(), before))
        std::sort(by_path_.begin(), by_path_.end(), before);
}

// The primary entries but the root, each folder followed by what it lists,
// in the order of its records. A folder's entries follow each other in the
// table, as its walk added them.
void iso_tree::depth_first_primary(std::vector<std::uint32_t>& order) const {
    order.clear();
    constexpr std::uint32_t NONE = ~std::uint32_t{0};
    std::vector<std::uint32_t> first_child(entries_.size(), NONE);
    std::vector<std::uint32_t> child_end(entries_.size(), NONE);
    for (std::size_t i = 1; i < entries_.size() && entries_[i].primary; ++i) {
        const std::uint32_t p = entries_[i].parent;
        if (first_child[p] == NONE) first_child[p] = static_cast<std::uint32_t>(i);
        child_end[p] = static_cast<std::uint32_t>(i + 1);
    }
    struct span {
        std::uint32_t next;
        std::uint32_t end;
    };
    std::vector<span> open;
    if (!entries_.empty() && first_child[0] != NONE) open.push_back({first_child[0], child_end[0]});
    while (!open.empty()) {
        span& top = open.back();
        if (top.next == top.end) {
            open.pop_back();
            continue;
        }
        const std::uint32_t i = top.next++;
        if (!entries_[i].associated) order.push_back(i);
        if (first_child[i] != NONE) open.push_back({first_child[i], child_end[i]});
    }
}

// Adds the root that the descriptor names and everything below it.
bool iso_tree::walk_tree(image_reader& image, const std::uint8_t* descriptor, bool primary) {
    const std::uint8_t* root = descriptor + ROOT_RECORD_AT;
    iso_entry root_entry{};
    root_entry.lba = both_endian_value(root + DIRECTORY_RECORD_EXTENT_AT);
    root_entry.size = both_endian_value(root + DIRECTORY_RECORD_SIZE_AT);
    root_entry.record_lba = first_lba_ + DESCRIPTOR_LBA;
    root_entry.record_at = static_cast<std::uint16_t>(ROOT_RECORD_AT);
    root_entry.attribute_sectors = root[RECORD_ATTRIBUTE_LEN_AT];
    root_entry.directory = true;
    root_entry.primary = primary;
    root_entry.parent = static_cast<std::uint32_t>(entries_.size());
    if (!directories_.insert(root_entry.lba).second) return true;
    const std::size_t first = entries_.size();
    if (!add(root_entry, 0, nullptr, 0)) return false;
    // The table is its own queue: each directory adds its children behind it.
    for (std::size_t i = first; i < entries_.size(); ++i) {
        if (entries_[i].directory && !walk_directory(image, i)) return false;
    }
    return true;
}

bool iso_tree::add(const iso_entry& e, std::uint32_t parent_path, const std::uint8_t* name,
                   std::size_t name_len) {
    if (entries_.size() == MAX_ENTRIES) return stop_at_limit();
    iso_entry added = e;
    added.path_at = 0;  // "", the root's path, which the first entry's text holds
    if (e.primary || entries_.empty()) {
        const std::size_t parent_len = name == nullptr ? 0 : std::strlen(text_.data() + parent_path);
        const std::size_t len = name == nullptr ? 0 : parent_len + 1 + name_len;
        const std::size_t at = text_.size();
        if (len >= MAX_PATH_LEN || at + len + 1 > MAX_PATH_TEXT) return stop_at_limit();
        text_.resize(at + len + 1);
        char* out = text_.data() + at;
        if (name != nullptr) {
            std::memcpy(out, text_.data() + parent_path, parent_len);
            out[parent_len] = '/';
            std::memcpy(out + parent_len + 1, name, name_len);
        }
        out[len] = '\0';
        added.path_at = static_cast<std::uint32_t>(at);
    }
    entries_.push_back(added);
    return true;
}

void iso_tree::keep_continuation(const iso_extent& extent, void* tree) {
    static_cast<iso_tree*>(tree)->continuations_.push_back(extent);
}

bool iso_tree::stop_at_limit() {
    over_limit_ = true;
    return false;
}

// Adds the files and the directories not seen before that the directory at
// entries_[dir] lists. Records that don't fit their sector are skipped.
bool iso_tree::walk_directory(image_reader& image, std::size_t dir) {
    const iso_entry self = entries_[dir];
    const std::uint32_t sectors = sectors_for(self.size);
    const std::uint32_t start = data_lba(self);
    std::uint8_t extent_name[UINT8_MAX];  // of the last record, when it had the multi-extent flag
    std::size_t extent_name_len = 0;      // 0: it had not
    // The extent's sectors inside the image, counted from the image's first.
    const std::uint64_t image_end = first_lba_ + std::uint64_t{image.sector_count()};
    const std::uint64_t from = std::max<std::uint64_t>(start, first_lba_);
    const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{start} + sectors, image_end);
    const auto end = static_cast<std::uint32_t>(std::max(from, to) - first_lba_);
    std::uint32_t run_first = 0;  // the run of sectors in run_, from sector run_first on
    std::uint32_t run_count = 0;
    for (auto sector = static_cast<std::uint32_t>(from - first_lba_); sector < end; ++sector) {
        if (sector - run_first >= run_count) {
            sector = next_unread(sector, end);
            if (sector == end) break;
            run_first = sector;
            run_count = read_run(image, sector, end - sector);
            if (run_count == 0) continue;  // unreadable
        }
        const auto lba = static_cast<std::uint32_t>(sector + first_lba_);
        // cppcheck-suppress redundantInitialization ; the run is read before its sectors are walked
        const std::uint8_t* raw = &run_[std::size_t{sector - run_first} * RAW_SECTOR_LEN];
        const sector_layout layout = layout_of(raw);
        if (!carries_user_data(layout)) continue;
        const std::uint8_t* data = raw + user_data_at(layout);
        const bool root_start = dir == 0 && lba == start;
        read_sector_continuations(image, first_lba_, data, root_start, susp_skip_, keep_continuation, this);
        for (std::size_t at = 0; at + RECORD_MIN_LEN <= USER_DATA_LEN;) {
            const std::uint8_t* record = data + at;
            const std::size_t len = record[0];
            if (len < RECORD_MIN_LEN || at + len > USER_DATA_LEN) break;  // padding to the sector's end
            at += len;
            const std::size_t name_len = record[RECORD_NAME_LEN_AT];
            if (name_len == 0 || RECORD_NAME_AT + name_len > len) continue;
            if (name_len == 1 && record[RECORD_NAME_AT] <= 1) continue;  // "." and ".."
            const std::uint8_t flags = record[RECORD_FLAGS_AT];
            iso_entry e{};
            e.associated = (flags & FLAG_ASSOCIATED) != 0;
            e.lba = both_endian_value(record + DIRECTORY_RECORD_EXTENT_AT);
            e.size = both_endian_value(record + DIRECTORY_RECORD_SIZE_AT);
            e.record_lba = lba;
            e.record_at = static_cast<std::uint16_t>(record - data);
            e.attribute_sectors = record[RECORD_ATTRIBUTE_LEN_AT];
            e.directory = (flags & FLAG_DIRECTORY) != 0 && !e.associated;
            e.primary = self.primary;
            e.parent = static_cast<std::uint32_t>(dir);
            e.interleaved = record[RECORD_FILE_UNIT_AT] != 0 || record[RECORD_GAP_AT] != 0;
            e.xa_stream = says_xa_stream(record, len, name_len);
            const std::uint8_t* name = record + RECORD_NAME_AT;
            const bool continues =
                extent_name_len == name_len && std::memcmp(extent_name, name, name_len) == 0;
            e.multi_extent = continues || (flags & FLAG_MULTI_EXTENT) != 0;
            extent_name_len = (flags & FLAG_MULTI_EXTENT) != 0 ? name_len : 0;
            std::memcpy(extent_name, name, extent_name_len);
            if (e.directory) {
                if (!directories_.insert(e.lba).second) continue;  // a loop, or a directory listed twice
            }
            if (!add(e, self.path_at, record + RECORD_NAME_AT, name_len)) return false;
        }
    }
    return true;
}

long iso_tree::find(const char* wanted) const {
    const auto end = by_path_.end();
    auto at = std::lower_bound(by_path_.begin(), end, wanted, [this](std::uint32_t i, const char* w) {
        return compare_bare(path(entries_[i]), w) < 0;
    });
    for (; at != end && compare_bare(path(entries_[*at]), wanted) == 0; ++at) {
        if (same_path(wanted, path(entries_[*at]))) return static_cast<long>(*at);
    }
    return -1;
}

long iso_tree::closest(const char* wanted) const {
    char want[EDIT_MAX_LEN];  // paths longer than the edit count takes are cut
    char have[EDIT_MAX_LEN];
    const std::size_t want_len = plain_path(wanted, want, sizeof want);
    long best = -1;
    std::size_t best_edits = ~std::size_t{0};
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        if (!entries_[i].primary || entries_[i].directory || entries_[i].associated) continue;
        const std::size_t have_len = plain_path(path(entries_[i]), have, sizeof have);
        const std::size_t edits = edits_below(want, want_len, have, have_len, best_edits);
        if (edits < best_edits) {
            best_edits = edits;
            best = static_cast<long>(i);
        }
    }
    return best;
}
