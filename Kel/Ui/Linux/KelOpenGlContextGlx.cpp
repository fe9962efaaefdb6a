// The GLX half of the OpenGL context. Each context opens an Xlib Display of
// its own on the render thread that uses it (Xlib is used nowhere else), and
// chooses the frame-buffer configuration whose visual is the window's: the
// windows are made with that visual (KelOpenGlContextWindowVisual_), so the
// context binds to the window whenever it is made current. The visual is
// found once per connection of the platform: finding it opens a display,
// and with the process's first GL display Mesa loads its driver, to unload
// it when the last closes, so asking for every window loaded the driver
// once per window until the first context held it.
//
// Opening, setting up and closing these connections is serialized
// (glxConnectionLock): Xlib's extension helpers keep per-process records
// that they create on a connection's first use of an extension and drop
// with its last connection, unlocked (the generic-event record under every
// extension's). The software driver first used MIT-SHM on a context's
// connection from its render thread with the first frame, so render threads
// drawing their first frames at once each made such a record and lost all
// but one. A context's connection now meets MIT-SHM while it is set up,
// under the lock, and closes under it.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Platform/KelPlatformX11.h"
#include "Kel/Ui/KelOpenGlContext.h"
#include "Kel/Ui/KelOpenGlGl.h"
#include "Kel/Ui/KelUiLog.h"
#include "Kel/Utils/KelMisc.h"
// After the GL headers: glx.h takes their prototypes.
#include <GL/glx.h>

namespace {

// Attributes of glXChooseFBConfig for the capabilities; ends with None.
void ConfigAttributes(const KelOpenGlContextCapabilities *caps, int *a) {
    int n = 0;
    a[n++] = GLX_X_RENDERABLE;
    a[n++] = True;
    a[n++] = GLX_DRAWABLE_TYPE;
    a[n++] = GLX_WINDOW_BIT;
    a[n++] = GLX_RENDER_TYPE;
    a[n++] = GLX_RGBA_BIT;
    a[n++] = GLX_RED_SIZE;
    a[n++] = 8;
    a[n++] = GLX_GREEN_SIZE;
    a[n++] = 8;
    a[n++] = GLX_BLUE_SIZE;
    a[n++] = 8;
    if (caps->doubleBuffered) {
        a[n++] = GLX_DOUBLEBUFFER;
        a[n++] = True;
    }
    if (caps->depthBits != 0) {
        a[n++] = GLX_DEPTH_SIZE;
        a[n++] = static_cast<int>(caps->depthBits);
    }
    if (caps->stencilBits != 0) {
        a[n++] = GLX_STENCIL_SIZE;
        a[n++] = static_cast<int>(caps->stencilBits);
    }
    if (caps->multisample) {
        a[n++] = GLX_SAMPLE_BUFFERS;
        a[n++] = 1;
        a[n++] = GLX_SAMPLES;
        a[n++] = 4;
    }
    a[n] = None;
}

// The first configuration for the capabilities whose visual is visualId (any
// visual when 0); null when none.
GLXFBConfig ChooseConfig(Display *d, const KelOpenGlContextCapabilities *caps, VisualID visualId) {
    int attributes[32];
    ConfigAttributes(caps, attributes);
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(d, DefaultScreen(d), attributes, &count);
    GLXFBConfig chosen = nullptr;
    for (int i = 0; i < count && !chosen; ++i) {
        int id = 0;
        glXGetFBConfigAttrib(d, configs[i], GLX_VISUAL_ID, &id);
        if (id != 0 && (visualId == 0 || static_cast<VisualID>(id) == visualId)) {
            chosen = configs[i];
        }
    }
    if (configs) {
        XFree(configs);
    }
    return chosen;
}

bool HasExtension(const char *list, const char *name) {
    const std::size_t length = std::strlen(name);
    for (const char *p = list; p && (p = std::strstr(p, name)) != nullptr; p += length) {
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) {
            return true;
        }
    }
    return false;
}

// One refresh a swap, through whichever swap-control extension there is.
void SetSwapInterval(Display *d, GLXDrawable drawable) {
    const char *extensions = glXQueryExtensionsString(d, DefaultScreen(d));
    if (HasExtension(extensions, "GLX_EXT_swap_control")) {
        auto f = reinterpret_cast<void (*)(Display *, GLXDrawable, int)>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte *>("glXSwapIntervalEXT")));
        if (f) {
            f(d, drawable, 1);
        }
    } else if (HasExtension(extensions, "GLX_MESA_swap_control")) {
        auto f = reinterpret_cast<int (*)(unsigned)>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte *>("glXSwapIntervalMESA")));
        if (f) {
            f(1);
        }
    }
}

const char *Text(GLenum name) {
    const GLubyte *s = glGetString(name);
    return s ? reinterpret_cast<const char *>(s) : "";
}

