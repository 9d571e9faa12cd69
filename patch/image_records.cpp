#include "patch/image_records.h"

#include <cstring>

#include "patch/streams.h"
#include "platform/files.h"

namespace {

constexpr std::uint64_t NONE = ~std::uint64_t{0};

bool changes_user_data(const placement& p, std::uint32_t lba) {
    return first_sector(p) <= lba && lba < end_sector(p);
}

// n bytes of the placement's file from offset at, through its read-ahead
// window; the file is opened at its first read.
bool read_source(placement& p, read_ahead& source, std::uint64_t at, std::uint8_t* out, std::size_t n) {
    const auto fill = [&p](std::uint64_t from, std::uint8_t* buffer, std::size_t len) {
        return read_raw_at(p.source, from, buffer, len);
    };
    if (p.source.handle == -1 && !open_raw_input(p.name, p.source)) return false;
    return source.read(&p, p.size, at, out, n, fill);
}

// n bytes of the image from raw offset at, through its read-ahead window.
bool read_image(image_reader& image, read_ahead& ahead, std::uint64_t at, std::uint8_t* out, std::size_t n) {
    const auto fill = [&image](std::uint64_t from, std::uint8_t* buffer, std::size_t len) {
        return image.read_at(from, buffer, len);
    };
    return ahead.read(&image, image.size(), at, out, n, fill);
}

// True when the placement writes into no sector from lba on: an empty file
// in the place of an empty one writes into none, not even the sector at its
// LBA, which may be Form 2, audio or past the image's end.
bool done_before(const placement& p, std::uint64_t lba) {
    return end_sector(p) <= lba || end_sector(p) == first_sector(p);
}

// Puts the placement's bytes into the user data of sector lba: zeros after
// the end of a file that replaces one of the tree, and its end marks on its
// last sector.
outcome fill_data(std::uint32_t lba, std::uint8_t* raw, sector_layout layout, placement& p,
                  read_ahead& source_ahead) {
    std::uint8_t* data = raw + user_data_at(layout);
    const std::uint64_t from = std::uint64_t{lba} * USER_DATA_LEN;
    const std::uint64_t start = p.cd_start > from ? p.cd_start : from;
    const std::uint64_t end =
        p.cd_start + p.size < from + USER_DATA_LEN ? p.cd_start + p.size : from + USER_DATA_LEN;
    if (start < end) {
        const auto n = static_cast<std::size_t>(end - start);
        const auto fill = [&p](std::uint64_t at, std::uint8_t* out, std::size_t len) {
            return read_raw_at(p.source, at, out, len);
        };
        if ((p.source.handle == -1 && !open_raw_input(p.name, p.source)) ||
            !source_ahead.read(&p, p.size, start - p.cd_start, data + (start - from), n, fill)) {
            p.read_short = true;
            return outcome::source_short;
        }
    }
    const bool last = lba + 1 == end_sector(p);
    if (lba == p.old_last && !last) clear_end_marks(raw);
    if (last && p.replaces_entry) {
        const std::uint64_t tail = start < end ? end : from;
        std::memset(data + (tail - from), 0, static_cast<std::size_t>(from + USER_DATA_LEN - tail));
    }
    if (last && p.end_marks != 0 && layout == sector_layout::mode2_form1) set_end_marks(raw, p.end_marks);
    return outcome::done;
}

// Puts one of the placement's whole sectors into sector lba: the new
// subheader, data and codes after the image's own sync and header, and the
// end marks on its last sector. The codes are rebuilt once the sector is
// complete.
outcome fill_whole_sector(std::uint32_t lba, std::uint8_t* raw, sector_layout layout, placement& p,
                          read_ahead& source_ahead) {
    if (!is_mode2(layout)) return outcome::image_unreadable;
    const std::uint64_t at =
        std::uint64_t{lba - first_sector(p)} * p.sector_len + (p.sector_len - MODE2_BODY_LEN);
    if (!read_source(p, source_ahead, at, raw + SUBHEADER_AT, MODE2_BODY_LEN)) {
        p.read_short = true;
        return outcome::source_short;
    }
    if (lba + 1 == end_sector(p) && p.end_marks != 0) set_end_marks(raw, p.end_marks);
    return outcome::done;
}

// The record's head, its data, and with undo data the bytes it replaces.
void write_record(const record_form& form, std::uint32_t offset, const std::uint8_t* data,
                  const std::uint8_t* old, std::size_t len) {
    std::uint8_t head[PPF3_RECORD_OFFSET_LEN + RECORD_LENGTH_LEN];
    put_le(head, offset, form.offset_len);
    head[form.offset_len] = static_cast<std::uint8_t>(len);
    patch_stream.put(head, form.head_len());
    patch_stream.put(data, len);
    if (form.undo) patch_stream.put(old, len);
}

}  // namespace

