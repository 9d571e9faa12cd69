// A check's first pass over a patch's records: how many there are and how
// many bytes they write, the faults and applier hazards each one shows, and
// the image's sectors they touch. Reads the records once, in patch order,
// and nothing of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc/free_map.h"
#include "patch/ppf_reader.h"

// Patterns in a patch that known appliers mishandle, in the order a report
// tells them; some of them are faults as well.
enum class hazard {
    no_records,           // PPF 2.0: the reference applier loops, DuckStation refuses
    undo_no_records,      // RomPatcher.js throws
    cut_record,           // the reference applier loops
    crosses_sector,       // a record across a 2352-byte sector end
    past_end,             // a record past the image's end
    offset_4gib,          // an offset that needs more than 32 bits
    zero_length_at_end,   // a record of no bytes at or past the image's end
    ppf1,                 // pop-fe can't read PPF 1.0
    gi_image,             // image type 1
    ppf2_trailer,         // PCSX-Redux reads the PPF 2.0 trailer as records
    ppf3_trailer,         // pop-fe fails after patching
    size_one,             // the image size field of a patch made without the image
    last_sectors,         // DuckStation leaves the last 150 sectors of a bare .bin as they are
    check_block_changed,  // the reference applier can't undo the patch
};
constexpr std::size_t HAZARD_COUNT = 14;

struct hazard_seen {
    std::uint64_t count = 0;
    std::uint64_t first_at = 0;  // the first record's place in the patch
    std::uint64_t first_offset = 0;
};

struct record_pass {
    // DuckStation's bare .bin: the sectors at the end it does not patch,
    // those the placement of files takes last.
    static constexpr std::uint32_t UNPATCHED_END_SECTORS = free_map::TAIL_SECTORS;

    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
    bool cut_short = false;  // or unreadable
    std::uint64_t cut_at = 0;
    hazard_seen damaged;  // records whose end passes the largest file offset
    bool in_order = true;
    hazard_seen hazards[HAZARD_COUNT];
    std::vector<std::uint8_t> touched;  // a bit for each sector of the image

    hazard_seen& seen(hazard h) { return hazards[static_cast<std::size_t>(h)]; }
    bool touches(std::uint32_t sector) const { return (touched[sector / 8] >> (sector % 8) & 1U) != 0; }
};

// The pass over every record of the patch, for an image of image_size
// bytes in sectors raw sectors. A damaged record is counted and skipped;
// the records after it are read all the same.
void pass_records(ppf_bytes& bytes, const ppf_facts& facts, std::uint64_t image_size, std::uint32_t sectors,
                  record_pass& out);
