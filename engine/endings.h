// Every way a run can end, with its message and exit status. The messages
// are printf formats; the front ends print them.
#pragma once

enum class ending {
    completed,
    usage,
    help,
    version,
    listed,
    cant_open,
    unmeasurable,
    too_large,
    would_overwrite,
    cant_create,
    description_unfinished,
    terminal_closed,
    no_offset,
    does_not_fit,
    cant_read,
    cant_write,
    diz_too_large,
    cant_open_diz,
    diz_given_too_large,
    patch_exists,
    // the command line
    unknown_option,
    missing_value,
    needs_image,
    bad_replacement,
    options_conflict,
    too_many_replacements,
    description_too_long,
    not_hex_offset,
    names_missing,
    patch_name_missing,
    new_file_missing,
    too_many_names,
    options_after_names,
    // the image
    cant_open_image,
    image_is_iso2048,
    image_not_whole,
    image_too_large,
    image_no_sync,
    image_no_descriptor,
    image_bad_tree,
    image_unreadable,
    not_in_image,
    not_in_empty_image,
    cant_read_folder,
    not_on_disc,
    nothing_changed,
    is_a_directory,
    named_twice,
    extent_past_end,
    needs_more_sectors,
    form2_sector,
    no_data_sector,
    overlap,
    past_image_end,
    image_low_first_lba,
    image_bad_block_size,
    is_interleaved,
    is_multi_extent,
    no_room,
    room_not_found,
    room_is_replaced,
    room_not_data,
    scan_not_found,
    move_has_attributes,
    relink_needs_move,
    image_lba_differs,
    // a cue sheet as the image
    cue_too_large,
    cue_bad_line,
    cue_no_raw_track,
    cue_data_not_at_start,
    cue_file_missing,
    not_whole_sectors,
    raw_sector_no_sync,
    subheader_copies_differ,
    not_mode2_sector,
    needs_more_whole_sectors,
};

// What the message's one %s stands for: the new file, the patch, or what
// the caller gives. Messages of status 1 are failures, which a run with
// options prints on standard error.
enum class named { none, source, patch };

// The printf format of the ending's message.
const char* message_format(ending how);
named name_in_message(ending how);
int exit_status(ending how);
