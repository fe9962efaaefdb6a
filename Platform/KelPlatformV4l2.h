// The calls a camera makes of the kernel's video capture interface, as one
// table: open, close, ioctl, mmap, munmap and poll. The default table is
// libv4l2 (loaded with dlopen, so a machine without it still runs) or, when
// that library is absent or raw access is asked for, the plain system calls.
// Tests install a scripted table that plays a camera.
//
// Threads: the table in use is read once per operation; installing another
// while a camera runs is the caller's mistake.
#ifndef PLATFORM_KELPLATFORMV4L2_H
#define PLATFORM_KELPLATFORMV4L2_H

#include <poll.h>
#include <sys/types.h>

struct KelPlatformV4l2Ops {
    const char *name;  // "libv4l2" or "V4L2", for the logs
    bool emulates;     // formats flagged as emulated are the library's conversions
    int (*open)(void *context, const char *path, int flags);
    int (*close)(void *context, int fd);
    int (*ioctl)(void *context, int fd, unsigned long request, void *argument);
    void *(*mmap)(void *context, void *address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void *context, void *address, size_t length);
    int (*poll)(void *context, struct pollfd *fds, nfds_t count, int timeoutMs);
    void *context;
};

// libv4l2 when it loads, else the raw calls (also when raw is true).
const KelPlatformV4l2Ops *KelPlatformV4l2GetDefault(bool raw);
// The table cameras use: the installed one, else the default.
const KelPlatformV4l2Ops *KelPlatformV4l2Get(bool raw);
// Installs a table for every later operation (null: the default again).
void KelPlatformV4l2Install_(const KelPlatformV4l2Ops *ops);

// ioctl through the table, retried while interrupted.
int KelPlatformV4l2Ioctl(const KelPlatformV4l2Ops *ops, int fd, unsigned long request, void *argument);

#endif
