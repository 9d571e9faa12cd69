// Windows has no folder handles to make names relative to: each step of a
// path is looked at before it is used, and one that is a link (a reparse
// point) or no folder stops it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/out_folder.h"

namespace {

constexpr int NAME_CHARS = 1024;
// The ending '\' lets whole_path append names directly.
std::wstring root;  // the folder, ending in '\'
HANDLE file_handle = INVALID_HANDLE_VALUE;
// A plain array that drop_out_file can read from the console handler's thread without touching a
// std::wstring the main thread may be changing.
wchar_t temp_path[NAME_CHARS];  // the file begun; empty when there is none
std::wstring final_path;
unsigned temp_count = 0;

// The length -1 makes the count include the terminating null: "ab" gives len 3 and a string of 2,
// and the second call writes its null over the string's own. Malformed UTF-8 gives 0 and so false;
// an empty string converts to an empty one.
bool widen(const char* utf8, std::wstring& wide) {
    const int len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (len <= 0) return false;
    wide.assign(static_cast<std::size_t>(len - 1), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), len) == len;
}

out_kind kind_of(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return out_kind::nothing;
    // Tested before the folder bit, because a junction or a link to a folder carries both
    // attributes and would otherwise pass as a folder.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return out_kind::other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? out_kind::folder : out_kind::other;
}

// The whole path of relative, its '/' as '\'; false when a folder on its
// way is missing, a link, or no folder.
bool whole_path(const char* relative, std::wstring& path) {
    std::wstring below;
    if (!widen(relative, below)) return false;
    path = root;
    for (std::size_t from = 0;;) {
        const std::size_t slash = below.find(L'/', from);
        if (slash == std::wstring::npos) {
            path += below.substr(from);
            return true;
        }
        path += below.substr(from, slash - from);
        if (kind_of(path) != out_kind::folder) return false;
        path += L'\\';
        from = slash + 1;
    }
}

}  // namespace

bool open_out_folder(const char* folder) {
    close_out_folder();
    std::wstring wide;
    if (!widen(folder, wide)) return false;
    // ERROR_ALREADY_EXISTS is also given when a file has the name, so the attributes below decide.
    // Only the folder bit is asked for here: the root itself may be a link, unlike the steps below
    // it.
    if (CreateDirectoryW(wide.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    root = wide;
    if (root.back() != L'\\' && root.back() != L'/') root += L'\\';
    return true;
}

void close_out_folder() {
    drop_out_file();
    root.clear();
}

out_kind out_taken(const char* relative) {
    std::wstring path;
    if (!whole_path(relative, path)) return out_kind::nothing;
    return kind_of(path);
}

bool make_out_folder(const char* relative) {
    std::wstring path;
    if (!whole_path(relative, path)) return false;
    // Whatever made the creation fail, a real folder at the path is success; a file or a link
    // there is not.
    return CreateDirectoryW(path.c_str(), nullptr) != 0 || kind_of(path) == out_kind::folder;
}

bool begin_out_file(const char* relative) {
    drop_out_file();
    if (!whole_path(relative, final_path)) return false;
    const std::size_t folder = final_path.find_last_of(L'\\') + 1;
    // CREATE_NEW never opens an existing file, so a name already in use fails with
    // ERROR_FILE_EXISTS and the next count is tried, up to 100 times. Other errors stop at once.
    for (int tries = 0; tries < 100 && file_handle == INVALID_HANDLE_VALUE; ++tries) {
        std::swprintf(temp_path, NAME_CHARS, L"%ls.discgraft-%lu-%u.part",
                      final_path.substr(0, folder).c_str(), GetCurrentProcessId(), temp_count++);
        // Shared for delete: the console's Ctrl-C handler removes it from another thread.
        file_handle = CreateFileW(temp_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file_handle != INVALID_HANDLE_VALUE) return true;
    temp_path[0] = L'\0';
    return false;
}

bool write_out_file(const void* bytes, std::size_t n) {
    const auto* at = static_cast<const char*>(bytes);
    while (n > 0) {
        // WriteFile takes a 32-bit count, so pieces are capped at 1 GiB: 2.5 GiB goes in three
        // calls. Without the cap, exactly 4 GiB would be cast to 0.
        const DWORD piece = n > (DWORD{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(n);
        DWORD put = 0;
        // A successful call that wrote nothing is a failure too, or the loop would not advance.
        if (WriteFile(file_handle, at, piece, &put, nullptr) == 0 || put == 0) return false;
        at += put;
        n -= put;
    }
    return true;
}

bool end_out_file(std::int64_t seconds, bool known) {
    bool whole = file_handle != INVALID_HANDLE_VALUE;
    if (whole && known) {
        // 100-nanosecond steps since 1601.
        const auto ticks = static_cast<std::uint64_t>((seconds + 11644473600LL) * 10000000LL);
        // The 64-bit count is split into low and high halves. For seconds = 0 it is
        // 116444736000000000, the start of 1970 counted from 1601. The null argument leaves the
        // creation time alone, while access and write times are both set.
        FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        whole = SetFileTime(file_handle, nullptr, &time, &time) != 0;
    }
    // Closed even when setting the time failed, so the handle isn't lost; an error on closing also
    // keeps the file from taking its final name.
    if (file_handle != INVALID_HANDLE_VALUE && CloseHandle(file_handle) == 0) whole = false;
    file_handle = INVALID_HANDLE_VALUE;
    if (whole) whole = MoveFileExW(temp_path, final_path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    // Cleared only after the move, so after a failure drop_out_file still finds the temporary file
    // and deletes it.
    if (whole) temp_path[0] = L'\0';
    drop_out_file();
    return whole;
}

void drop_out_file() {
    // Deleting while the handle is open works because it was opened with FILE_SHARE_DELETE; the
    // file goes once the handle closes below. With the path empty and the handle invalid, a
    // repeated call does nothing.
    if (temp_path[0] != L'\0') DeleteFileW(temp_path);
    temp_path[0] = L'\0';
    if (file_handle != INVALID_HANDLE_VALUE) CloseHandle(file_handle);
    file_handle = INVALID_HANDLE_VALUE;
}

bool names_follow_windows_rules() { return true; }
