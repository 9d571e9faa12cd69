#include "patch/image_records.h"

#include <cstring>

#include "patch/streams.h"
#include "platform/files.h"

namespace {

constexpr std::uint64_t NONE = ~std::uint64_t{0};
constexpr std::size_t READ_AHEAD_LEN = std::size_t{64} * 1024;

// Bytes read ahead of the sectors being rebuilt, which come in ascending
// order: one system call for many sectors instead of one each.
class read_ahead {
public:
    // Copies the n bytes at offset of a file of size bytes, known by key and
    // read with fill(offset, buffer, len); false when they can't be read.
    template <typename Fill>
    bool read(const void* key, std::uint64_t size, std::uint64_t offset, std::uint8_t* out, std::size_t n,
              Fill fill) {
        if (key != key_ || offset < start_ || offset + n > start_ + len_) {
            if (offset > size || n > size - offset) return false;
            const std::uint64_t left = size - offset;
            const std::size_t len = left < READ_AHEAD_LEN ? static_cast<std::size_t>(left) : READ_AHEAD_LEN;
            if (n > len || !fill(offset, buffer_, len)) return false;
            key_ = key;
            start_ = offset;
            len_ = len;
        }
        std::memcpy(out, buffer_ + (offset - start_), n);
        return true;
    }

private:
    const void* key_ = nullptr;
    std::uint64_t start_ = 0;
    std::size_t len_ = 0;
    std::uint8_t buffer_[READ_AHEAD_LEN]{};
};

read_ahead image_ahead;
read_ahead source_ahead;

bool writable(sector_layout layout) {
    return layout == sector_layout::mode1 || layout == sector_layout::mode2_form1;
}

bool changes_record(const placement& p) { return p.replaces_entry && p.size != p.old_size; }

// The smallest sector at or after lba that a placement's data or directory
// record falls in; NONE when there is none.
std::uint64_t next_touched(const placement* placements, std::size_t count, std::uint32_t lba) {
    std::uint64_t next = NONE;
    for (std::size_t i = 0; i < count; ++i) {
        const placement& p = placements[i];
        if (end_sector(p) > lba) {
            const std::uint32_t from = first_sector(p) > lba ? first_sector(p) : lba;
            if (from < next) next = from;
        }
        if (changes_record(p) && p.record_lba >= lba && p.record_lba < next) next = p.record_lba;
    }
    return next;
}

// Puts the placements' bytes and sizes into the user data of sector lba,
// marking each placement that wrote there.
outcome fill_sector(std::uint32_t lba, std::uint8_t* data, placement* placements, std::size_t count) {
    const std::uint64_t from = std::uint64_t{lba} * USER_DATA_LEN;
    for (std::size_t i = 0; i < count; ++i) {
        placement& p = placements[i];
        p.wrote_here = false;
        const std::uint64_t start = p.cd_start > from ? p.cd_start : from;
        const std::uint64_t end =
            p.cd_start + p.size < from + USER_DATA_LEN ? p.cd_start + p.size : from + USER_DATA_LEN;
        if (start < end) {
            const auto n = static_cast<std::size_t>(end - start);
            const auto fill = [&p](std::uint64_t at, std::uint8_t* out, std::size_t len) {
                return read_at(p.source, at, out, len);
            };
            if (!source_ahead.read(p.source, p.size, start - p.cd_start, data + (start - from), n, fill)) {
                p.read_short = true;
                return outcome::source_short;
            }
            p.wrote_here = true;
        }
        if (changes_record(p) && p.record_lba == lba) {
            store_both_endian(data + p.record_at + DIRECTORY_RECORD_SIZE_AT, p.size);
            p.wrote_here = true;
        }
    }
    return outcome::done;
}

void write_record(std::uint32_t offset, const std::uint8_t* data, std::size_t len) {
    std::uint8_t head[RECORD_HEAD_LEN];
    put_le32(head, offset);
    head[RECORD_OFFSET_LEN] = static_cast<std::uint8_t>(len);
    patch_stream.put(head, RECORD_HEAD_LEN);
    patch_stream.put(data, len);
}

}  // namespace

std::uint32_t first_sector(const placement& p) {
    return static_cast<std::uint32_t>(p.cd_start / USER_DATA_LEN);
}

