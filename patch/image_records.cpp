#include "patch/image_records.h"

#include <cstring>

#include "patch/streams.h"
#include "platform/files.h"

namespace {

constexpr std::uint64_t NONE = ~std::uint64_t{0};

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
            if (!read_at(p.source, start - p.cd_start, data + (start - from), n))
                return outcome::source_short;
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

std::uint32_t write_sector_changes(std::uint32_t lba, const std::uint8_t* before, const std::uint8_t* now) {
    const std::uint32_t base = lba * static_cast<std::uint32_t>(RAW_SECTOR_LEN);
    std::uint32_t records = 0;
    std::size_t start = 0;
    std::size_t end = 0;  // the run [start, end) of bytes to rewrite; empty while end is 0
    for (std::size_t i = 0; i < RAW_SECTOR_LEN; ++i) {
        if (before[i] == now[i]) continue;
        const bool joins = end != 0 && i - end < RECORD_HEAD_LEN && i + 1 - start <= CHUNK_LEN;
        if (!joins && end != 0) {
            write_record(base + static_cast<std::uint32_t>(start), now + start, end - start);
            ++records;
        }
        if (!joins) start = i;
        end = i + 1;
    }
    if (end != 0) {
        write_record(base + static_cast<std::uint32_t>(start), now + start, end - start);
        ++records;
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
        if (!image.read_sector(lba, before)) return outcome::image_unreadable;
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
