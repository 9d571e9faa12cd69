// Windows file backend. Names arrive as UTF-8 (see utf8_arguments) and are
// opened through the wide API, so a name in any language opens whatever the
// system's code page.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

extern "C" {
// The C runtime's own split of the wide command line (msvcrt.dll). Its last
// argument is the runtime's startup information, a struct of one int.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): msvcrt's own name
int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards, int* new_mode);
}

namespace {

// Counts UTF-16 units with the terminator, so names of up to 1023 units fit. Passing wide_name by
// reference keeps this size part of the type.
constexpr int NAME_CHARS = 1024;
using wide_name = wchar_t[NAME_CHARS];

wide_name target_path;
// An empty name is what tells put_patch_in_place and discard_patch that there is nothing to move
// or delete.
wide_name temp_path;         // the unfinished patch; empty when there is none
bool replace_target = true;  // false: the patch goes only to a name nothing takes

// Fails on malformed UTF-8 instead of putting in replacement characters, which could open a
// different name, and fails when the result does not fit. The -1 makes the terminator part of the
// conversion.
bool widen(const char* utf8, wide_name& wide) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, NAME_CHARS) != 0;
}

// _get_osfhandle gives the handle as an integer.
HANDLE handle_of(std::FILE* file) {
    // The stream keeps ownership of this handle, so callers must not close it.
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));  // NOLINT(performance-no-int-to-ptr)
}

