/*
 * Does file work on POSIX descriptors: telling files apart, reading and writing at offsets,
 * reserving and copying ranges, walking folders, and producing a patch by way of a temporary file.
 * The patch part shares three variables, target_path, temp_path and replace_target, so one patch
 * can be under way at a time. create_patch sets them and returns the stream to write; afterwards
 * put_patch_in_place gives the temporary its final name, or discard_patch deletes it. Offset reads
 * and writes use pread and pwrite on the stream's descriptor, so they go around stdio's buffer and
 * leave the file position alone.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

// The 64-bit offsets below are cast to off_t; a narrower off_t would cut off their high bits and
// reach the wrong place in a large file.
static_assert(sizeof(off_t) == 8, "file sizes are 64-bit on every build");

namespace {

// Device and inode together name one file whichever path led to it, so hard links to a file share
// an id.
file_id id_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

constexpr int MAX_LINK_HOPS = 40;
// mkstemp needs the name to end in six X's and overwrites them in place with the characters it
// picked.
constexpr char TEMP_SUFFIX[] = ".discgraft-XXXXXX";

// When replacing is not allowed this holds the name as given, because a name that is itself a link
// already counts as taken.
char target_path[PATH_MAX];  // the patch's final name, links followed
char temp_path[PATH_MAX];    // the unfinished patch; empty when there is none
bool replace_target = true;  // false: the patch goes only to a name nothing takes

// len leaves out the terminator, so the longest path accepted is PATH_MAX - 1 characters; a longer
// one is refused, not cut, and dst stays as it was.
bool copy_path(char (&dst)[PATH_MAX], const char* src, std::size_t len) {
    if (len >= PATH_MAX) return false;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
    return true;
}

// Follows symbolic links from path to the name the patch is really written
// to; a link to a file that does not exist yet leads to that new file.
bool resolve_links(const char* path) {
    if (!copy_path(target_path, path, std::strlen(path))) return false;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st {};
        // A name that lstat can't find is a valid end: it is the new file to create. Each pass
        // checks one name, so 40 passes resolve a chain of at most 39 links.
        if (lstat(target_path, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t len = readlink(target_path, link, sizeof link);
        // readlink neither terminates its result nor reports truncation, so a completely filled
        // buffer is treated as a cut-off link.
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof link) return false;
        char next[PATH_MAX];
        // A relative link counts from the folder holding the link: "out/p" pointing to "../x/q"
        // keeps 4 characters and becomes "out/../x/q". An absolute link replaces the whole path.
        const std::size_t keep = link[0] == '/' ? 0 : folder_part_len(target_path);
        if (keep + static_cast<std::size_t>(len) >= PATH_MAX) return false;
        std::memcpy(next, target_path, keep);
        std::memcpy(next + keep, link, static_cast<std::size_t>(len));
        next[keep + static_cast<std::size_t>(len)] = '\0';
        std::memcpy(target_path, next, sizeof next);
    }
    return false;  // a loop of links
}

// The permissions a newly created file would get.
mode_t new_file_mode() {
    // The mask can only be read by setting it, so it is set to 0 and put back at once. A mask of
    // 022 gives 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The temporary lives in the target's own folder so that the later rename or link stays within one
// file system. On success temp_path names a file that exists.
std::FILE* create_temp_beside_target(mode_t mode) {
    const std::size_t len = std::strlen(target_path);
    // sizeof TEMP_SUFFIX counts the terminator, 18 bytes in all, so this check covers the complete
    // string.
    if (len + sizeof TEMP_SUFFIX > PATH_MAX) return nullptr;
    std::memcpy(temp_path, target_path, len);
    std::memcpy(temp_path + len, TEMP_SUFFIX, sizeof TEMP_SUFFIX);
    const int fd = mkstemp(temp_path);
    if (fd < 0) {
        // No file was made, so the name is cleared to keep discard_patch from unlinking a leftover
        // template.
        temp_path[0] = '\0';
        return nullptr;
    }
    // mkstemp creates the file for its owner alone; fchmod sets the wanted mode exactly, without
    // the umask being applied again.
    std::FILE* file = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        // The descriptor still belongs to this function when no stream took it over.
        close(fd);
        discard_patch();
    }
    return file;
}

// Folds ASCII letters only; the bytes of other UTF-8 letters must match exactly.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The loop stops at the end of a or at the first difference, so the last comparison is true only
// when both strings ended together. A match therefore means equal length, which name_on_disk
// relies on.
bool same_in_any_case(const char* a, const char* b) {
    while (*a != '\0' && upper(*a) == upper(*b)) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Opens without waiting for a FIFO's writer; the descriptor then blocks as usual.
int open_for_reading(const char* name) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    // Left non-blocking, a read from a FIFO with no data yet would fail with EAGAIN instead of
    // waiting.
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
    close(fd);
    return -1;
}

// Succeeds only with all n bytes: short reads are continued, and reaching the end of the file
// first is a failure, with out partly filled.
bool pread_all(int fd, std::uint64_t offset, void* out, std::size_t n) {
    auto* at = static_cast<unsigned char*>(out);
    while (n > 0) {
        const ssize_t got = pread(fd, at, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// The files below path (which ends in '/'), path growing and shrinking back.
bool walk_below(std::string& path, std::size_t relative_at, found_file found, void* context,
                std::string& unreadable) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        unreadable = path.substr(0, path.size() - 1);
        return false;
    }
    const std::size_t len = path.size();
    bool whole = true;
    for (const dirent* e = readdir(dir); e != nullptr && whole; e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The previous entry left its name on path, so it is cut back to the folder before the
        // next is added.
        path.resize(len);
        path += e->d_name;
        struct stat st {};
        if (path.size() >= PATH_MAX) {
            found(path.c_str(), relative_at, found_kind::too_long, context);
        } else if (stat(path.c_str(), &st) != 0) {
            // errno is read before the callback runs, which could change it. Failures other than
            // an overlong name are reported as dangling links.
            const bool too_long = errno == ENAMETOOLONG;
            found(path.c_str(), relative_at, too_long ? found_kind::too_long : found_kind::dangling_link,
                  context);
        } else if (S_ISREG(st.st_mode)) {
            found(path.c_str(), relative_at, found_kind::file, context);
        } else if (!S_ISDIR(st.st_mode)) {
            // stat followed links, so lstat is asked again to tell a real folder from a link to
            // one. Linked folders are reported but not entered, which keeps a link to a parent
            // from making the walk endless.
            found(path.c_str(), relative_at, found_kind::not_regular, context);
        } else if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            found(path.c_str(), relative_at, found_kind::folder_link, context);
        } else {
            path += '/';
            // An unreadable folder further down ends the loops at all levels above it, each still
            // closing its own directory and restoring path.
            whole = walk_below(path, relative_at, found, context, unreadable);
        }
    }
    closedir(dir);
    path.resize(len);
    return whole;
}

// Links the finished patch to its name, which fails when anything took it;
// where the file system has no hard links, renames it unless the name is taken.
bool link_into_place() {
    // link refuses an existing name in one step, whereas rename would silently replace it.
    if (link(temp_path, target_path) != 0) {
        if (errno == EEXIST || name_exists(target_path)) return false;
        return rename(temp_path, target_path) == 0;
    }
    // Both names now lead to the same file, so removing the temporary one leaves the patch under
    // its final name.
    unlink(temp_path);
    return true;
}

}  // namespace

char** utf8_arguments(int /*argc*/, char** argv) { return argv; }