byte_edit both_endian_edit(std::uint32_t sector, std::size_t at, std::uint32_t value, std::size_t placement) {
    byte_edit edit{};
    edit.sector = sector;
    edit.at = static_cast<std::uint16_t>(at);
    edit.len = 8;
    store_both_endian(edit.bytes, value);
    edit.placement = static_cast<std::uint32_t>(placement);
    return edit;
}

std::uint32_t first_sector(const placement& p) {
    return static_cast<std::uint32_t>(p.cd_start / USER_DATA_LEN);
}

std::uint32_t end_sector(const placement& p) {
    if (p.sector_len != 0) return first_sector(p) + p.size / p.sector_len;
    if (p.size == 0) return first_sector(p) + (p.replaces_entry && p.old_size > 0 ? 1U : 0U);
    return static_cast<std::uint32_t>((p.cd_start + p.size + USER_DATA_LEN - 1) / USER_DATA_LEN);
}

std::uint16_t whole_sector_len(placement& p, read_ahead& source) {
    bool body = p.size > 0 && p.size % MODE2_BODY_LEN == 0;
    bool raw = p.size > 0 && p.size % RAW_SECTOR_LEN == 0;
    if (body && raw) {
        std::uint8_t head[SYNC_LEN];
        raw = read_source(p, source, 0, head, SYNC_LEN) && has_sync(head);
        body = !raw;
    }
    if (raw) return RAW_SECTOR_LEN;
    return body ? MODE2_BODY_LEN : 0;
}

sector_fault find_sector_fault(placement& p, read_ahead& source, std::uint32_t& index) {
    const std::size_t skip = p.sector_len - MODE2_BODY_LEN;  // a raw sector's sync and header
    std::uint8_t head[FORM1_DATA_AT];                        // up to the subheader's end, as in the image
    for (index = 0; index < end_sector(p) - first_sector(p); ++index) {
        const std::uint64_t at = std::uint64_t{index} * p.sector_len;
        if (!read_source(p, source, at, head + SUBHEADER_AT - skip, FORM1_DATA_AT - SUBHEADER_AT + skip))
            return sector_fault::unreadable;
        if (skip != 0 && !has_sync(head)) return sector_fault::no_sync;
        if (!subheader_copies_agree(head)) return sector_fault::subheader_copies_differ;
    }
    return sector_fault::none;
}

bool read_sector_head(image_reader& image, read_ahead& image_ahead, std::uint32_t lba, std::uint8_t* head) {
    return read_image(image, image_ahead, static_cast<std::uint64_t>(lba) * RAW_SECTOR_LEN, head,
                      FORM1_DATA_AT);
}

