// How a command-line run ends: the ending's message on standard output, the
// keys typed ahead dropped, and the exit status.
#pragma once

#include <cstdio>

#include "engine/endings.h"

// The names that the messages of the new file and of the patch print.
void set_run_names(const char* source, const char* patch);

// Drops keys typed ahead and flushes the messages; the exit status.
int end_run(ending how);

// The name the ending's message prints, or nullptr when it takes what its
// format asks for from the caller.
const char* run_name_in(ending how);

// Prints the ending's message and returns its exit status.
template <typename... Args>
int finish(ending how, Args... args) {
    const char* name = run_name_in(how);
    if (name != nullptr) {
        std::printf(message_format(how), name);
    } else if constexpr (sizeof...(Args) == 0) {
        std::fputs(message_format(how), stdout);
    } else {
        std::printf(message_format(how), args...);
    }
    return end_run(how);
}