// Only a regular file gets a size; the other kinds report -1.
file_facts examine(std::FILE* file) {
    struct stat st {};
    if (fstat(fileno(file), &st) != 0) return {file_kind::other, -1};
    if (S_ISDIR(st.st_mode)) return {file_kind::directory, -1};
    if (!S_ISREG(st.st_mode)) return {file_kind::other, -1};
    return {file_kind::regular, static_cast<std::int64_t>(st.st_size)};
}

// stat follows links, so a link and its target give the same id. On failure id is left unchanged.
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

std::FILE* open_input(const char* name) {
    const int fd = open_for_reading(name);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    // After a successful fdopen the stream owns the descriptor, and fclose closes both.
    if (file == nullptr) close(fd);
    return file;
}

// Output still held in the stream's own buffer is not seen here; it has to be flushed first.
bool read_at(std::FILE* file, std::uint64_t offset, void* out, std::size_t n) {
    return pread_all(fileno(file), offset, out, n);
}

std::FILE* open_for_update(const char* name) {
    const int fd = open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    // Each condition must hold before fdopen is reached: only an existing regular file, set back
    // to blocking, becomes a stream. Neither open nor "r+b" creates or truncates.
    std::FILE* file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
                              fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0
                          ? fdopen(fd, "r+b")
                          : nullptr;
    if (file == nullptr) close(fd);
    return file;
}