// The volume serial number is needed beside the index, since files on different volumes can have
// equal indexes. The index comes in two halves: high 1 and low 2 give 0x100000002.
bool identify_handle(HANDLE handle, file_id& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// Opens a name only to learn about it: no access rights are needed, and
// directories open only with backup semantics.
HANDLE open_to_inspect(const wide_name& path) {
    return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A device (NUL, CON, a Unix device under Wine) is written directly.
bool is_device(const wide_name& path) {
    const HANDLE handle = open_to_inspect(path);
    // A name that can't be opened is taken to be no device, so a new file goes the usual way
    // through a temporary.
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(handle) != FILE_TYPE_DISK;
    CloseHandle(handle);
    return device;
}

// The folder of path, "." when it names none.
void folder_of(const wide_name& path, wide_name& folder) {
    // A drive's colon ends the folder part as a slash does: "C:a.bin" gives "C:", and "out/a.bin"
    // gives "out/".
    int len = 0;
    for (int i = 0; path[i] != L'\0'; ++i) {
        if (path[i] == L'/' || path[i] == L'\\' || path[i] == L':') len = i + 1;
    }
    if (len == 0) {
        lstrcpyW(folder, L".");
        return;
    }
    // The count given to lstrcpynW includes the terminator, hence len + 1 to copy len characters.
    lstrcpynW(folder, path, len + 1);
}

// Opened so that it can be deleted while still open: the console's Ctrl-C
// handler removes it from another thread as the run waits.
// errno for the system's last error, so messages name the reason as the
// C library's own failures do.
void keep_last_error() {
    // Has to run right after the failed call, before another system call can change the last
    // error. Codes not listed become EIO.
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT: errno = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
}

// CREATE_ALWAYS empties the file that GetTempFileNameW has already made. Ownership passes from the
// handle to the descriptor to the stream, so each failure closes only the outermost one reached;
// closing the descriptor closes its handle as well.
std::FILE* open_shared_for_delete(const wide_name& path) {
    const HANDLE handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        keep_last_error();
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
}

// The first call only measures. The length includes the terminator, so a one-letter name of two
// UTF-8 bytes measures 3 and makes a string of 2; 1 means empty and 0 means failure, and both
// return an empty string.
std::string narrow(const wchar_t* wide) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (len <= 1) return {};
    std::string text(static_cast<std::size_t>(len - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), len, nullptr, nullptr);
    return text;
}

// Sized to fit its input, unlike widen, so the folder walk is not held to NAME_CHARS.
std::wstring widened(const std::string& utf8) {
    const int len = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (len <= 1) return {};
    std::wstring wide(static_cast<std::size_t>(len - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), len);
    return wide;
}

// The files below path (UTF-8, ending in '/'), path growing and shrinking back.
bool walk_below(std::string& path, std::size_t relative_at, found_file found, void* context,
                std::string& unreadable) {
    WIN32_FIND_DATAW entry{};
    // The search takes a pattern, so "*" is added to list what the folder holds; path itself keeps
    // its trailing slash.
    const HANDLE search = FindFirstFileW((widened(path) + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        unreadable = path.substr(0, path.size() - 1);
        return false;
    }
    const std::size_t len = path.size();
    bool whole = true;
    do {
        const std::wstring name = entry.cFileName;
        // In a do-while loop, continue goes on to the condition, so FindNextFileW still moves to
        // the next entry.
        if (name == L"." || name == L"..") continue;
        path.resize(len);
        path += narrow(entry.cFileName);
        const DWORD attributes = entry.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            const bool device = (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
            found(path.c_str(), relative_at, device ? found_kind::not_regular : found_kind::file, context);
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            path += '/';
            whole = walk_below(path, relative_at, found, context, unreadable);
        } else {
            found(path.c_str(), relative_at, found_kind::folder_link, context);
        }
    } while (whole && FindNextFileW(search, &entry) != 0);
    // Reached on failure too, so each level closes its own search and gives path back as it found
    // it.
    FindClose(search);
    path.resize(len);
    return whole;
}

}  // namespace

// Rebuilds the arguments from the wide command line, since argv is in the system's code page. If
// anything fails, the original argv is returned unchanged.
char** utf8_arguments(int argc, char** argv) {
    // Static because the returned pointers lead into these arrays and must outlive the call.
    static char text[3 * 32768];  // the longest command line, 3 bytes a character at most
    // Each argument but the last takes at least one character and a separator, so 32768 characters
    // hold at most 16384 arguments; the extra slot is for the closing null.
    static char* args[32768 / 2 + 1];
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** env = nullptr;
    int new_mode = 0;
    // Wildcard expansion is off, so "*" stays as typed. A count other than argc means the two
    // splits disagree, and the original arguments are kept.
    if (__wgetmainargs(&count, &wide, &env, 0, &new_mode) != 0 || count != argc) return argv;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        // The length written includes the terminator, so the strings lie end to end: "ab" takes
        // bytes 0 to 2 and the next argument starts at 3. Running out of room gives 0.
        const int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text + used,
                                            static_cast<int>(sizeof text) - used, nullptr, nullptr);
        if (len == 0) return argv;
        args[i] = text + used;
        used += len;
    }
    args[count] = nullptr;
    return args;
}

// Consoles, pipes and other handles that are not disk files report kind other, and only a regular
// file gets a size.
file_facts examine(std::FILE* file) {
    const HANDLE handle = handle_of(file);
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return {file_kind::other, -1};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) return {file_kind::other, -1};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {file_kind::directory, -1};
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return {file_kind::regular, static_cast<std::int64_t>(size)};
}

bool identify_path(const char* path, file_id& id) {
    wide_name wide;
    if (!widen(path, wide)) return false;
    const HANDLE handle = open_to_inspect(wide);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = identify_handle(handle, id);
    // The handle was opened just for this question and is closed whether or not the id was found.
    CloseHandle(handle);
    return known;
}

bool identify_open(std::FILE* file, file_id& id) {
    const HANDLE handle = handle_of(file);
    return handle != INVALID_HANDLE_VALUE && identify_handle(handle, id);
}

std::FILE* open_input(const char* name) {
    wide_name wide;
    std::FILE* file = widen(name, wide) ? _wfopen(wide, L"rb") : nullptr;
    // The C runtime reports a folder as EACCES, which would read as a permission problem.
    if (file == nullptr && names_folder(name)) errno = EISDIR;  // as other systems tell it
    return file;
}

// Goes through the stream and moves its position, so no caller may count on the position
// afterwards. The seek also meets C's rule that an update stream be repositioned between writing
// and reading. Fewer than n bytes is a failure.
bool read_at(std::FILE* file, std::uint64_t offset, void* out, std::size_t n) {
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, file) == n;
}

