// The desktop capturer on X11: each period reads the screen's rectangle of
// the root window through a shared-memory image (MIT-SHM) on the shared
// connection, asks where the pointer is, and blends the cursor image
// (XFixes, premultiplied ARGB) over the picture. The picture is "BGRA" with
// alpha forced to 255. X errors come back through checked replies.
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include "Kel/DeviceManager/KelDesktopCapturer.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Platform/KelPlatformX11.h"

namespace {

// State of one capturer, kept behind d->platform. Start fills it before the capture thread runs
// and Stop touches it only after joining that thread, so it needs no lock.
struct Capture {
    bool acquired;
    // Meaningful only while shared is non-null: EnsureShared writes it before it knows whether the
    // server accepted the attach.
    xcb_shm_seg_t segment;
    int shmId;
    KelUint8 *shared;  // the server's image
    KelUint32 sharedSize;
    KelUint8 *picture;  // the frame delivered (the shared image), width x height x 4
    KelUint32 pictureSize;
    bool haveFixes;
};

KelInt Category() { return KelDesktopCapturerGetLogCategory_(); }

// Detaches the server and this process; the segment is already marked for removal, so that frees
// it. It needs the connection, so it must run before KelPlatformX11Release. picture points into
// the same memory and is cleared with it. A second call finds shared null and does nothing.
void FreeShared(Capture *cap) {
    if (cap->shared == nullptr) {
        return;
    }
    xcb_shm_detach(KelPlatformX11Connection(), cap->segment);
    shmdt(cap->shared);
    cap->shared = nullptr;
    cap->sharedSize = 0;
    cap->picture = nullptr;
    cap->pictureSize = 0;
}

// Keeps one segment from period to period while the size stays the same, and replaces it when the
// rectangle's size changes. On failure shared stays null, so the next period tries again from the
// beginning.
bool EnsureShared(Capture *cap, KelUint32 size) {
    if (cap->shared != nullptr && cap->sharedSize == size) {
        return true;
    }
    FreeShared(cap);
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        return false;
    }
    void *address = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not as null. Nobody is attached at this point, so marking the
    // id for removal frees it at once.
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_connection_t *c = KelPlatformX11Connection();
    cap->segment = xcb_generate_id(c);
    // The checked request waits for the server's answer, so the server has attached or refused
    // before the id is marked for removal below.
    xcb_generic_error_t *error = xcb_request_check(c, xcb_shm_attach_checked(c, cap->segment, static_cast<KelUint32>(id), 0));
    // Marked for removal now: it goes when both sides have detached.
    shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
        free(error);
        shmdt(address);
        return false;
    }
    cap->shared = static_cast<KelUint8 *>(address);
    cap->sharedSize = size;
    return true;
}

