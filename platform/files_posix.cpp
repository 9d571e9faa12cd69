#include <sys/stat.h>

#include "platform/files.h"

namespace {

file_id id_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

file_facts examine(std::FILE* file) {
    struct stat st {};
    if (fstat(fileno(file), &st) != 0) return {file_kind::other, -1};
    if (S_ISDIR(st.st_mode)) return {file_kind::directory, -1};
    if (!S_ISREG(st.st_mode)) return {file_kind::other, -1};
    return {file_kind::regular, static_cast<std::int64_t>(st.st_size)};
}

bool identify_path(const char* path, file_id& id) {
    struct stat st {};
    if (stat(path, &st) != 0) return false;
    id = id_of(st);
    return true;
}

bool identify_open(std::FILE* file, file_id& id) {
    struct stat st {};
    if (fstat(fileno(file), &st) != 0) return false;
    id = id_of(st);
    return true;
}
