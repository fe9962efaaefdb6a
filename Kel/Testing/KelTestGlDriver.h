// Keeps Mesa's DRI driver in a test process once it is loaded.
//
// Mesa's GLX loads its driver with the first GLX connection of a process
// and unloads it (dlclose) when the last one closes; video windows each draw
// on a connection of their own, so a call test loads and unloads the driver
// many times. The driver keeps a few blocks for good, reachable only from its
// own statics (the run-time assembler's executable-memory heap: two 56-byte
// blocks that point at each other). Once the driver is unloaded
// LeakSanitizer finds them unreachable, allocated from frames of a module
// that is gone, so no suppression can name them. A test that draws calls
// KeepGlDriverLoaded once it holds a connection of its own to its display
// (when the helper's connection is the server's last, closing it resets
// the server, and a connection the test makes meanwhile can be refused): it
// loads the driver on a connection of its own and marks it never to be
// unloaded (RTLD_NODELETE),
// so the statics keep their blocks and the contexts of the code under test
// use that copy.
#ifndef KEL_TESTING_KELTESTGLDRIVER_H
#define KEL_TESTING_KELTESTGLDRIVER_H

#include <dlfcn.h>
#include <link.h>
#include <string.h>

#include <string>

namespace keltest {

namespace gldriver {

inline int PinDriver(struct dl_phdr_info *info, size_t, void *data) {
    static const char kSuffix[] = "_dri.so";
    const char *name = info->dlpi_name;
    const size_t length = name != nullptr ? strlen(name) : 0;
    if (length < sizeof kSuffix - 1 || strcmp(name + length - (sizeof kSuffix - 1), kSuffix) != 0) {
        return 0;
    }
    // Already loaded: this only adds the flag (and a reference it drops).
    if (void *handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        dlclose(handle);
        *static_cast<bool *>(data) = true;
    }
    return 0;
}

}  // namespace gldriver

// True when a driver is kept (now or by an earlier call); false when the
// display cannot be opened or GLX loads no DRI driver for it. Xlib and GLX
// are found in the process (the drawing code links them), so that the X
// headers' macros stay out of the test sources.
inline bool KeepGlDriverLoaded(const std::string &display) {
    static bool kept = false;
    if (kept) {
        return true;
    }
    using OpenDisplay = void *(*)(const char *);
    using DefaultScreen = int (*)(void *);
    using QueryExtensions = const char *(*)(void *, int);
    using CloseDisplay = int (*)(void *);
    auto open = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    auto screen = reinterpret_cast<DefaultScreen>(dlsym(RTLD_DEFAULT, "XDefaultScreen"));
    auto query = reinterpret_cast<QueryExtensions>(dlsym(RTLD_DEFAULT, "glXQueryExtensionsString"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
    if (open == nullptr || screen == nullptr || query == nullptr || close == nullptr) {
        return false;
    }
    void *d = open(display.c_str());
    if (d == nullptr) {
        return false;
    }
    // The screen's GLX set-up loads the driver.
    query(d, screen(d));
    dl_iterate_phdr(&gldriver::PinDriver, &kept);
    close(d);
    return kept;
}

}  // namespace keltest

#endif
