/*
 * Offers camera calls through two tables, one forwarding to the system calls and one to libv4l2
 * functions looked up at run time. A lookup prefers the installed table and otherwise falls back
 * to a default, which binds the library on first need. Callers pass the table they got to the
 * ioctl helper, which adds the retry.
 */
#include "Platform/KelPlatformV4l2.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

// Close-on-exec is forced here and in LibOpen, so a program started by this process does not
// inherit the descriptor.
int RawOpen(void *, const char *path, int flags) { return ::open(path, flags | O_CLOEXEC); }
int RawClose(void *, int fd) { return ::close(fd); }
int RawIoctl(void *, int fd, unsigned long request, void *argument) { return ::ioctl(fd, request, argument); }
void *RawMmap(void *, void *address, size_t length, int protection, int flags, int fd, off_t offset) {
    return ::mmap(address, length, protection, flags, fd, offset);
}
int RawMunmap(void *, void *address, size_t length) { return ::munmap(address, length); }
int RawPoll(void *, struct pollfd *fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

const KelPlatformV4l2Ops rawOps = {"V4L2", false, RawOpen, RawClose, RawIoctl, RawMmap, RawMunmap, RawPoll, nullptr};

// libv4l2's entry points, bound once.
struct Library {
    // Declared variadic, like ioctl below, because a call must use the same function type as the
    // library's definition.
    int (*open)(const char *, int, ...) = nullptr;
    int (*close)(int) = nullptr;
    int (*ioctl)(int, unsigned long, ...) = nullptr;
    void *(*mmap)(void *, size_t, int, int, int, int64_t) = nullptr;
    int (*munmap)(void *, size_t) = nullptr;
    bool loaded = false;
};
Library library;
std::once_flag libraryOnce;

template <typename F>
bool Bind(void *handle, const char *symbol, F *out) {
    *out = reinterpret_cast<F>(dlsym(handle, symbol));
    return *out != nullptr;
}

// Runs once, under libraryOnce. On success the handle is deliberately kept open, since the bound
// pointers lead into the library.
void LoadLibrary() {
    void *handle = dlopen("libv4l2.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return;
    }
    // All or nothing: the chain stops at the first missing symbol, and loaded stays false even if
    // earlier pointers were set.
    library.loaded = Bind(handle, "v4l2_open", &library.open) && Bind(handle, "v4l2_close", &library.close) &&
                     Bind(handle, "v4l2_ioctl", &library.ioctl) && Bind(handle, "v4l2_mmap", &library.mmap) &&
                     Bind(handle, "v4l2_munmap", &library.munmap);
    if (!library.loaded) {
        dlclose(handle);
    }
}

int LibOpen(void *, const char *path, int flags) { return library.open(path, flags | O_CLOEXEC); }
int LibClose(void *, int fd) { return library.close(fd); }
int LibIoctl(void *, int fd, unsigned long request, void *argument) { return library.ioctl(fd, request, argument); }
void *LibMmap(void *, void *address, size_t length, int protection, int flags, int fd, off_t offset) {
    return library.mmap(address, length, protection, flags, fd, offset);
}
int LibMunmap(void *, void *address, size_t length) { return library.munmap(address, length); }

// Polling goes straight to the system call, on the descriptor that the library's open returned.
const KelPlatformV4l2Ops libraryOps = {"libv4l2", true, LibOpen, LibClose, LibIoctl, LibMmap, LibMunmap,
                                       RawPoll,   nullptr};

std::atomic<const KelPlatformV4l2Ops *> installed{nullptr};

}  // namespace

const KelPlatformV4l2Ops *KelPlatformV4l2GetDefault(bool raw) {
    if (raw) {
        return &rawOps;
    }
    // Simultaneous first callers wait here until loading ends, so loaded needs no lock of its own.
    // A raw request returns earlier and never triggers the load.
    std::call_once(libraryOnce, LoadLibrary);
    return library.loaded ? &libraryOps : &rawOps;
}

// An installed table wins even when raw is true.
const KelPlatformV4l2Ops *KelPlatformV4l2Get(bool raw) {
    const KelPlatformV4l2Ops *ops = installed.load();
    return ops != nullptr ? ops : KelPlatformV4l2GetDefault(raw);
}

// Only the pointer is stored, so the table must outlive its use.
void KelPlatformV4l2Install_(const KelPlatformV4l2Ops *ops) { installed.store(ops); }

int KelPlatformV4l2Ioctl(const KelPlatformV4l2Ops *ops, int fd, unsigned long request, void *argument) {
    int r;
    do {
        r = ops->ioctl(ops->context, fd, request, argument);
    } while (r == -1 && errno == EINTR);
    return r;
}
