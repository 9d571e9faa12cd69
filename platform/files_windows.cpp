#include <io.h>
#include <windows.h>

#include "platform/files.h"

namespace {

char target_path[MAX_PATH];
char temp_path[MAX_PATH];  // the unfinished patch; empty when there is none

// The folder of path, "." when it names none.
void folder_of(const char* path, char (&folder)[MAX_PATH]) {
    std::size_t len = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':') len = i + 1;
    }
    if (len == 0 || len >= MAX_PATH) {
        lstrcpyA(folder, ".");
        return;
    }
    lstrcpynA(folder, path, static_cast<int>(len) + 1);
}

// A device (NUL, CON, a Unix device under Wine) is written directly.
bool is_device(const char* path) {
    const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(handle) != FILE_TYPE_DISK;
    CloseHandle(handle);
    return device;
}

// _get_osfhandle gives the handle as an integer.
HANDLE handle_of(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));  // NOLINT(performance-no-int-to-ptr)
}

bool identify_handle(HANDLE handle, file_id& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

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
    // No access rights are needed to read a file's identity; directories
    // open only with backup semantics.
    const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = identify_handle(handle, id);
    CloseHandle(handle);
    return known;
}

bool identify_open(std::FILE* file, file_id& id) {
    const HANDLE handle = handle_of(file);
    return handle != INVALID_HANDLE_VALUE && identify_handle(handle, id);
}

std::FILE* open_input(const char* name) { return std::fopen(name, "rb"); }

std::FILE* create_patch(const char* target) {
    temp_path[0] = '\0';
    if (lstrlenA(target) >= MAX_PATH) return nullptr;
    lstrcpyA(target_path, target);
    const DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return nullptr;
    }
    if (is_device(target)) return std::fopen(target, "wb");
    char folder[MAX_PATH];
    folder_of(target, folder);
    if (GetTempFileNameA(folder, "dgf", 0, temp_path) == 0) {
        temp_path[0] = '\0';
        return nullptr;
    }
    std::FILE* file = std::fopen(temp_path, "wb");
    if (file == nullptr) discard_patch();
    return file;
}

bool put_patch_in_place() {
    if (temp_path[0] == '\0') return true;
    if (MoveFileExA(temp_path, target_path, MOVEFILE_REPLACE_EXISTING) == 0) return false;
    temp_path[0] = '\0';
    return true;
}

void discard_patch() {
    if (temp_path[0] == '\0') return;
    DeleteFileA(temp_path);
    temp_path[0] = '\0';
}
