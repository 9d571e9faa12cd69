/*
 * Turns what is wrong with a patch, or with its fit to an image, into a tool_stop, and a tool_stop
 * into its message. open_patch reads the header into ppf_facts and reports bad bytes through
 * stop_for_problem. match_header compares those facts with an image without judging them, and
 * stop_for_mismatch then picks the one stop to report. What first, second and third mean depends
 * on the ending, so the functions that fill them and format_tool_stop must agree.
 */
#include "engine/patch_tools.h"

#include <cstdio>

namespace {

using ull = unsigned long long;

}  // namespace

std::size_t format_tool_stop(const tool_stop& s, char* out, std::size_t len) {
    const char* format = message_format(s.how);
    const auto a = static_cast<ull>(s.first);
    const auto b = static_cast<ull>(s.second);
    const auto c = static_cast<ull>(s.third);
    int n = 0;
    // The format is chosen at run time, so each case must pass what its messages convert, in
    // number, type and order. An ending that prints numbers must not fall to default, where only
    // the name is passed.
    switch (s.how) {
    case ending::method_mismatch:
    case ending::unknown_image_type:
    case ending::patch_cut_short:
    case ending::check_block_missing:
    case ending::trailer_damaged:
    case ending::whole_at_signal: n = std::snprintf(out, len, format, s.name, a); break;
    case ending::not_patched:
    case ending::not_patched_overlapping:
    case ending::record_damaged:
    case ending::bad_patch_flag: n = std::snprintf(out, len, format, s.name, a, b); break;
    case ending::partly_applied:
    case ending::partly_applied_undoable:
    case ending::partly_undone: n = std::snprintf(out, len, format, s.name, a, b, s.other); break;
    case ending::size_mismatch:
    case ending::check_block_mismatch: n = std::snprintf(out, len, format, a, s.name, b); break;
    case ending::record_past_end: n = std::snprintf(out, len, format, a, b, s.name, c); break;
    case ending::image_low_first_lba:
    case ending::image_bad_block_size:
    case ending::cue_bad_line:
    case ending::cue_data_not_at_start:
    case ending::cue_tree_elsewhere:
        n = std::snprintf(out, len, format, s.name, static_cast<unsigned>(s.first));
        break;
    case ending::image_lba_differs:
        n = std::snprintf(out, len, format, s.name, static_cast<unsigned>(s.first),
                          static_cast<unsigned>(s.second));
        break;
    case ending::options_conflict:
    case ending::cant_make_room:
    case ending::cue_file_missing:
    case ending::cue_file_is_folder:
    case ending::cue_file_not_regular:
    case ending::not_with_tool: n = std::snprintf(out, len, format, s.name, s.other); break;
    default: n = std::snprintf(out, len, format, s.name); break;
    }
    // snprintf gives the length of the whole message: one of 100 characters in an 80-byte buffer
    // returns 100 with 79 kept, so the result may exceed what out holds. An error, which is
    // negative, becomes 0.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

const char* ppf_version_name(int version) {
    return version == 1 ? "PPF 1.0" : version == 2 ? "PPF 2.0" : "PPF 3.0";
}

tool_stop stop_for_problem(ppf_problem problem, const char* patch, std::uint64_t at, std::uint64_t value) {
    tool_stop s;
    s.name = patch;
    s.first = at;
    s.second = value;
    // how starts as ending::completed, so a problem without a case would let the run go on. Two
    // cases move value into first, because their messages print one number and it isn't the
    // position.
    switch (problem) {
    case ppf_problem::none: return TOOL_GO_ON;
    case ppf_problem::unreadable: s.how = ending::patch_unreadable; break;
    case ppf_problem::too_short: s.how = ending::patch_too_short; break;
    case ppf_problem::unknown_magic: s.how = ending::not_a_patch; break;
    case ppf_problem::method_mismatch:
        s.how = ending::method_mismatch;
        s.first = value;
        break;
    case ppf_problem::bad_flag: s.how = ending::bad_patch_flag; break;
    case ppf_problem::unknown_image_type:
        s.how = ending::unknown_image_type;
        s.first = value;
        break;
    case ppf_problem::record_cut_short: s.how = ending::patch_cut_short; break;
    }
    return s;
}

tool_stop open_patch(read_file& file, const char* name, ppf_facts& facts) {
    tool_stop s;
    s.name = name;
    if (!file.open(name)) {
        s.how = ending::cant_open_patch;
        return s;
    }
    const ppf_problem problem = read_ppf_header(file, facts);
    return stop_for_problem(problem, name, facts.problem_at, facts.problem_value);
}

header_match match_header(const ppf_facts& facts, std::uint64_t image_size, const std::uint8_t* image_block,
                          bool block_read) {
    header_match m;
    if (facts.has_image_size) {
        // PPF_IMAGE_SIZE is tested before the image's own size and gives is_one, which
        // stop_for_mismatch lets pass.
        m.size = facts.image_size == PPF_IMAGE_SIZE ? size_match::is_one
                 : facts.image_size == image_size   ? size_match::matches
                                                    : size_match::differs;
    }
    if (!facts.has_check_block) return m;
    m.block_all_zero = true;
    for (const std::uint8_t byte : facts.check_block) m.block_all_zero = m.block_all_zero && byte == 0;
    // image_block may be incomplete here, so it isn't read. block_all_zero is set already, as it
    // depends on the patch alone.
    if (!block_read) {
        m.block = block_match::missing;
        return m;
    }
    m.block = block_match::matches;
    for (std::size_t i = 0; i < CHECK_BLOCK_LEN; ++i) {
        if (facts.check_block[i] != image_block[i]) {
            m.block = block_match::differs;
            m.first_difference = i;
            break;
        }
    }
    return m;
}

tool_stop stop_for_mismatch(const ppf_facts& facts, const header_match& m, const char* image,
                            std::uint64_t image_size) {
    tool_stop s;
    s.name = image;
    // The size is looked at first, so when the block differs too, only the size is reported. For a
    // differing block, second is the offset inside it: a block at 37664 whose byte 5 differs gives
    // 37664 and 5.
    if (m.size == size_match::differs) {
        s.how = ending::size_mismatch;
        s.first = facts.image_size;
        s.second = image_size;
    } else if (m.block == block_match::missing) {
        s.how = ending::check_block_missing;
        s.first = facts.check_block_at;
    } else if (m.block == block_match::differs) {
        s.how = ending::check_block_mismatch;
        s.first = facts.check_block_at;
        s.second = m.first_difference;
    }
    return s;
}
