// An OpenGL context on a video window's view, its driver version and the
// building of shaders and programs. The context belongs to the window's
// render thread: it is made, used and released there, current only during
// one renderer operation. On Linux it is a GLX 1.4 compatibility context on
// an Xlib Display of its own (Linux/KelOpenGlContextGlx.cpp), bound to the
// window when it is made current.
#ifndef KEL_UI_KELOPENGLCONTEXT_H
#define KEL_UI_KELOPENGLCONTEXT_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

struct KelOpenGlVersion {
    KelUint32 major;
    KelUint32 minor;
    KelUint32 release;
};

KelOpenGlVersion *KelOpenGlVersionConstruct(KelOpenGlVersion *version);
// "major.minor.release": each number read from one character past the end of
// the previous one, so "2.1 Mesa" reads 2.1.0; a missing number is 0.
KelOpenGlVersion *KelOpenGlVersionConstructFromString(KelOpenGlVersion *version, const char *text);
// True when the version is at least major.minor (or of a higher major).
KelBool KelOpenGlVersionSupports(const KelOpenGlVersion *version, KelUint32 major, KelUint32 minor);
inline KelUint32 KelOpenGlVersionGetMajor(const KelOpenGlVersion *version) { return version->major; }
inline KelUint32 KelOpenGlVersionGetMinor(const KelOpenGlVersion *version) { return version->minor; }
inline KelUint32 KelOpenGlVersionGetRelease(const KelOpenGlVersion *version) { return version->release; }
inline void KelOpenGlVersionDestruct(KelOpenGlVersion *) {}

struct KelOpenGlContextCapabilities {
    KelBool doubleBuffered;  // true
    KelUint32 depthBits;     // 0
    KelUint32 stencilBits;   // 0
    KelBool multisample;     // false; true asks for 4 samples
};

KelOpenGlContextCapabilities *KelOpenGlContextCapabilitiesConstruct(KelOpenGlContextCapabilities *caps);
KelOpenGlContextCapabilities *KelOpenGlContextCapabilitiesConstructCopy(KelOpenGlContextCapabilities *dst,
                                                                        const KelOpenGlContextCapabilities *src);
KelOpenGlContextCapabilities *KelOpenGlContextCapabilitiesAssign(KelOpenGlContextCapabilities *dst,
                                                                 const KelOpenGlContextCapabilities *src);
inline void KelOpenGlContextCapabilitiesDestruct(KelOpenGlContextCapabilities *) {}
inline void KelOpenGlContextCapabilitiesSetDoubleBuffered(KelOpenGlContextCapabilities *c, KelBool v) {
    c->doubleBuffered = v;
}
inline void KelOpenGlContextCapabilitiesSetDepthBits(KelOpenGlContextCapabilities *c, KelUint32 v) { c->depthBits = v; }
inline void KelOpenGlContextCapabilitiesSetStencilBits(KelOpenGlContextCapabilities *c, KelUint32 v) {
    c->stencilBits = v;
}
inline void KelOpenGlContextCapabilitiesSetMultisample(KelOpenGlContextCapabilities *c, KelBool v) {
    c->multisample = v;
}
inline KelBool KelOpenGlContextCapabilitiesGetDoubleBuffered(const KelOpenGlContextCapabilities *c) {
    return c->doubleBuffered;
}
inline KelUint32 KelOpenGlContextCapabilitiesGetDepthBits(const KelOpenGlContextCapabilities *c) {
    return c->depthBits;
}
inline KelUint32 KelOpenGlContextCapabilitiesGetStencilBits(const KelOpenGlContextCapabilities *c) {
    return c->stencilBits;
}
inline KelBool KelOpenGlContextCapabilitiesGetMultisample(const KelOpenGlContextCapabilities *c) {
    return c->multisample;
}

struct KelOpenGlContext {
    void *context;       // the GLXContext
    void *display;       // the render thread's own Xlib Display
    void *view;          // the window's windowId
    KelUint32 drawable;  // the X window behind the view
    KelBool viewAttached;
    KelOpenGlVersion version;
    KelOpenGlVersion shadingLanguageVersion;  // 0.0.0 below version 2
    KelInt32 samples;
    KelAllocator *allocator;
};

// With capabilities {double buffered, 0, 0, no multisample}.
KelOpenGlContext *KelOpenGlContextConstruct(KelOpenGlContext *context, void *view, KelAllocator *allocator);
// Null when there is no display, no frame-buffer configuration for the
// view's visual or no context.
KelOpenGlContext *KelOpenGlContextConstructEx(KelOpenGlContext *context, void *view,
                                              const KelOpenGlContextCapabilities *caps, KelAllocator *allocator);
void KelOpenGlContextDestruct(KelOpenGlContext *context);
KelBool KelOpenGlContextMakeCurrent(KelOpenGlContext *context);
KelBool KelOpenGlContextClearCurrent(KelOpenGlContext *context);
KelBool KelOpenGlContextSwapBuffers(KelOpenGlContext *context);
KelBool KelOpenGlContextUpdate(KelOpenGlContext *context);
inline const KelOpenGlVersion *KelOpenGlContextGetVersion(const KelOpenGlContext *context) {
    return &context->version;
}
inline const KelOpenGlVersion *KelOpenGlContextGetShaderLanguageVersion(const KelOpenGlContext *context) {
    return &context->shadingLanguageVersion;
}
// Reads the versions (and logs the driver's description at INFO); the
// context is current meanwhile.
void KelOpenGlContextIdentify_(KelOpenGlContext *context);
// The visual and depth windows are made with, so that a context can draw
// into them: that of the frame-buffer configuration the default
// capabilities choose. Asked while the platform's connection is acquired;
// found once per connection (KelPlatformX11Generation). False without a
// display or configuration.
KelBool KelOpenGlContextWindowVisual_(KelUint32 *visualId, KelUint8 *depth);

// Shaders and programs; the context is current.
KelBool KelOpenGlContextBuildShaderEx(KelOpenGlContext *context, KelUint32 *shader, KelUint32 type,
                                      const char *const *sources, KelInt32 count);
KelBool KelOpenGlContextBuildShader(KelOpenGlContext *context, KelUint32 *shader, KelUint32 type, const char *source);
KelBool KelOpenGlContextLinkProgramAndCheck(KelOpenGlContext *context, KelUint32 program);

#endif