std::FILE* open_for_update(const char* name) {
    wide_name wide;
    std::FILE* file = widen(name, wide) ? _wfopen(wide, L"r+b") : nullptr;
    // The kind can be asked only of an open file, so anything but a regular file is closed again
    // and refused.
    if (file != nullptr && examine(file).kind != file_kind::regular) {
        std::fclose(file);
        file = nullptr;
    }
    return file;
}

// Success means the stream took the data; some of it may stay in the stream's buffer until a flush
// or close, where a write error can still appear.
bool write_at(std::FILE* file, std::uint64_t offset, const void* data, std::size_t n) {
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0 &&
           std::fwrite(data, 1, n, file) == n;
}

// Makes room by growing the file to the end of the range, and never shrinks it below its current
// size: with 1000 bytes, offset 900 and len 200 it grows to 1100, while len 50 changes nothing.
bool reserve_range(std::FILE* file, std::uint64_t offset, std::uint64_t len, const char** why) {
    const int fd = _fileno(file);
    const __int64 size = _filelengthi64(fd);
    if (len == 0 || (size >= 0 && offset + len <= static_cast<std::uint64_t>(size))) return true;
    const errno_t e = size < 0 || offset + len > static_cast<std::uint64_t>(INT64_MAX)
                          ? EFBIG
                          : _chsize_s(fd, static_cast<__int64>(offset + len));
    if (e == 0) return true;
    // A failed attempt may have grown the file part of the way, so its earlier size is put back. e
    // keeps the first error for the message.
    if (size >= 0) _chsize_s(fd, size);
    *why = std::strerror(e);
    return false;
}

bool copy_at(std::FILE* from, std::uint64_t from_at, std::FILE* to, std::uint64_t to_at, std::uint64_t len) {
    // Shared by all calls, so two copies must not run at once.
    static unsigned char buffer[std::size_t{256} * 1024];
    while (len > 0) {
        const std::size_t n = len < sizeof buffer ? static_cast<std::size_t>(len) : sizeof buffer;
        // Both calls seek first, so from and to may be the same stream. A source that ends before
        // len bytes fails in read_at.
        if (!read_at(from, from_at, buffer, n) || !write_at(to, to_at, buffer, n)) return false;
        from_at += n;
        to_at += n;
        len -= n;
    }
    return true;
}

// Counts the last separator too, so a name can be appended directly: "C:a.bin" gives 2,
// "out/a.bin" gives 4, "a.bin" gives 0.
std::size_t folder_part_len(const char* path) {
    std::size_t len = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':') len = i + 1;
    }
    return len;
}

