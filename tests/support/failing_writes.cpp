// Preloaded into discgraft by the tests of a write in place that fails or
// is slow: pwrite as the system has it, but failing with ENOSPC once
// DISCGRAFT_TEST_FAIL_AFTER writes have gone through, sleeping
// DISCGRAFT_TEST_SLOW_MS before each one, and creating the file
// DISCGRAFT_TEST_MARK at the first one.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

using pwrite_fn = ssize_t (*)(int, const void*, size_t, off_t);

long knob(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
}

// False when this write is to fail.
bool before_write() {
    static long writes = 0;
    const char* mark = std::getenv("DISCGRAFT_TEST_MARK");
    if (writes == 0 && mark != nullptr) close(open(mark, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    const long slow = knob("DISCGRAFT_TEST_SLOW_MS");
    if (slow > 0) {
        const timespec pause{slow / 1000, (slow % 1000) * 1000000};
        nanosleep(&pause, nullptr);
    }
    const long after = knob("DISCGRAFT_TEST_FAIL_AFTER");
    return after < 0 || writes++ < after;
}

ssize_t forward(const char* name, int fd, const void* data, size_t n, off_t offset) {
    const auto real = reinterpret_cast<pwrite_fn>(dlsym(RTLD_NEXT, name));
    if (!before_write()) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, n, offset);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
    return forward("pwrite", fd, data, n, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t n, off_t offset) {
    return forward("pwrite64", fd, data, n, offset);
}
