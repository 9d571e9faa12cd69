// How a command-line run ends: the ending's message, the keys typed ahead
// dropped, and the exit status. A run with options prints its failures on
// standard error; everything else, and all of a run without options, goes
// to standard output.
#pragma once

#include <cerrno>
#include <cstdio>

#include "cli/command_line.h"
#include "engine/endings.h"
#include "patch/diz_trailer.h"

// The names that the messages of the new file and of the patch print.
void set_run_names(const char* source, const char* patch);

// Sends the messages of failures to standard error from now on.
void print_failures_on_stderr();

// Where the ending's message goes; standard output is flushed first when
// that is standard error, so the two keep their order on a terminal.
std::FILE* stream_for(ending how);

// The notice of the trailer: the absence of file_id.diz when it was looked
// for, or, in a run with options, the trailer added and its size.
void tell_trailer(const command& cmd, const diz_facts& diz);

// Drops keys typed ahead and flushes the messages; the exit status.
int end_run(ending how);

// The name the ending's message prints, or nullptr when it takes what its
// format asks for from the caller.
const char* run_name_in(ending how);

// Prints a message of the ending; a failure to create, open or write gets
// the system's reason for error (an errno value, 0 for none) before its
// closing "!": "Can't create file ro/game.ppf: Permission denied!".
void put_message(const char* message, ending how, int error, std::FILE* out);

// Prints the message of an ending whose one name is name, with the reason.
int finish_with_reason(ending how, const char* name, int error);

// The first of a message's arguments when it is text.
inline const char* first_text() { return ""; }
template <typename... Rest>
const char* first_text(const char* text, Rest... /*rest*/) {
    return text;
}
template <typename First, typename... Rest>
const char* first_text(First /*first*/, Rest... /*rest*/) {
    return "";
}

// Prints the ending's message and returns its exit status.
template <typename... Args>
int finish(ending how, Args... args) {
    const int error = errno;  // before anything else can change it
    const char* named_as = run_name_in(how);
    if (names_system_reason(how))
        return finish_with_reason(how, named_as != nullptr ? named_as : first_text(args...), error);
    std::FILE* out = stream_for(how);
    const char* name = run_name_in(how);
    if (name != nullptr) {
        std::fprintf(out, message_format(how), name);
    } else if constexpr (sizeof...(Args) == 0) {
        std::fputs(message_format(how), out);
    } else {
        std::fprintf(out, message_format(how), args...);
    }
    return end_run(how);
}