// Names match in any case here: the search gives the name as it is stored.
bool name_on_disk(const char* folder, const char* name, char* found, std::size_t len) {
    // A UTF-16 unit needs at most 3 bytes in UTF-8, so a path that fits wide_name fits here as
    // well.
    char path[3 * NAME_CHARS];
    const int path_len = std::snprintf(path, sizeof path, "%s%s", folder, name);
    // FindFirstFileW would take "*" or "?" as a pattern and return some other file's name.
    if (std::strpbrk(name, "*?") != nullptr || path_len < 0 ||
        static_cast<std::size_t>(path_len) >= sizeof path)
        return false;
    wide_name wide;
    WIN32_FIND_DATAW data{};
    if (!widen(path, wide)) return false;
    const HANDLE search = FindFirstFileW(wide, &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    // data already holds the match, so the search can be closed before the name is converted.
    FindClose(search);
    // Gives 0 when found is too small for the name and its terminator, so a cut-off name counts as
    // not found.
    return WideCharToMultiByte(CP_UTF8, 0, data.cFileName, -1, found, static_cast<int>(len), nullptr,
                               nullptr) != 0;
}

bool open_raw_input(const char* name, raw_input& in) {
    // Set first so that each early return leaves a handle the other raw functions recognise as not
    // open.
    in.handle = -1;
    wide_name wide;
    if (!widen(name, wide)) return false;
    const HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    in.handle = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

// Each read names its offset: the handle keeps no position between reads.
bool read_raw_at(raw_input in, std::uint64_t offset, void* out, std::size_t n) {
    if (in.handle == -1) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(in.handle);  // NOLINT(performance-no-int-to-ptr)
    auto* at = static_cast<unsigned char*>(out);
    while (n > 0) {
        // On a handle opened for ordinary synchronous reading, the OVERLAPPED offset says where
        // the read starts, split into two 32-bit halves.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // ReadFile takes a 32-bit count, and a plain cast of exactly 4 GiB would give 0; steps of
        // at most 1 GiB stay well within it.
        const DWORD want = n < 0x40000000 ? static_cast<DWORD>(n) : 0x40000000;
        DWORD got = 0;
        // Reading at the end of the file either fails or gives 0 bytes; both mean the n bytes
        // asked for are not all there.
        if (ReadFile(handle, at, want, &got, &where) == 0 || got == 0) return false;
        at += got;
        n -= got;
        offset += got;
    }
    return true;
}

// Resetting the handle makes a second close do nothing and later reads fail.
void close_raw_input(raw_input& in) {
    if (in.handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(in.handle));  // NOLINT(performance-no-int-to-ptr)
    in.handle = -1;
}

// Files and folders both count. A name that can't be widened counts as absent, so create_patch
// widens its target before asking.
bool name_exists(const char* path) {
    wide_name wide;
    return widen(path, wide) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

bool names_folder(const char* path) {
    wide_name wide;
    if (!widen(path, wide)) return false;
    const DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool walk_folder(const char* folder, found_file found, void* context, std::string& unreadable) {
    std::string path = folder;
    // Either separator is accepted at the end, so a second one isn't added; the size of path is
    // then where names below the folder begin.
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    return walk_below(path, path.size(), found, context, unreadable);
}

// Prepares target_path and a temporary beside it, and returns the stream to write. The target
// itself is untouched until put_patch_in_place, except for a device.
std::FILE* create_patch(const char* target, bool may_replace) {
    temp_path[0] = L'\0';
    replace_target = may_replace;
    if (!widen(target, target_path)) return nullptr;
    if (!may_replace && name_exists(target)) return nullptr;
    const DWORD attributes = GetFileAttributesW(target_path);
    // The value for a missing file has all bits set, so it must be ruled out before single flags
    // are tested.
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        errno = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EACCES;
        return nullptr;
    }
    // temp_path stays empty for a device, so finishing or discarding the patch later does nothing.
    if (is_device(target_path)) return _wfopen(target_path, L"wb");
    wide_name folder;
    folder_of(target_path, folder);
    // With 0 as its number, the call picks an unused name and creates the file, so the name is
    // held from here on. Using the target's folder keeps the final move on one volume.
    if (GetTempFileNameW(folder, L"dgf", 0, temp_path) == 0) {
        // The error is saved before anything else runs, and the name is cleared because no file
        // was made.
        keep_last_error();
        temp_path[0] = L'\0';
        return nullptr;
    }
    std::FILE* file = open_shared_for_delete(temp_path);
    // The empty file from GetTempFileNameW exists by now and has to be deleted.
    if (file == nullptr) discard_patch();
    return file;
}

bool put_patch_in_place() {
    if (temp_path[0] == L'\0') return true;
    // Without the replace flag the move fails if the target has appeared in the meantime, so
    // nothing is overwritten. On failure temp_path is kept for discard_patch.
    if (MoveFileExW(temp_path, target_path, replace_target ? MOVEFILE_REPLACE_EXISTING : 0) == 0) {
        keep_last_error();
        return false;
    }
    temp_path[0] = L'\0';
    return true;
}

// Does nothing after a successful move or an earlier discard, as temp_path is empty by then.
void discard_patch() {
    if (temp_path[0] == L'\0') return;
    DeleteFileW(temp_path);
    temp_path[0] = L'\0';
}