// Blends the cursor (premultiplied ARGB) over the picture where it falls.
void DrawCursor(KelDesktopCapturer *d, Capture *cap, KelInt32 width, KelInt32 height) {
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_query_pointer_reply_t *pointer =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, KelPlatformX11Screen()->root), nullptr);
    if (pointer == nullptr) {
        return;
    }
    const KelRectangle &b = d->screen.bounds;
    // The bounds are half-open: minX belongs to this screen, maxX to its neighbour. Only the hot
    // spot is tested, so a cursor pointing at another screen is not drawn here even where its
    // image would reach in.
    const bool inside = pointer->same_screen != 0 && pointer->root_x >= b.minX && pointer->root_x < b.maxX &&
                        pointer->root_y >= b.minY && pointer->root_y < b.maxY;
    const KelInt32 px = pointer->root_x - b.minX, py = pointer->root_y - b.minY;
    free(pointer);
    if (!inside || !cap->haveFixes) {
        return;
    }
    xcb_xfixes_get_cursor_image_reply_t *image =
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    if (image == nullptr) {
        return;
    }
    const KelUint32 *argb = xcb_xfixes_get_cursor_image_cursor_image(image);
    // Puts the image's hot spot on the pointer: px 10 with xhot 4 gives left 6. Near an edge left
    // or top can be negative, or the image can run past the far side; the row and pixel tests
    // below skip those parts, so writes stay inside the picture.
    const KelInt32 left = px - image->xhot, top = py - image->yhot;
    for (KelInt32 y = 0; y < image->height; ++y) {
        const KelInt32 ty = top + y;
        if (ty < 0 || ty >= height) continue;
        for (KelInt32 x = 0; x < image->width; ++x) {
            const KelInt32 tx = left + x;
            if (tx < 0 || tx >= width) continue;
            const KelUint32 s = argb[y * image->width + x];
            const KelUint32 a = s >> 24;
            if (a == 0) continue;
            KelUint8 *p = cap->picture + (static_cast<size_t>(ty) * width + tx) * 4;
            // The source is premultiplied, so only the picture is scaled, with 127 added to round
            // to nearest. With alpha 128, keep is 127; a picture byte of 200 becomes (25400 + 127)
            // / 255 = 100, and a source byte of 64 makes it 164. The fourth byte stays 255.
            const KelUint32 keep = 255 - a;
            p[0] = static_cast<KelUint8>((s & 0xFF) + (p[0] * keep + 127) / 255);
            p[1] = static_cast<KelUint8>(((s >> 8) & 0xFF) + (p[1] * keep + 127) / 255);
            p[2] = static_cast<KelUint8>(((s >> 16) & 0xFF) + (p[2] * keep + 127) / 255);
        }
    }
    free(image);
}

// False means no frame this period, and the thread tries again in the next one. picture and
// pictureSize may be used only after true.
bool CaptureOnce(KelDesktopCapturer *d, Capture *cap) {
    const KelRectangle &b = d->screen.bounds;
    const KelInt32 width = b.maxX - b.minX, height = b.maxY - b.minY;
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Four bytes a pixel and no padding between rows: 1920 x 1080 needs 8294400 bytes.
    const KelUint32 size = static_cast<KelUint32>(width) * static_cast<KelUint32>(height) * 4;
    if (!EnsureShared(cap, size)) {
        return false;
    }
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_generic_error_t *error = nullptr;
    // The reply only describes the image. The pixels are in the shared segment once it has
    // arrived, so shared must not be read before this returns.
    xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, KelPlatformX11Screen()->root, static_cast<int16_t>(b.minX), static_cast<int16_t>(b.minY),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          cap->segment, 0),
        &error);
    if (reply == nullptr) {
        free(error);  // the rectangle left the screen: nothing this period
        return false;
    }
    free(reply);
    // The frame is built over the shared image itself: the server writes it
    // again only in the next period, after the callback has returned.
    // Depth-24 pixels come as B, G, R and an undefined byte: make it opaque.
    cap->picture = cap->shared;
    cap->pictureSize = size;
    KelUint32 *pixels = reinterpret_cast<KelUint32 *>(cap->picture);
    for (KelUint32 i = 0, n = size / 4; i < n; ++i) {
        pixels[i] |= 0xFF000000u;
    }
    if ((d->flags & KEL_DESKTOP_CAPTURER_DRAW_POINTER) != 0) {
        DrawCursor(d, cap, width, height);
    }
    return true;
}

