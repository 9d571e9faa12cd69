/*
 * Builds each extracted file under a temporary name and renames it into place, resolving names
 * below the root against open folder descriptors. open_parent walks down from root_fd one name at
 * a time, so a link swapped in during the walk isn't followed either. begin_out_file,
 * write_out_file and end_out_file run in that order on one shared set of globals, and
 * drop_out_file removes a file not yet renamed. open_out_folder must succeed first, since the
 * walks start at root_fd.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/out_folder.h"

namespace {

int root_fd = -1;
// Valid together with file_folder: while this is -1 the text means nothing, which tells the top
// folder (empty text) from no folder opened yet.
int file_folder_fd = -1;     // the folder of the file begun, kept for the next file in it
char file_folder[PATH_MAX];  // its path below the folder extracted into
int file_fd = -1;
char temp_name[64];  // the file begun, in its folder; empty when there is none
char final_name[NAME_MAX + 1];
unsigned temp_count = 0;

// The reset to -1 makes a second call do nothing, so a descriptor number the system has since
// reused isn't closed.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The folder that holds the last name of relative, opened without following
// a link at any step, and where that name starts; -1 when a step is missing
// or no folder.
int open_parent(const char* relative, const char*& last) {
    // A duplicate, as the loop closes each folder once it has tried the next and root_fd must
    // outlive the walk. For "a/b/c.txt" it opens a, then b inside a, and leaves last at "c.txt",
    // which is not itself examined.
    int fd = dup(root_fd);
    const char* name = relative;
    for (const char* slash = std::strchr(name, '/'); fd >= 0 && slash != nullptr;
         slash = std::strchr(name, '/')) {
        char step[NAME_MAX + 1];
        const auto len = static_cast<std::size_t>(slash - name);
        // An empty name, as from a leading '/' or "a//b", ends the walk with -1.
        if (len == 0 || len > NAME_MAX) {
            close_fd(fd);
            break;
        }
        std::memcpy(step, name, len);
        step[len] = '\0';
        const int next = openat(fd, step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        name = slash + 1;
    }
    last = name;
    return fd;
}

out_kind kind_at(int folder, const char* name) {
    struct stat st {};
    // Only ENOENT means the name is free; another failure, such as no permission, reports it as
    // taken.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? out_kind::nothing : out_kind::other;
    return S_ISDIR(st.st_mode) ? out_kind::folder : out_kind::other;
}

}  // namespace

bool open_out_folder(const char* folder) {
    close_out_folder();
    // EEXIST also comes back for a plain file, which O_DIRECTORY below then refuses. This folder
    // itself may be a link.
    if (mkdir(folder, 0777) != 0 && errno != EEXIST) return false;
    root_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return root_fd >= 0;
}

void close_out_folder() {
    // Must come before the closes: removing the temporary file needs file_folder_fd.
    drop_out_file();
    close_fd(file_folder_fd);
    close_fd(root_fd);
}

out_kind out_taken(const char* relative) {
    const char* last = nullptr;
    const int folder = open_parent(relative, last);
    if (folder < 0) return errno == ENOENT ? out_kind::nothing : out_kind::other;
    const out_kind kind = kind_at(folder, last);
    close(folder);
    return kind;
}

bool make_out_folder(const char* relative) {
    const char* last = nullptr;
    const int folder = open_parent(relative, last);
    if (folder < 0) return false;
    // Creating first and looking afterwards accepts a folder another process made meanwhile, but
    // not a link to one.
    const bool made =
        mkdirat(folder, last, 0777) == 0 || (errno == EEXIST && kind_at(folder, last) == out_kind::folder);
    close(folder);
    return made;
}

bool begin_out_file(const char* relative) {
    drop_out_file();
    const char* slash = std::strrchr(relative, '/');
    const std::size_t folder_len = slash == nullptr ? 0 : static_cast<std::size_t>(slash - relative);
    const char* last = slash == nullptr ? relative : slash + 1;
    // After "a/b/c.txt", "a/b/d.txt" has the same 3-character folder and reuses the descriptor
    // without a new walk.
    const bool same_folder = file_folder_fd >= 0 && std::strlen(file_folder) == folder_len &&
                             std::memcmp(file_folder, relative, folder_len) == 0;
    if (!same_folder) {
        close_fd(file_folder_fd);
        if (folder_len >= sizeof file_folder) return false;
        file_folder_fd = open_parent(relative, last);
        if (file_folder_fd < 0) return false;
        std::memcpy(file_folder, relative, folder_len);
        file_folder[folder_len] = '\0';
    }
    if (std::strlen(last) > NAME_MAX) return false;
    std::memcpy(final_name, last, std::strlen(last) + 1);
    // O_EXCL refuses a name already there, such as one left by an earlier process with the same
    // id; the counter then gives the next try a new name. Errors other than EEXIST would only
    // repeat, so they end the loop.
    for (int tries = 0; tries < 100 && file_fd < 0; ++tries) {
        static const long pid = static_cast<long>(getpid());
        std::snprintf(temp_name, sizeof temp_name, ".discgraft-%ld-%u.part", pid, temp_count++);
        file_fd =
            openat(file_folder_fd, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file_fd < 0 && errno != EEXIST) break;
    }
    if (file_fd >= 0) return true;
    temp_name[0] = '\0';
    return false;
}

bool write_out_file(const void* bytes, std::size_t n) {
    const auto* at = static_cast<const char*>(bytes);
    while (n > 0) {
        // write may take fewer bytes than asked, so the rest is offered again; 0 counts as
        // failure, or the loop might never end.
        const ssize_t put = write(file_fd, at, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool end_out_file(std::int64_t seconds, bool known) {
    bool whole = file_fd >= 0;
    if (whole && known) {
        timespec times[2] = {};
        times[0].tv_sec = static_cast<time_t>(seconds);
        times[1].tv_sec = static_cast<time_t>(seconds);
        whole = futimens(file_fd, times) == 0;
    }
    if (whole) whole = close(file_fd) == 0;
    file_fd = -1;
    // Both names lie in the same folder, so the rename replaces in one step: a reader finds the
    // old file or the whole new one.
    if (whole) whole = renameat(file_folder_fd, temp_name, file_folder_fd, final_name) == 0;
    // A name still set after this marks a failure, and drop_out_file unlinks it.
    if (whole) temp_name[0] = '\0';
    drop_out_file();
    return whole;
}

// Uses only close and unlinkat, which POSIX allows in a signal handler.
void drop_out_file() {
    close_fd(file_fd);
    if (temp_name[0] != '\0' && file_folder_fd >= 0) unlinkat(file_folder_fd, temp_name, 0);
    temp_name[0] = '\0';
}

bool names_follow_windows_rules() { return false; }
