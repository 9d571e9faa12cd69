/*
 * Walks a patch's records once and fills a record_pass with counts, hazards and a bit map of the
 * touched image sectors. Hazards of single records are noted in the loop, while note_header runs
 * after it because it needs the final record count and whether the records were cut short. The
 * caller passes a new record_pass, since the counts are added to and not reset.
 */
#include "engine/check_records.h"

#include <algorithm>

namespace {

constexpr std::uint64_t SECTOR = RAW_SECTOR_LEN;
constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;

void note(hazard_seen& seen, std::uint64_t at, std::uint64_t offset) {
    if (seen.count++ == 0) {
        seen.first_at = at;
        seen.first_offset = offset;
    }
}

// Sector 10 is bit 2 of byte 1, the same layout record_pass::touches reads.
void set_bit(std::vector<std::uint8_t>& bits, std::uint32_t i) {
    bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] | 1U << (i % 8));
}

// What the header alone makes hazards of.
void note_header(const ppf_facts& f, record_pass& out) {
    const std::uint64_t whole = f.records_at;
    if (out.records == 0 && !out.cut_short && f.version == 2) note(out.seen(hazard::no_records), whole, 0);
    if (out.records == 0 && !out.cut_short && f.version == 3 && f.undo)
        note(out.seen(hazard::undo_no_records), whole, 0);
    if (out.cut_short) note(out.seen(hazard::cut_record), out.cut_at, 0);
    if (f.version == 1) note(out.seen(hazard::ppf1), 0, 0);
    if (f.version == 3 && f.image_type == PPF3_IMAGE_GI)
        note(out.seen(hazard::gi_image), PPF3_IMAGE_TYPE_AT, 0);
    if (f.version == 2 && f.has_trailer) note(out.seen(hazard::ppf2_trailer), f.diz_at, 0);
    if (f.version == 3 && f.has_trailer) note(out.seen(hazard::ppf3_trailer), f.diz_at, 0);
    if (f.has_image_size && f.image_size == PPF_IMAGE_SIZE) note(out.seen(hazard::size_one), whole, 0);
}

}  // namespace

void pass_records(ppf_bytes& bytes, const ppf_facts& facts, std::uint64_t image_size, std::uint32_t sectors,
                  record_pass& out) {
    // In an image no longer than the tail, the tail starts at byte 0, which also keeps the
    // unsigned subtraction from wrapping.
    const std::uint64_t tail = sectors > record_pass::UNPATCHED_END_SECTORS
                                   ? (sectors - record_pass::UNPATCHED_END_SECTORS) * SECTOR
                                   : 0;
    const std::uint64_t block_end = facts.check_block_at + CHECK_BLOCK_LEN;
    const bool block_undone = facts.version == 3 && facts.block_check && facts.undo;
    out.touched.assign(sectors / 8 + 1, 0);
    ppf_records records(bytes, facts);
    std::uint64_t last_end = 0;
    for (ppf_record r{}; records.next(r);) {
        ++out.records;
        if (r.damaged) {
            note(out.damaged, r.at, r.offset);
            continue;
        }
        out.bytes += r.len;
        if (r.offset >= FOUR_GIB) note(out.seen(hazard::offset_4gib), r.at, r.offset);
        // An empty record has no last byte: end - 1 below would fall before its offset, and wrap
        // at offset 0.
        if (r.len == 0) {
            if (r.offset >= image_size) note(out.seen(hazard::zero_length_at_end), r.at, r.offset);
            continue;
        }
        const std::uint64_t end = r.offset + r.len;
        if (r.offset < last_end) out.in_order = false;
        last_end = end;
        // With 2352-byte sectors, 4 bytes at offset 2350 end at 2354 and cross, as bytes 2350 and
        // 2353 lie in sectors 0 and 1; 2 bytes there end exactly at 2352 and do not.
        if (r.offset / SECTOR != (end - 1) / SECTOR) note(out.seen(hazard::crosses_sector), r.at, r.offset);
        // Comparing the offset first keeps image_size - r.offset from wrapping below zero.
        if (r.offset > image_size || r.len > image_size - r.offset)
            note(out.seen(hazard::past_end), r.at, r.offset);
        if (block_undone && r.offset < block_end && end > facts.check_block_at)
            note(out.seen(hazard::check_block_changed), r.at, r.offset);
        if (r.offset >= image_size) continue;
        const std::uint64_t inside = std::min(end, image_size);
        if (inside > tail) note(out.seen(hazard::last_sectors), r.at, r.offset);
        // The test against sectors keeps set_bit within touched even when image_size reaches
        // beyond the last whole sector.
        for (std::uint64_t s = r.offset / SECTOR; s * SECTOR < inside && s < sectors; ++s)
            set_bit(out.touched, static_cast<std::uint32_t>(s));
    }
    out.cut_short = records.problem() != ppf_problem::none;
    out.cut_at = records.problem_at();
    note_header(facts, out);
}
