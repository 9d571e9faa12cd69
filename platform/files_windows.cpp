#include <io.h>
#include <windows.h>

#include "platform/files.h"

namespace {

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
