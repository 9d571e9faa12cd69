// File facts the driver and the writers need beyond stdio: what kind of file
// an open stream is, its length, and whether two names are the same file.
#pragma once

#include <cstdint>
#include <cstdio>

enum class file_kind { regular, directory, other };

struct file_facts {
    file_kind kind;
    std::int64_t size;  // meaningful for regular files only
};

file_facts examine(std::FILE* file);

// Identity of a file on its volume (device and inode, volume and file index).
struct file_id {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const file_id& other) const { return volume == other.volume && index == other.index; }
};

// False when the name does not lead to an existing file.
bool identify_path(const char* path, file_id& id);
bool identify_open(std::FILE* file, file_id& id);
