// Which files of a folder laid out as the disc a patch run passes over: what
// file managers add beside the disc's files, when the disc has no file of
// that path, and what the user excludes. One rule for the command line's -R
// and the page's folder.
#pragma once

#include <cstddef>

#include "disc/iso9660.h"

enum class skip_reason {
    none,          // compared with the disc's file of its path
    file_manager,  // Thumbs.db, desktop.ini, .DS_Store, ._*, a name ending in ~, or under a folder named .*
    excluded,      // an exclude pattern matches its path
};

// relative is the file's path under the folder, '/' between its names
// ("DATA/Thumbs.db"); excludes are the --exclude patterns, each matched
// against the whole path as fnmatch does without flags: '*' and '?' match
// any character, '/' too; [...] and [!...] sets with a-z ranges; '\'
// takes the next character as itself.
skip_reason skipped_file(const char* relative, const iso_tree& tree, const char* const* excludes,
                         std::size_t exclude_count);

// True when pattern matches all of text, as above.
bool glob_matches(const char* pattern, const char* text);