KelInt32 CaptureThread(KelThread *, void *userData) {
    auto *d = static_cast<KelDesktopCapturer *>(userData);
    auto *cap = static_cast<Capture *>(d->platform);
    // started must be true before the thread runs, or the loop ends at once, and false before
    // KelDesktopCapturerStop_ joins, or the join does not return.
    while (d->started.load()) {
        // Taken before the capture, t is both the frame's timestamp and the base of the next
        // wake-up, so the time spent capturing and in the callback comes out of the sleep. A late
        // period shifts the later ones; it is not caught up.
        const KelTime t = KelTimeGetCurrentMonotonicTime();
        if (CaptureOnce(d, cap)) {
            const KelRectangle &b = d->screen.bounds;
            KelVideoFrame frame;
            if (KelVideoFrameConstructFromStaticBuffer(&frame, cap->picture, cap->pictureSize, kelMediaFormat_BGRA,
                                                       b.maxX - b.minX, b.maxY - b.minY, 1, 1, t,
                                                       KelTimeGetCurrentWallTime(), d->allocator) != nullptr) {
                KelDesktopCapturerExecuteCallback(d, &frame, d->userData);
                KelVideoFrameDestruct(&frame);
            }
        }
        KelThreadSleepUntil(t + d->frameInterval);
    }
    return 0;
}

}  // namespace

KelBool KelDesktopCapturerConstruct_(KelDesktopCapturer *d) {
    auto *cap = static_cast<Capture *>(KelAllocatorAllocate(d->allocator, sizeof(Capture)));
    if (cap == nullptr) {
        return false;
    }
    *cap = Capture{false, 0, -1, nullptr, 0, nullptr, 0, false};
    d->platform = cap;
    return true;
}

// Frees the struct only. The segment and the connection are given back by KelDesktopCapturerStop_,
// so a started capturer has to be stopped first.
void KelDesktopCapturerDestruct_(KelDesktopCapturer *d) {
    auto *cap = static_cast<Capture *>(d->platform);
    if (cap == nullptr) {
        return;
    }
    KelAllocatorDeallocate(d->allocator, cap, sizeof(Capture));
    d->platform = nullptr;
}

KelBool KelDesktopCapturerStart_(KelDesktopCapturer *d) {
    auto *cap = static_cast<Capture *>(d->platform);
    KEL_LOG_INFO(Category(), "Starting desktop capturer %s (%s)", KelStringGetCStr(&d->screen.name),
                 KelStringGetCStr(&d->screen.id));
    if (!KelPlatformX11Acquire()) {
        KEL_LOG_ERROR(Category(), "Desktop capturer %s (%s): no X display", KelStringGetCStr(&d->screen.name),
                      KelStringGetCStr(&d->screen.id));
        return false;
    }
    cap->acquired = true;
    xcb_connection_t *c = KelPlatformX11Connection();
    // XFixes expects a client to negotiate the version before its other requests. Without a reply
    // the capture still runs, but no cursor is drawn.
    xcb_xfixes_query_version_reply_t *fixes =
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr);
    cap->haveFixes = fixes != nullptr;
    free(fixes);
    // Both failures fall through to the release at the end, which balances the acquire above. The
    // thread object is destructed only where its construction succeeded.
    if (KelThreadConstruct(&d->thread, "Desktop capturer", KelThreadGetPriorityMax(), 0, CaptureThread, d) == nullptr) {
        KEL_LOG_ERROR(Category(), "Unable to construct desktop capture thread");
    } else if (!KelThreadStart(&d->thread)) {
        KEL_LOG_ERROR(Category(), "Desktop capturer %s (%s): Unable to start capture thread",
                      KelStringGetCStr(&d->screen.name), KelStringGetCStr(&d->screen.id));
        KelThreadDestruct(&d->thread);
    } else {
        return true;
    }
    KelPlatformX11Release();
    cap->acquired = false;
    return false;
}

void KelDesktopCapturerStop_(KelDesktopCapturer *d) {
    auto *cap = static_cast<Capture *>(d->platform);
    KEL_LOG_INFO(Category(), "Stopping desktop capturer %s (%s)", KelStringGetCStr(&d->screen.name),
                 KelStringGetCStr(&d->screen.id));
    // The thread uses the image and the connection, so it has to end before either is given up.
    KelThreadJoin(&d->thread);
    KelThreadDestruct(&d->thread);
    if (cap->acquired) {
        FreeShared(cap);
        KelPlatformX11Release();
        cap->acquired = false;
    }
}
