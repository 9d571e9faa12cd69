/*
 * Steps through the records of one directory sector and reports the blocks their CE entries lead
 * to. read_sector_continuations finds the records, system_use_entries locates the entries in each,
 * continuations_in picks out the CE entries, and follow reads the areas these name, which may name
 * more. The caller keeps skip between calls: the root's first sector sets it and later sectors use
 * it, so that sector has to come first.
 */
#include "disc/susp.h"

#include <cstring>

namespace {

constexpr std::size_t ENTRY_HEAD = 4;  // signature, length, version
constexpr std::size_t CE_LEN = 28;
constexpr std::size_t CE_LBA_AT = 4;  // each both-endian
constexpr std::size_t CE_OFFSET_AT = 12;
constexpr std::size_t CE_LENGTH_AT = 20;
constexpr std::size_t RECORD_MIN_LEN = 34;
constexpr std::size_t RECORD_NAME_LEN_AT = 32;
constexpr std::size_t RECORD_NAME_AT = 33;
constexpr std::size_t XA_LEN = 14;
constexpr std::size_t XA_SIGNATURE_AT = 6;
constexpr std::size_t SP_LEN = 7;
constexpr std::size_t SP_SKIP_AT = 6;
constexpr std::size_t MAX_CHAIN = 32;  // areas followed from one record
constexpr std::size_t MAX_PER_AREA = 16;

bool is_signature_byte(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True when an entry of at least ENTRY_HEAD bytes that fits len starts at p.
bool is_entry(const std::uint8_t* p, std::size_t len) {
    // The length byte is read once len covers it. A length of at least 4 keeps a walk over entries
    // moving, and one within len keeps it from passing the end.
    return len >= ENTRY_HEAD && is_signature_byte(p[0]) && is_signature_byte(p[1]) && p[2] >= ENTRY_HEAD &&
           p[2] <= len;
}

bool is(const std::uint8_t* p, const char* signature) {
    return p[0] == static_cast<std::uint8_t>(signature[0]) && p[1] == static_cast<std::uint8_t>(signature[1]);
}

// Each area named from a record's entries, and those its areas name in turn.
struct walk_target {
    extent_found found;
    void* context;
};

void follow(image_reader& image, std::uint32_t first_lba, const std::uint8_t* entries, std::size_t len,
            const walk_target& out) {
    // Both list and queue: areas found while reading one are added behind it. Areas that name each
    // other in a circle stop once 32 have been queued.
    susp_continuation pending[MAX_CHAIN];
    std::size_t count = continuations_in(entries, len, pending, MAX_CHAIN);
    for (std::size_t i = 0; i < count; ++i) {
        const susp_continuation ce = pending[i];
        // Reported before the read, so a block that can't be read still counts as taken.
        out.found({ce.lba, continuation_sectors(ce)}, out.context);
        if (ce.offset >= USER_DATA_LEN) continue;  // its bytes lie past the block; it is owned all the same
        std::uint8_t raw[RAW_SECTOR_LEN];
        const std::uint8_t* data = read_user_data(image, first_lba, ce.lba, raw);
        if (data == nullptr) continue;
        // Entries are looked for in the area's first block alone: offset 2000 and length 100 give
        // 48 bytes, though two sectors were reported.
        const std::size_t area =
            ce.length < USER_DATA_LEN - ce.offset ? ce.length : USER_DATA_LEN - ce.offset;
        susp_continuation more[MAX_PER_AREA];
        const std::size_t n = continuations_in(data + ce.offset, area, more, MAX_PER_AREA);
        for (std::size_t k = 0; k < n && count < MAX_CHAIN; ++k) pending[count++] = more[k];
    }
}

// The skip length the "SP" entry of the root's "." record gives, or 0.
std::size_t skip_of(const std::uint8_t* record) {
    std::size_t at = 0;
    const std::size_t len = system_use_entries(record, 0, at);
    const std::uint8_t* p = record + at;
    return len >= SP_LEN && is(p, "SP") && p[4] == 0xBE && p[5] == 0xEF ? p[SP_SKIP_AT] : 0;
}

}  // namespace

std::uint32_t continuation_sectors(const susp_continuation& ce) {
    const std::uint64_t end = std::uint64_t{ce.offset} + ce.length;
    const auto sectors = static_cast<std::uint32_t>((end + USER_DATA_LEN - 1) / USER_DATA_LEN);
    return sectors == 0 ? 1 : sectors;
}

std::size_t continuations_in(const std::uint8_t* bytes, std::size_t len, susp_continuation* out,
                             std::size_t max) {
    std::size_t found = 0;
    // at never passes len, so len - at can't wrap; at the end it is 0 and is_entry stops the loop.
    for (std::size_t at = 0; is_entry(bytes + at, len - at);) {
        const std::uint8_t* entry = bytes + at;
        if (is(entry, "ST")) break;
        if (is(entry, "CE") && entry[2] >= CE_LEN && found < max) {
            out[found++] = {both_endian_value(entry + CE_LBA_AT), both_endian_value(entry + CE_OFFSET_AT),
                            both_endian_value(entry + CE_LENGTH_AT)};
        }
        at += entry[2];
    }
    return found;
}

std::size_t system_use_entries(const std::uint8_t* record, std::size_t skip, std::size_t& at) {
    const std::size_t len = record[0];
    const std::size_t name_len = record[RECORD_NAME_LEN_AT];
    // A name of 12 bytes gets a pad byte, so with no skip the entries start at 46; a name of 1
    // needs none and they start at 34.
    at = RECORD_NAME_AT + name_len + (name_len % 2 == 0 ? 1 : 0) + skip;
    if (len < RECORD_MIN_LEN || at >= len) return 0;
    if (!is_entry(record + at, len - at) && len - at >= XA_LEN &&
        std::memcmp(record + at + XA_SIGNATURE_AT, "XA", 2) == 0)
        at += XA_LEN;
    return at < len ? len - at : 0;
}

void read_sector_continuations(image_reader& image, std::uint32_t first_lba, const std::uint8_t* data,
                               bool root_start, std::size_t& skip, extent_found found, void* context) {
    const walk_target out{found, context};
    for (std::size_t at = 0; at + RECORD_MIN_LEN <= USER_DATA_LEN;) {
        const std::uint8_t* record = data + at;
        // A length of 0 ends the sector here; without this check the loop would not advance.
        if (record[0] < RECORD_MIN_LEN || at + record[0] > USER_DATA_LEN) break;
        at += record[0];
        const bool root_dot = root_start && record == data;
        if (root_dot) skip = skip_of(record);
        std::size_t from = 0;
        const std::size_t len = system_use_entries(record, root_dot ? 0 : skip, from);
        follow(image, first_lba, record + from, len, out);
    }
}