std::uint32_t end_sector(const placement& p) {
    if (p.size == 0) return first_sector(p);
    return static_cast<std::uint32_t>((p.cd_start + p.size + USER_DATA_LEN - 1) / USER_DATA_LEN);
}

bool find_unwritable_sector(image_reader& image, const placement& p, std::uint32_t& lba) {
    std::uint8_t raw[RAW_SECTOR_LEN];
    for (lba = first_sector(p); lba < end_sector(p); ++lba) {
        if (!image.read_sector(lba, raw) || !writable(layout_of(raw))) return true;
    }
    return false;
}

// The first position from i on where the two sectors differ (RAW_SECTOR_LEN
// when none does), eight bytes a step over equal stretches.
std::size_t next_difference(const std::uint8_t* before, const std::uint8_t* now, std::size_t i) {
    for (; i + 8 <= RAW_SECTOR_LEN && std::memcmp(before + i, now + i, 8) == 0; i += 8) {
    }
    while (i < RAW_SECTOR_LEN && before[i] == now[i]) ++i;
    return i;
}

// True when all eight bytes at p and q differ.
bool all_eight_differ(const std::uint8_t* p, const std::uint8_t* q) {
    constexpr std::uint64_t ONES = 0x0101010101010101U;
    constexpr std::uint64_t HIGHS = 0x8080808080808080U;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, q, 8);
    const std::uint64_t v = a ^ b;  // a zero byte where they are equal
    return ((v - ONES) & ~v & HIGHS) == 0;
}

std::uint32_t write_sector_changes(std::uint32_t lba, const std::uint8_t* before, const std::uint8_t* now) {
    const std::uint32_t base = lba * static_cast<std::uint32_t>(RAW_SECTOR_LEN);
    std::uint32_t records = 0;
    for (std::size_t i = next_difference(before, now, 0); i < RAW_SECTOR_LEN;
         i = next_difference(before, now, i)) {
        // A run ends before RECORD_HEAD_LEN equal bytes in a row (a new record
        // costs no more than they do), at CHUNK_LEN bytes, or at the sector's end.
        const std::size_t start = i;
        std::size_t end = i + 1;
        for (i = end; i < RAW_SECTOR_LEN && i - start < CHUNK_LEN && i - end < RECORD_HEAD_LEN;) {
            if (i == end && i + 8 <= RAW_SECTOR_LEN && i + 8 - start <= CHUNK_LEN &&
                all_eight_differ(before + i, now + i)) {
                end = i += 8;  // new data differs nearly everywhere: eight bytes a step
                continue;
            }
            if (before[i] != now[i]) end = i + 1;
            ++i;
        }
        write_record(base + static_cast<std::uint32_t>(start), now + start, end - start);
        ++records;
        i = end;
    }
    return records;
}

outcome write_image_records(image_reader& image, placement* placements, std::size_t count,
                            std::uint32_t& records) {
    records = 0;
    for (std::uint64_t next = next_touched(placements, count, 0); next != NONE;
         next = next_touched(placements, count, static_cast<std::uint32_t>(next) + 1)) {
        const auto lba = static_cast<std::uint32_t>(next);
        std::uint8_t before[RAW_SECTOR_LEN];
        std::uint8_t now[RAW_SECTOR_LEN];
        const auto fill = [&image](std::uint64_t at, std::uint8_t* out, std::size_t len) {
            return image.read_at(at, out, len);
        };
        if (!image_ahead.read(&image, image.size(), std::uint64_t{lba} * RAW_SECTOR_LEN, before,
                              RAW_SECTOR_LEN, fill)) {
            return outcome::image_unreadable;
        }
        const sector_layout layout = layout_of(before);
        if (!writable(layout)) return outcome::image_unreadable;
        std::memcpy(now, before, RAW_SECTOR_LEN);
        const outcome filled = fill_sector(lba, now + user_data_at(layout), placements, count);
        if (filled != outcome::done) return filled;
        if (std::memcmp(now, before, RAW_SECTOR_LEN) == 0) continue;  // same data: the codes stay
        rebuild_check_codes(now, layout);
        records += write_sector_changes(lba, before, now);
        for (std::size_t i = 0; i < count; ++i) {
            if (placements[i].wrote_here) ++placements[i].sectors_rewritten;
        }
        if (!patch_stream.ok()) return outcome::patch_write_failed;
    }
    return patch_stream.ok() ? outcome::done : outcome::patch_write_failed;
}