// Short writes are continued; when a later one fails, the bytes already written stay in the file.
bool write_at(std::FILE* file, std::uint64_t offset, const void* data, std::size_t n) {
    const auto* at = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t put = pwrite(fileno(file), at, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        n -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

// Claims disk space before the data is written, so a full disk shows up early. The file grows when
// the range passes its end; why is set only on failure.
bool reserve_range(std::FILE* file, std::uint64_t offset, std::uint64_t len, const char** why) {
    const int fd = fileno(file);
    struct stat st {};
    if (len == 0) return true;
    // Written as a subtraction because offset + len could overflow: with offset at INT64_MAX - 10,
    // a len of 20 exceeds the 10 left and is refused.
    if (fstat(fd, &st) != 0 || offset > INT64_MAX || len > INT64_MAX - offset) {
        *why = std::strerror(EFBIG);
        return false;
    }
    int e = 0;
    do {
        // posix_fallocate returns its error code and does not set errno.
        e = posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(len));
    } while (e == EINTR);
    if (e == 0 || e == EOPNOTSUPP || e == ENOSYS) return true;  // no way to reserve there: the writes tell
    struct stat now {};
    // A failed attempt may have grown the file part of the way, so it is cut back to its earlier
    // size; if that fails too, its reason is the one reported.
    if (fstat(fd, &now) == 0 && now.st_size > st.st_size && ftruncate(fd, st.st_size) != 0) e = errno;
    *why = std::strerror(e);
    return false;
}

namespace {

// The copy through user space, for files the kernel can't copy between.
bool copy_through_buffer(int from, std::uint64_t from_at, int to, std::uint64_t to_at, std::uint64_t len) {
    // Static to keep 256 KiB off the stack; calls share it and so must not overlap.
    static unsigned char buffer[std::size_t{256} * 1024];
    while (len > 0) {
        const std::size_t n = len < sizeof buffer ? static_cast<std::size_t>(len) : sizeof buffer;
        const ssize_t got = pread(from, buffer, n, static_cast<off_t>(from_at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        const auto got_len = static_cast<std::size_t>(got);
        // Everything read must be written before the next read refills the buffer, and one pwrite
        // may take only part of it.
        for (std::size_t done = 0; done < got_len;) {
            const ssize_t put = pwrite(to, buffer + done, got_len - done, static_cast<off_t>(to_at + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += static_cast<std::size_t>(put);
        }
        from_at += got_len;
        to_at += got_len;
        len -= got_len;
    }
    return true;
}

}  // namespace

bool copy_at(std::FILE* from, std::uint64_t from_at, std::FILE* to, std::uint64_t to_at, std::uint64_t len) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    auto in = static_cast<off_t>(from_at);
    auto out = static_cast<off_t>(to_at);
    while (len > 0) {
        constexpr std::uint64_t MAX_STEP = std::uint64_t{1} << 30;
        // The kernel advances in and out by the bytes copied and leaves both files' own positions
        // alone. Steps of at most 1 GiB keep the length within size_t.
        const ssize_t put = copy_file_range(fileno(from), &in, fileno(to), &out,
                                            static_cast<std::size_t>(len < MAX_STEP ? len : MAX_STEP), 0);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;  // another file system, a device, or nothing left: the buffer's way
        len -= static_cast<std::uint64_t>(put);
    }
    // The buffered copy carries on where the kernel stopped: if 1 GiB of 3 was copied, it starts 1
    // GiB further on with 2 GiB left. If the source simply ended, its first read gets nothing and
    // the copy fails.
    from_at = static_cast<std::uint64_t>(in);
    to_at = static_cast<std::uint64_t>(out);
#endif
    return len == 0 || copy_through_buffer(fileno(from), from_at, fileno(to), to_at, len);
}

// Counts the last slash too, so a name can be appended directly: "a/b.bin" gives 2, "b.bin" gives
// 0.
std::size_t folder_part_len(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// folder must be empty or end in '/', as name is joined straight to it. An exact match wins;
// otherwise the folder is searched ignoring ASCII case.
bool name_on_disk(const char* folder, const char* name, char* found, std::size_t len) {
    const std::size_t folder_chars = std::strlen(folder);
    const std::size_t name_chars = std::strlen(name);
    if (name_chars >= len || folder_chars + name_chars >= PATH_MAX) return false;
    char path[PATH_MAX];
    std::memcpy(path, folder, folder_chars);
    std::memcpy(path + folder_chars, name, name_chars + 1);
    struct stat st {};
    if (stat(path, &st) == 0) {
        std::memcpy(found, name, name_chars + 1);
        return true;
    }
    DIR* dir = opendir(folder_chars == 0 ? "." : folder);
    if (dir == nullptr) return false;
    bool any = false;
    for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        // Among several matches the smallest by strcmp is kept, so the result doesn't depend on
        // readdir's order: of "disc.bin" and "Disc.bin", the latter is chosen.
        if (!same_in_any_case(entry->d_name, name) || (any && std::strcmp(entry->d_name, found) >= 0))
            continue;
        std::memcpy(found, entry->d_name, name_chars + 1);  // as long as name: only the case differs
        any = true;
    }
    closedir(dir);
    return any;
}

bool open_raw_input(const char* name, raw_input& in) {
    in.handle = open_for_reading(name);
    return in.handle >= 0;
}

bool read_raw_at(raw_input in, std::uint64_t offset, void* out, std::size_t n) {
    return in.handle >= 0 && pread_all(static_cast<int>(in.handle), offset, out, n);
}

// Resetting the handle makes a second close do nothing and later reads fail.
void close_raw_input(raw_input& in) {
    if (in.handle >= 0) close(static_cast<int>(in.handle));
    in.handle = -1;
}

// lstat does not follow links, so a link counts as a taken name even when it leads nowhere.
bool name_exists(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0;
}

bool names_folder(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// relative_at is where names below the folder begin: for "games" it is 6, so "games/a/b.bin" read
// from there is "a/b.bin".
bool walk_folder(const char* folder, found_file found, void* context, std::string& unreadable) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return walk_below(path, path.size(), found, context, unreadable);
}

std::FILE* create_patch(const char* target, bool may_replace) {
    temp_path[0] = '\0';
    replace_target = may_replace;
    if (!may_replace) {
        // An early refusal only; the name may still be taken while the patch is written, which
        // link_into_place checks at the end.
        if (name_exists(target) || !copy_path(target_path, target, std::strlen(target))) return nullptr;
        return create_temp_beside_target(new_file_mode());
    }
    if (!resolve_links(target)) return nullptr;
    struct stat st {};
    if (stat(target_path, &st) != 0) return create_temp_beside_target(new_file_mode());
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    // A device or FIFO is written directly. temp_path stays empty, so the two functions that
    // finish a patch have nothing to do.
    if (!S_ISREG(st.st_mode)) return std::fopen(target, "wb");
    // rename needs write permission on the folder, not on the file, so without this check a
    // read-only target would be replaced.
    if (access(target_path, W_OK) != 0) return nullptr;
    // The new file takes over the old one's permission bits, as if it had been rewritten in place.
    return create_temp_beside_target(st.st_mode & 07777);
}

bool put_patch_in_place() {
    if (temp_path[0] == '\0') return true;
    // On failure temp_path is kept, so discard_patch can still remove the temporary.
    if (!(replace_target ? rename(temp_path, target_path) == 0 : link_into_place())) return false;
    temp_path[0] = '\0';
    return true;
}

// Does nothing once the patch is in place or already discarded, so it can be called on any way
// out.
void discard_patch() {
    if (temp_path[0] == '\0') return;
    unlink(temp_path);
    temp_path[0] = '\0';
}