// A window can go while a context still draws into it: the toolkit destroys
// a view, or a parent window takes its children with it. The driver then
// meets the vanished drawable (GetGeometry, PutImage, MakeCurrent) and Xlib's
// default handler ends the process. On the contexts' own connections such
// errors only lose the frame: they are logged once per connection and
// dropped. Errors of other connections go to the handler that was there
// before.
struct GlConnection {
    Display *display;
    int glxErrorBase;
    bool logged;
};
std::mutex glConnectionsLock;
std::vector<GlConnection> glConnections;
XErrorHandler previousErrorHandler = nullptr;

bool IsVanishedDrawableError(const GlConnection &c, unsigned char code) {
    if (code == BadDrawable || code == BadWindow) {
        return true;
    }
    // GLXBadDrawable, GLXBadCurrentWindow, GLXBadCurrentDrawable, GLXBadWindow.
    const int glx = static_cast<int>(code) - c.glxErrorBase;
    return c.glxErrorBase >= 0 && (glx == 2 || glx == 5 || glx == 11 || glx == 12);
}

int OnXError(Display *d, XErrorEvent *e) {
    bool ours = false;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(glConnectionsLock);
        for (GlConnection &c : glConnections) {
            if (c.display == d && IsVanishedDrawableError(c, e->error_code)) {
                ours = true;
                first = !c.logged;
                c.logged = true;
            }
        }
    }
    if (!ours) {
        return previousErrorHandler ? previousErrorHandler(d, e) : 0;
    }
    if (first) {
        KEL_LOG_WARNING(KelUiGetLogCategory(),
                        "OpenGL drawable 0x%lx went away while in use (X error %d, request %d); its frames are lost",
                        static_cast<unsigned long>(e->resourceid), static_cast<int>(e->error_code),
                        static_cast<int>(e->request_code));
    }
    return 0;
}

// The handler is installed once, with the first context; each context's
// connection is known to it from construction to destruction.
void AddGlConnection(Display *d) {
    static std::once_flag installed;
    std::call_once(installed, [] { previousErrorHandler = XSetErrorHandler(&OnXError); });
    int errorBase = -1, eventBase = 0;
    if (!glXQueryExtension(d, &errorBase, &eventBase)) {
        errorBase = -1;
    }
    std::lock_guard<std::mutex> lock(glConnectionsLock);
    glConnections.push_back({d, errorBase, false});
}

void RemoveGlConnection(Display *d) {
    std::lock_guard<std::mutex> lock(glConnectionsLock);
    glConnections.erase(std::remove_if(glConnections.begin(), glConnections.end(),
                                       [d](const GlConnection &c) { return c.display == d; }),
                        glConnections.end());
}

// The window visual found on the platform's connection of that generation.
struct WindowVisual {
    unsigned generation;
    KelUint32 visualId;
    KelUint8 depth;
};
std::mutex windowVisualLock;
WindowVisual windowVisual{0, 0, 0};

std::mutex glxConnectionLock;

}  // namespace

KelBool KelOpenGlContextWindowVisual_(KelUint32 *visualId, KelUint8 *depth) {
    const unsigned generation = KelPlatformX11Generation();
    {
        std::lock_guard<std::mutex> lock(windowVisualLock);
        if (generation != 0 && windowVisual.generation == generation) {
            *visualId = windowVisual.visualId;
            *depth = windowVisual.depth;
            return true;
        }
    }
    std::lock_guard<std::mutex> connectionLock(glxConnectionLock);
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        return false;
    }
    KelOpenGlContextCapabilities caps;
    KelOpenGlContextCapabilitiesConstruct(&caps);
    KelBool found = false;
    if (GLXFBConfig config = ChooseConfig(d, &caps, 0)) {
        if (XVisualInfo *info = glXGetVisualFromFBConfig(d, config)) {
            *visualId = static_cast<KelUint32>(info->visualid);
            *depth = static_cast<KelUint8>(info->depth);
            found = true;
            XFree(info);
        }
    }
    XCloseDisplay(d);
    if (found && generation != 0) {
        std::lock_guard<std::mutex> lock(windowVisualLock);
        windowVisual = {generation, *visualId, *depth};
    }
    return found;
}

