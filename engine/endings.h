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
    // the command line
    unknown_option,
    missing_value,
    needs_image,
    bad_replacement,
    replace_and_offset,
    description_too_long,
    not_hex_offset,
    wrong_arguments,
    too_many_replacements,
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
    // applying, undoing and checking patches
    cant_open_patch,
    patch_unreadable,
    not_a_patch,
    patch_too_short,
    method_mismatch,
    bad_patch_flag,
    unknown_image_type,
    patch_cut_short,
    size_mismatch,
    check_block_mismatch,
    check_block_missing,
    record_past_end,
    no_undo_data,
    not_patched,
    undo_out_of_order,
    cant_update_image,
    needs_output,
    output_and_in_place,
    two_tools,
    not_with_tool,
    checked,
    check_found,
};

// What the message's one %s stands for: the new file, the patch, or what
// the caller gives.
enum class named { none, source, patch };

// The printf format of the ending's message.
const char* message_format(ending how);
named name_in_message(ending how);
int exit_status(ending how);
