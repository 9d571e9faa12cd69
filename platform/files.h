// File facts and file handling the driver and the writers need beyond stdio:
// what kind of file an open stream is, its length, whether two names are the
// same file, inputs that never wait, the names of files beside a cue sheet,
// and a patch put in place only when whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The process arguments as UTF-8 text, whatever the system's code page:
// argv itself where that is already so.
char** utf8_arguments(int argc, char** argv);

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

// Opens name for binary reading without waiting for a writer, as opening a
// FIFO otherwise would; examine() then tells what it is.
std::FILE* open_input(const char* name);

// Reads n bytes at offset, whatever was read before; false when fewer came.
bool read_at(std::FILE* file, std::uint64_t offset, void* out, std::size_t n);

// The length of path's folder part, its last separator included; 0 when
// path names no folder.
std::size_t folder_part_len(const char* path);

// The name on disk of the file name names in folder ("" for the current
// one, else ending in a separator): name itself when it exists, else one
// that differs from it only in the case of ASCII letters, the first in byte
// order when several do. False when there is none or it doesn't fit in len.
bool name_on_disk(const char* folder, const char* name, char* found, std::size_t len);

// The patch is written to a new file beside target (beside the file a
// symbolic link names) and put in place by put_patch_in_place, so whatever
// target held stays as it was until the patch is whole. A target that is
// not a regular file (a device, a FIFO) is written directly. nullptr when
// the file can't be created or target can't be replaced.
std::FILE* create_patch(const char* target);

// Renames the finished patch over its target; true when it is in place.
// The stream must be closed first.
bool put_patch_in_place();

// Removes an unfinished patch file; nothing when there is none or the
// target was written directly. Safe to call from a signal handler.
void discard_patch();
