// File facts and file handling the driver and the writers need beyond stdio:
// what kind of file an open stream is, its length, whether two names are the
// same file, inputs that never wait, and a patch put in place only when whole.
#pragma once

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

// Opens an existing regular file for reading and writing in place, without
// waiting for a writer; nullptr when it can't be.
std::FILE* open_for_update(const char* name);

// Writes n bytes at offset, past the file's end too (the gap reads as zero
// bytes); false when they can't all be written. The file is written only
// through write_at and copy_at.
bool write_at(std::FILE* file, std::uint64_t offset, const void* data, std::size_t n);

// Copies len bytes of from at from_at to to at to_at, inside the kernel where
// it can; false when they can't all be copied.
bool copy_at(std::FILE* from, std::uint64_t from_at, std::FILE* to, std::uint64_t to_at, std::uint64_t len);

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