bool read_sector_ahead(image_reader& image, read_ahead& image_ahead, std::uint32_t lba, std::uint8_t* raw) {
    return read_image(image, image_ahead, static_cast<std::uint64_t>(lba) * RAW_SECTOR_LEN, raw,
                      RAW_SECTOR_LEN);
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

std::uint32_t write_sector_changes(std::uint32_t lba, const std::uint8_t* before, const std::uint8_t* now,
                                   const record_form& form) {
    const std::uint32_t base = lba * static_cast<std::uint32_t>(RAW_SECTOR_LEN);
    std::uint32_t records = 0;
    for (std::size_t i = next_difference(before, now, 0); i < RAW_SECTOR_LEN;
         i = next_difference(before, now, i)) {
        // A run ends before RECORD_HEAD_LEN equal bytes in a row (a new record
        // costs no more than they do), at CHUNK_LEN bytes, or at the sector's end.
        // With PPF 3.0's undo data the same holds: each joined byte costs two,
        // a head nine.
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
        write_record(form, base + static_cast<std::uint32_t>(start), now + start, before + start,
                     end - start);
        ++records;
        i = end;
    }
    return records;
}

namespace {

// The sweep over the sectors that a patch touches, in ascending order.
class sector_sweep {
public:
    explicit sector_sweep(image_edits& edits) : edits_(edits) {}

    // The next touched sector at or after lba; NONE when there is none.
    std::uint64_t next(std::uint64_t lba) {
        for (; data_ < edits_.count && done_before(at(data_), lba); ++data_)
            close_raw_input(at(data_).source);
        while (field_ < edits_.field_count && edits_.fields[field_].sector < lba) ++field_;
        std::uint64_t next = NONE;
        if (data_ < edits_.count) next = first_sector(at(data_)) > lba ? first_sector(at(data_)) : lba;
        if (field_ < edits_.field_count && edits_.fields[field_].sector < next)
            next = edits_.fields[field_].sector;
        return next;
    }

    // Rebuilds the user data of sector lba into raw, or the whole sector
    // that a file of whole sectors puts there.
    outcome fill(std::uint32_t lba, std::uint8_t* raw, sector_layout layout, read_ahead& source_ahead) {
        touched_count_ = 0;
        whole_ = false;
        for (std::size_t i = data_; i < edits_.count && first_sector(at(i)) <= lba; ++i) {
            placement& p = at(i);
            if (!changes_user_data(p, lba)) continue;
            if (p.sector_len == 0 && !carries_user_data(layout)) return outcome::image_unreadable;
            whole_ = whole_ || p.sector_len != 0;
            const outcome filled = p.sector_len != 0 ? fill_whole_sector(lba, raw, layout, p, source_ahead)
                                                     : fill_data(lba, raw, layout, p, source_ahead);
            if (filled != outcome::done) return filled;
            touch(edits_.order[i]);
        }
        std::uint8_t* data = raw + user_data_at(layout);
        for (std::size_t f = field_; f < edits_.field_count && edits_.fields[f].sector == lba; ++f) {
            if (!carries_user_data(layout)) return outcome::image_unreadable;
            const byte_edit& edit = edits_.fields[f];
            std::memcpy(data + edit.at, edit.bytes, edit.len);
            touch(edit.placement);
        }
        return outcome::done;
    }

    // True when the sector last filled holds a whole sector of a file.
    bool took_whole_sector() const { return whole_; }

    // The placement whose new sectors include lba, or nullptr.
    const placement* making(std::uint32_t lba) {
        for (std::size_t i = data_; i < edits_.count && first_sector(at(i)) <= lba; ++i) {
            const placement& p = at(i);
            if (p.new_from != NO_SECTOR && p.new_from <= lba && lba < end_sector(p)) return &p;
        }
        return nullptr;
    }

    // Counts the sector as rewritten for each placement that wrote into it.
    void count_rewrites(bool changed) {
        for (std::size_t i = 0; i < touched_count_; ++i) {
            placement& p = edits_.placements[touched_[i]];
            if (changed) ++p.sectors_rewritten;
            p.wrote_here = false;
        }
    }

private:
    placement& at(std::size_t i) const { return edits_.placements[edits_.order[i]]; }

    void touch(std::uint32_t i) {
        placement& p = edits_.placements[i];
        if (p.wrote_here || touched_count_ == MAX_TOUCHED) return;
        p.wrote_here = true;
        touched_[touched_count_++] = i;
    }

    // A sector holds at most 60 directory records, and the data of a few files.
    static constexpr std::size_t MAX_TOUCHED = 128;
    std::uint32_t touched_[MAX_TOUCHED]{};
    std::size_t touched_count_ = 0;
    bool whole_ = false;

    image_edits& edits_;
    std::size_t data_ = 0;
    std::size_t field_ = 0;
};

// A record that rewrites the first byte of the first file's data with the
// value it already has.
outcome write_unchanged_record(image_reader& image, const placement& p, const record_form& form,
                               std::uint32_t& records) {
    std::uint8_t raw[RAW_SECTOR_LEN];
    std::uint32_t lba = first_sector(p);
    if (!image.read_sector(lba, raw) || !(carries_user_data(layout_of(raw)) || is_mode2(layout_of(raw)))) {
        lba = DESCRIPTOR_LBA;  // an empty file at the image's end: the descriptor's first byte
        if (!image.read_sector(lba, raw)) return outcome::image_unreadable;
    }
    const std::size_t at =
        user_data_at(layout_of(raw)) + (lba == first_sector(p) ? p.cd_start % USER_DATA_LEN : 0);
    write_record(form, lba * static_cast<std::uint32_t>(RAW_SECTOR_LEN) + static_cast<std::uint32_t>(at),
                 raw + at, raw + at, 1);
    records = 1;
    return patch_stream.ok() ? outcome::done : outcome::patch_write_failed;
}

void close_sources(image_edits& edits) {
    for (std::size_t i = 0; i < edits.count; ++i) close_raw_input(edits.placements[i].source);
}

outcome sweep_sectors(image_reader& image, image_edits& edits, read_windows& windows, std::uint32_t& records,
                      const record_form& form) {
    sector_sweep sweep(edits);
    for (std::uint64_t next = sweep.next(0); next != NONE; next = sweep.next(next + 1)) {
        const auto lba = static_cast<std::uint32_t>(next);
        std::uint8_t before[RAW_SECTOR_LEN];
        std::uint8_t now[RAW_SECTOR_LEN];
        const auto fill = [&image](std::uint64_t at, std::uint8_t* out, std::size_t len) {
            return image.read_at(at, out, len);
        };
        if (!windows.image.read(&image, image.size(), std::uint64_t{lba} * RAW_SECTOR_LEN, before,
                                RAW_SECTOR_LEN, fill)) {
            return outcome::image_unreadable;
        }
        sector_layout layout = layout_of(before);
        std::memcpy(now, before, RAW_SECTOR_LEN);
        if (const placement* grown = sweep.making(lba)) {
            layout = make_data_sector(now, grown->mode1, grown->subheader);
        } else if (!carries_user_data(layout) && !is_mode2(layout)) {
            return outcome::image_unreadable;
        }
        const outcome filled = sweep.fill(lba, now, layout, windows.source);
        if (filled != outcome::done) return filled;
        bool changed = std::memcmp(now, before, RAW_SECTOR_LEN) != 0;
        if (changed && sweep.took_whole_sector()) {
            rebuild_mode2_codes(now, before);
            changed = std::memcmp(now, before, RAW_SECTOR_LEN) != 0;  // it differed only in its codes
        } else if (changed) {
            rebuild_check_codes(now, layout);
        }
        sweep.count_rewrites(changed);
        if (!changed) continue;  // same data: the codes stay
        records += write_sector_changes(lba, before, now, form);
        if (!patch_stream.ok()) return outcome::patch_write_failed;
    }
    return outcome::done;
}

}  // namespace

outcome write_image_records(image_reader& image, image_edits& edits, read_windows& windows,
                            std::uint32_t& records, const record_form& form) {
    records = 0;
    const outcome swept = sweep_sectors(image, edits, windows, records, form);
    close_sources(edits);
    if (swept != outcome::done) return swept;
    if (records == 0 && edits.count > 0)
        return write_unchanged_record(image, edits.placements[0], form, records);
    return patch_stream.ok() ? outcome::done : outcome::patch_write_failed;
}