KelOpenGlContext *KelOpenGlContextConstructEx(KelOpenGlContext *c, void *view,
                                              const KelOpenGlContextCapabilities *caps, KelAllocator *allocator) {
    const auto drawable = static_cast<KelUint32>(reinterpret_cast<std::uintptr_t>(view));
    if (drawable == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> connectionLock(glxConnectionLock);
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        return nullptr;
    }
    AddGlConnection(d);
    XShmQueryExtension(d);
    XWindowAttributes attributes;
    GLXFBConfig config = nullptr;
    if (XGetWindowAttributes(d, drawable, &attributes)) {
        config = ChooseConfig(d, caps, XVisualIDFromVisual(attributes.visual));
    }
    GLXContext context = config ? glXCreateNewContext(d, config, GLX_RGBA_TYPE, nullptr, True) : nullptr;
    if (!context) {
        RemoveGlConnection(d);
        XCloseDisplay(d);
        return nullptr;
    }
    c->context = context;
    c->display = d;
    c->view = view;
    c->drawable = drawable;
    c->viewAttached = false;
    c->allocator = allocator;
    int samples = 0;
    glXGetFBConfigAttrib(d, config, GLX_SAMPLES, &samples);
    c->samples = samples;
    KelOpenGlVersionConstruct(&c->version);
    KelOpenGlVersionConstruct(&c->shadingLanguageVersion);
    if (glXMakeContextCurrent(d, drawable, drawable, context)) {
        SetSwapInterval(d, drawable);
    }
    KelOpenGlContextIdentify_(c);
    return c;
}

void KelOpenGlContextDestruct(KelOpenGlContext *c) {
    auto *d = static_cast<Display *>(c->display);
    std::lock_guard<std::mutex> connectionLock(glxConnectionLock);
    glXMakeContextCurrent(d, None, None, nullptr);
    glXDestroyContext(d, static_cast<GLXContext>(c->context));
    XSync(d, False);  // errors of the last frames still reach the handler as ours
    RemoveGlConnection(d);
    XCloseDisplay(d);
    c->context = nullptr;
    c->display = nullptr;
}

KelBool KelOpenGlContextMakeCurrent(KelOpenGlContext *c) {
    KEL_ASSERT(c->context != nullptr);
    const KelBool bound = glXMakeContextCurrent(static_cast<Display *>(c->display), c->drawable, c->drawable,
                                                static_cast<GLXContext>(c->context));
    c->viewAttached = c->viewAttached || bound;
    return bound;
}

KelBool KelOpenGlContextClearCurrent(KelOpenGlContext *c) {
    return glXMakeContextCurrent(static_cast<Display *>(c->display), None, None, nullptr);
}

KelBool KelOpenGlContextSwapBuffers(KelOpenGlContext *c) {
    glXSwapBuffers(static_cast<Display *>(c->display), c->drawable);
    return true;
}

KelBool KelOpenGlContextUpdate(KelOpenGlContext *c) {
    // The drawable follows the window's size by itself; the viewport is set
    // from the client size by every frame.
    static_cast<void>(c);
    return true;
}

void KelOpenGlContextIdentify_(KelOpenGlContext *c) {
    if (!KelOpenGlContextMakeCurrent(c)) {
        return;
    }
    KelOpenGlVersionConstructFromString(&c->version, Text(GL_VERSION));
    const GLubyte *shading = c->version.major > 1 ? glGetString(GL_SHADING_LANGUAGE_VERSION) : nullptr;
    if (shading) {
        KelOpenGlVersionConstructFromString(&c->shadingLanguageVersion, reinterpret_cast<const char *>(shading));
    }
    const KelInt category = KelUiGetLogCategory();
    if (KelLogWanted_(KEL_LOG_LEVEL_INFO, category)) {
        KEL_LOG_INFO(category, "Created OpenGL context:");
        KEL_LOG_INFO(category, "Vendor: %s", Text(GL_VENDOR));
        KEL_LOG_INFO(category, "Renderer: %s", Text(GL_RENDERER));
        KEL_LOG_INFO(category, "Version: %s", Text(GL_VERSION));
        if (shading) {
            KEL_LOG_INFO(category, "Shading Language Version: %s", reinterpret_cast<const char *>(shading));
        }
        KEL_LOG_INFO(category, "Extensions:");
        KEL_LOG_INFO(category, "%s", Text(GL_EXTENSIONS));
        GLboolean doubleBuffered = GL_FALSE;
        glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
        KEL_LOG_INFO(category, "%s buffered", doubleBuffered ? "Double" : "Single");
        GLint r = 0, g = 0, b = 0, depth = 0, stencil = 0;
        glGetIntegerv(GL_RED_BITS, &r);
        glGetIntegerv(GL_GREEN_BITS, &g);
        glGetIntegerv(GL_BLUE_BITS, &b);
        glGetIntegerv(GL_DEPTH_BITS, &depth);
        glGetIntegerv(GL_STENCIL_BITS, &stencil);
        KEL_LOG_INFO(category, "Color bits: Red = %d, Green = %d, Blue = %d", r, g, b);
        KEL_LOG_INFO(category, "Depth bits = %d, Stencil bits = %d", depth, stencil);
        if (KelOpenGlVersionSupports(&c->version, 1, 3)) {
            GLint samples = 0;
            glGetIntegerv(GL_SAMPLES, &samples);
            KEL_LOG_INFO(category, "Samples = %u", static_cast<unsigned>(samples));
        }
    }
    KelOpenGlContextClearCurrent(c);
}
