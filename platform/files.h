// File facts and file handling the driver and the writers need beyond stdio:
// what kind of file an open stream is, its length, whether two names are the
// same file, inputs that never wait, the names of files beside a cue sheet,
// the files of a folder, and a patch put in place only when whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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

// Makes sure the file has room for len bytes at offset before they are
// written, growing it when they reach past its end. False with the reason
// in why when there is no room; the file is then as it was.
bool reserve_range(std::FILE* file, std::uint64_t offset, std::uint64_t len, const char** why);

// Copies len bytes of from at from_at to to at to_at, inside the kernel where
// it can; false when they can't all be copied.
bool copy_at(std::FILE* from, std::uint64_t from_at, std::FILE* to, std::uint64_t to_at, std::uint64_t len);

// The length of path's folder part, its last separator included; 0 when
// path names no folder.
std::size_t folder_part_len(const char* path);

// The name on disk of the file name names in folder ("" for the current
// one, else ending in a separator): name itself when it exists, else one
// that differs from it only in the case of ASCII letters, the first in byte
// order when several do. False when there is none or it doesn't fit in len.
bool name_on_disk(const char* folder, const char* name, char* found, std::size_t len);
// A file read at offsets through the system's own handle, without stdio:
// opening and closing one takes no heap, so the record loop opens each new
// file as it reaches it and closes it when past it, and a run of any number
// of files holds one or two open. Plain data: its owner closes it.
struct raw_input {
    std::intptr_t handle = -1;
};

bool open_raw_input(const char* name, raw_input& in);
bool read_raw_at(raw_input in, std::uint64_t offset, void* out, std::size_t n);
void close_raw_input(raw_input& in);

// True when the name is taken by anything: a file, a folder, a device, or a
// symbolic link, even one that leads nowhere.
bool name_exists(const char* path);

// True when the name leads to a folder (through links too).
bool names_folder(const char* path);

// What a walk found under a folder: a regular file, or a name it can't
// compare, which it names all the same.
enum class found_kind {
    file,
    dangling_link,  // a link that leads nowhere
    not_regular,    // a FIFO, a device, a socket
    folder_link,    // a link to a folder, not followed
    too_long,       // a path too long for the system
};

// Called with each name found under a folder: full is the folder, '/', and
// the path below it, which starts at full + relative_at and has '/' between
// its names.
using found_file = void (*)(const char* full, std::size_t relative_at, found_kind kind, void* context);

// Every regular file under folder, at any depth, in no set order, and the
// names that are none. Links to files count as the files they name; links
// to folders are not followed, so a loop of links ends nothing. False when a
// folder can't be read; unreadable then names it.
bool walk_folder(const char* folder, found_file found, void* context, std::string& unreadable);

// The patch is written to a new file beside target (beside the file a
// symbolic link names) and put in place by put_patch_in_place, so whatever
// target held stays as it was until the patch is whole. A target that is
// not a regular file (a device, a FIFO) is written directly. nullptr when
// the file can't be created or target can't be replaced. Without
// may_replace, the patch goes only to a name nothing takes, and stays
// unplaced should one take it meanwhile.
std::FILE* create_patch(const char* target, bool may_replace = true);

// Renames the finished patch over its target (or, when it may not replace
// anything, links it there); true when it is in place. The stream must be
// closed first.
bool put_patch_in_place();

// Removes an unfinished patch file; nothing when there is none or the
// target was written directly. Safe to call from a signal handler.
void discard_patch();
