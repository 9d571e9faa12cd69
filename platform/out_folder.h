// The folder files are extracted into, and what is made below it. No step
// of a path below it follows a link, so nothing is made or written outside
// it. One file is written at a time, under a name of its own beside its
// place, and takes its place only when whole: an ending signal removes it.
// Paths below the folder have '/' between their names.
#pragma once

#include <cstddef>
#include <cstdint>

enum class out_kind { nothing, folder, other };

// Opens the folder, made when missing (its parent must exist); false when
// it can't be made or is no folder.
bool open_out_folder(const char* folder);
void close_out_folder();

// What takes the path below the folder, a link taken as itself.
out_kind out_taken(const char* relative);

// Makes the folder below the folder, unless it is one already.
bool make_out_folder(const char* relative);

// The file of that path, begun beside it; written a piece at a time.
bool begin_out_file(const char* relative);
bool write_out_file(const void* bytes, std::size_t n);

// The file begun, whole: its modification time set (seconds since 1970
// UTC, when known), it takes its name, replacing a file or a link there.
bool end_out_file(std::int64_t seconds, bool known);

// Removes the file begun; nothing when there is none. Safe to call from a
// signal handler.
void drop_out_file();

// True where the system's file names follow Windows' rules (no CON, NUL,
// COM1 ..., no name ending in a dot or a space, none of < > : " | ? *).
bool names_follow_windows_rules();
