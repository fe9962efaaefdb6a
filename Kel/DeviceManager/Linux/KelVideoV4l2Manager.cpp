// The camera list's half on Linux: the nodes of the device directory as
// device entries, and a watch thread that rescans when a node appears or
// goes (inotify on the directory), when a capture thread lost its device,
// and, where inotify is unavailable, every 5 s.
#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "Kel/DeviceManager/KelVideoCapturerManager.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelThread.h"

namespace {

constexpr int kPollMs = 50;              // how often the watcher looks at the stop and lost flags
constexpr int kFallbackRescanMs = 5000;  // without inotify

struct Watcher {
    KelVideoCapturerManagerInternal *manager;
    KelThread thread;
    bool started;
    std::atomic<bool> running;
    int notify;  // inotify descriptor, or -1
};

Watcher watcher;

KelInt Category() { return KelVideoCapturerManagerGetLogCategory_(); }

bool IsVideoNode(const char *name) { return name[0] == 'v' && std::string(name).rfind("video", 0) == 0; }

// Reads the pending inotify events; reports whether any named a video node
// and whether one of them went away.
bool DrainNotices(int fd, bool *removed) {
    alignas(struct inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            if (event->len > 0 && IsVideoNode(event->name)) {
                any = true;
                *removed = *removed || (event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
            }
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    return any;
}

KelInt32 WatchThread(KelThread *, void *userData) {
    auto *w = static_cast<Watcher *>(userData);
    int idleMs = 0;
    while (w->running.load()) {
        bool changed = false;
        bool removed = false;
        if (w->notify >= 0) {
            struct pollfd p = {w->notify, POLLIN, 0};
            if (poll(&p, 1, kPollMs) > 0) {
                changed = DrainNotices(w->notify, &removed);
            }
        } else {
            usleep(kPollMs * 1000);
            idleMs += kPollMs;
            changed = idleMs >= kFallbackRescanMs;
        }
        if (KelVideoV4l2TakeDeviceLost_()) {
            changed = true;
            removed = true;
        }
        if (changed && w->running.load()) {
            idleMs = 0;
            KEL_LOG_INFO(Category(), removed ? "Received notification from OS that video capturers have been removed"
                                             : "Received notification from OS that video capturers have been added");
            KelVideoCapturerManagerInternalProcessDeviceChange(w->manager);
        }
    }
    return 0;
}

const KelPlatformV4l2Ops *Ops() { return KelPlatformV4l2Get(KelVideoV4l2UsesRawAccess()); }

}  // namespace

KelBool KelVideoCapturerManagerInitialize_(void) { return true; }
void KelVideoCapturerManagerUninitialize_(void) {}

KelVideoCapturerManagerInternal *KelVideoCapturerManagerConstruct_(KelVideoCapturerManagerInternal *manager) {
    watcher.manager = manager;
    watcher.started = false;
    watcher.notify = -1;
    manager->implementation = &watcher;
    return manager;
}

void KelVideoCapturerManagerDestruct_(KelVideoCapturerManagerInternal *manager) {
    KelVideoCapturerManagerStopDeviceDetector_(manager);
    manager->implementation = nullptr;
}

KelBool KelVideoCapturerManagerGetDeviceList_(KelVideoCapturerManagerInternal *manager,
                                              KelVector_KelVideoCapturerDeviceInfo *out) {
    std::vector<KelVideoV4l2Node> nodes;
    if (!KelVideoV4l2ListNodes(Ops(), &nodes)) {
        return false;
    }
    for (const KelVideoV4l2Node &node : nodes) {
        KelString name, manufacturer, id;
        KelStringConstructCStr(&name, node.card.c_str(), manager->allocator);
        KelStringConstructCStr(&manufacturer, node.manufacturer.c_str(), manager->allocator);
        KelStringConstructCStr(&id, node.id.c_str(), manager->allocator);
        KelVideoCapturerDeviceInfo info;
        if (KelVideoCapturerDeviceInfoConstruct(&info, &name, &manufacturer, &id, manager->allocator) != nullptr) {
            KelVectorPushBack(out, &info);
            KelVideoCapturerDeviceInfoDestruct(&info);
        }
        KelStringDestruct(&id);
        KelStringDestruct(&manufacturer);
        KelStringDestruct(&name);
    }
    return true;
}

KelBool KelVideoCapturerManagerStartDeviceDetector_(KelVideoCapturerManagerInternal *manager) {
    Watcher *w = static_cast<Watcher *>(manager->implementation);
    if (w->started) {
        return true;
    }
    KelVideoV4l2TakeDeviceLost_();
    w->notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->notify >= 0 && inotify_add_watch(w->notify, KelVideoV4l2GetDeviceDirectory(),
                                            IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        close(w->notify);
        w->notify = -1;
    }
    if (w->notify < 0) {
        KEL_LOG_WARNING(Category(), "Unable to watch %s; looking for video capturers every 5 s",
                        KelVideoV4l2GetDeviceDirectory());
    }
    w->running.store(true);
    if (KelThreadConstruct(&w->thread, "KelVideo Device Watch", KelThreadGetPriorityMax(), 0, WatchThread, w) ==
        nullptr) {
        KEL_LOG_WARNING(Category(), "Failed to construct thread of internal video capturer manager device detector");
    } else if (!KelThreadStart(&w->thread)) {
        KEL_LOG_ERROR(Category(), "Failed to start the Video Capturer Manager thread");
        KelThreadDestruct(&w->thread);
    } else {
        w->started = true;
        return KelVideoCapturerManagerInternalProcessDeviceChange(manager);
    }
    w->running.store(false);
    if (w->notify >= 0) {
        close(w->notify);
        w->notify = -1;
    }
    return false;
}

KelBool KelVideoCapturerManagerStopDeviceDetector_(KelVideoCapturerManagerInternal *manager) {
    Watcher *w = static_cast<Watcher *>(manager->implementation);
    if (w == nullptr || !w->started) {
        return true;
    }
    w->running.store(false);
    KelThreadJoin(&w->thread);
    KelThreadDestruct(&w->thread);
    w->started = false;
    if (w->notify >= 0) {
        close(w->notify);
        w->notify = -1;
    }
    return true;
}

KelVideoCapturer *KelVideoCapturerManagerGetDefaultDevice_(KelVideoCapturerManagerInternal *manager) {
    for (KelVideoCapturer **c = manager->cameras.begin; c != manager->cameras.end; ++c) {
        if (!KelVideoCapturerIsSuspended(*c)) {
            return *c;
        }
    }
    return nullptr;
}
