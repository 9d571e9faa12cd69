/*
 * Builds refusals as plain values and later turns them into message text. message_format gives the
 * printf format for an ending, and the switch in format_refusal groups endings by the arguments
 * their format takes, so a format and its case must change together.
 */
#include "engine/refusal.h"

#include <cstdio>

#include "disc/sector.h"

// Keeps the pointer, not a copy, so text must outlive the refusal.
refusal refused(ending how, const char* text, unsigned first, unsigned second) {
    refusal r;
    r.how = how;
    r.text = text;
    r.first = first;
    r.second = second;
    return r;
}

// Any count but 1 takes an s, so 0 gives "0 sectors"; out is returned so the call can stand as an
// argument.
const char* counted(char* out, std::size_t len, std::uint64_t n, const char* noun) {
    std::snprintf(out, len, "%llu %s%s", static_cast<unsigned long long>(n), noun, n == 1 ? "" : "s");
    return out;
}

std::size_t format_refusal(const refusal& r, char* out, std::size_t len) {
    const char* format = message_format(r.how);
    int n = 0;
    switch (r.how) {
    case ending::needs_more_sectors: {
        // Each count has its own buffer, as both must still stand when snprintf reads them.
        char needs[48];
        char over[48];
        n = std::snprintf(out, len, format, r.text, counted(needs, sizeof needs, r.first, "sector"), r.second,
                          static_cast<unsigned>(r.second * USER_DATA_LEN),
                          counted(over, sizeof over, r.third, "byte"));
        break;
    }
    case ending::no_room:
    case ending::image_lba_differs:
    case ending::raw_sector_no_sync:
    case ending::subheader_copies_differ:
    case ending::needs_more_whole_sectors:
        n = std::snprintf(out, len, format, r.text, r.first, r.second);
        break;
    case ending::cue_bad_line:
    case ending::cue_data_not_at_start:
    case ending::cue_tree_elsewhere:
    case ending::image_low_first_lba:
    case ending::image_bad_block_size:
    case ending::not_whole_sectors: n = std::snprintf(out, len, format, r.text, r.first); break;
    case ending::form2_sector:
    case ending::no_data_sector:
    case ending::not_mode2_sector: n = std::snprintf(out, len, format, r.first); break;
    case ending::too_many_replacements:
        n = std::snprintf(out, len, format, static_cast<unsigned>(MAX_REPLACEMENTS));
        break;
    case ending::no_room_for_files: n = std::snprintf(out, len, format, r.first, r.text); break;
    case ending::not_in_image:
    case ending::overlap:
    case ending::cue_file_missing:
    case ending::cue_file_is_folder:
    case ending::cue_file_not_regular: n = std::snprintf(out, len, format, r.text, r.other); break;
    default: n = std::snprintf(out, len, format, r.text); break;
    }
    // The length of the whole message, which is len or more when out was too small and the text
    // was cut; 0 when formatting failed.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}
