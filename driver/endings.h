// Every way a run can end, with its message and exit status. The messages
// are printf formats; endings that name the source or the patch take that
// name themselves, the others take what their format asks for.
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
};

// The names that endings of the source and the patch print.
void set_run_names(const char* source, const char* patch);
void set_source_name(const char* source);

#include <cstdio>

// The printf format of the ending's message.
const char* message_format(ending how);
// The name the message prints (the source's or the patch's), or nullptr
// when it takes what its format asks for from the caller.
const char* named_in_message(ending how);
int exit_status(ending how);
// Drops keys typed ahead and flushes the messages; the exit status.
int end_run(ending how);

// Prints the ending's message and returns its exit status.
template <typename... Args>
int finish(ending how, Args... args) {
    const char* name = named_in_message(how);
    if (name != nullptr) {
        std::printf(message_format(how), name);
    } else if constexpr (sizeof...(Args) == 0) {
        std::fputs(message_format(how), stdout);
    } else {
        std::printf(message_format(how), args...);
    }
    return end_run(how);
}
