/*
 * Parses and compares OpenGL version numbers, fills in the default context capabilities, and
 * compiles shaders and links programs, writing the driver's complaint to the log. A build call
 * reports success as a boolean and leaves the object's name with the caller even when it fails, so
 * the caller deletes it in both cases. The build functions act on whichever OpenGL context is
 * current on the calling thread; their context argument supplies only the allocator for the log
 * text.
 */
#include "Kel/Ui/KelOpenGlContext.h"

#include <cstdlib>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Ui/KelOpenGlGl.h"
#include "Kel/Ui/KelUiLog.h"

namespace {

// One decimal number at text; the position after it.
const char *ReadNumber(const char *text, KelUint32 *value) {
    char *end = nullptr;
    // strtoul stops at the first character that cannot continue the number; with no digits it
    // leaves end at text, so the value is 0 and the position does not move.
    const unsigned long n = std::strtoul(text, &end, 10);
    *value = end == text ? 0 : static_cast<KelUint32>(n);
    return end;
}

// The driver's log of a shader or program, in a buffer of the context's
// allocator; null when empty or not allocated. length includes the end.
char *ReadInfoLog(KelOpenGlContext *c, KelUint32 object, bool program, KelSizeT *size) {
    GLint length = 0;
    if (program) {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    // The driver counts the terminator, so a length of 1 is an empty log.
    if (length <= 1) {
        return nullptr;
    }
    *size = static_cast<KelSizeT>(length);
    auto *log = static_cast<char *>(KelAllocatorAllocate(c->allocator, *size));
    if (!log) {
        return nullptr;
    }
    if (program) {
        glGetProgramInfoLog(object, length, nullptr, log);
    } else {
        glGetShaderInfoLog(object, length, nullptr, log);
    }
    log[length - 1] = '\0';
    return log;
}

}  // namespace

KelOpenGlVersion *KelOpenGlVersionConstruct(KelOpenGlVersion *v) {
    v->major = v->minor = v->release = 0;
    return v;
}

KelOpenGlVersion *KelOpenGlVersionConstructFromString(KelOpenGlVersion *v, const char *text) {
    KelOpenGlVersionConstruct(v);
    // Each separator is skipped unseen, but only after checking that the text has not ended there:
    // "3.1" stops after the minor number with release still 0.
    const char *p = ReadNumber(text, &v->major);
    if (*p == '\0') {
        return v;
    }
    p = ReadNumber(p + 1, &v->minor);
    if (*p == '\0') {
        return v;
    }
    ReadNumber(p + 1, &v->release);
    return v;
}

KelBool KelOpenGlVersionSupports(const KelOpenGlVersion *v, KelUint32 major, KelUint32 minor) {
    // Version 3.0 supports 2.1 because the major number decides alone; 2.0 does not, since equal
    // majors compare the minor.
    return major < v->major || (major == v->major && v->minor >= minor);
}

KelOpenGlContextCapabilities *KelOpenGlContextCapabilitiesConstruct(KelOpenGlContextCapabilities *c) {
    c->doubleBuffered = true;
    c->depthBits = 0;
    c->stencilBits = 0;
    c->multisample = false;
    return c;
}

KelOpenGlContextCapabilities *KelOpenGlContextCapabilitiesConstructCopy(KelOpenGlContextCapabilities *dst,
                                                                        const KelOpenGlContextCapabilities *src) {
    *dst = *src;
    return dst;
}

KelOpenGlContextCapabilities *KelOpenGlContextCapabilitiesAssign(KelOpenGlContextCapabilities *dst,
                                                                 const KelOpenGlContextCapabilities *src) {
    *dst = *src;
    return dst;
}

KelOpenGlContext *KelOpenGlContextConstruct(KelOpenGlContext *c, void *view, KelAllocator *allocator) {
    KelOpenGlContextCapabilities caps;
    KelOpenGlContextCapabilitiesConstruct(&caps);
    return KelOpenGlContextConstructEx(c, view, &caps, allocator);
}

KelBool KelOpenGlContextBuildShaderEx(KelOpenGlContext *c, KelUint32 *shader, KelUint32 type,
                                      const char *const *sources, KelInt32 count) {
    *shader = glCreateShader(type);
    // Null lengths mean that each source string ends with a zero byte; the driver joins the count
    // strings in order, so defines can precede a common body.
    glShaderSource(*shader, count, sources, nullptr);
    glCompileShader(*shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(*shader, GL_COMPILE_STATUS, &compiled);
    if (compiled) {
        return true;
    }
    KelSizeT size = 0;
    char *log = ReadInfoLog(c, *shader, false, &size);
    KEL_LOG_ERROR(KelUiGetLogCategory(), "Error loading shader: %s", log ? log : "");
    if (log) {
        KelAllocatorDeallocate(c->allocator, log, size);
    }
    return false;
}

KelBool KelOpenGlContextBuildShader(KelOpenGlContext *c, KelUint32 *shader, KelUint32 type, const char *source) {
    return KelOpenGlContextBuildShaderEx(c, shader, type, &source, 1);
}

// Attribute locations take effect only at this link, so they must be bound before the call.
KelBool KelOpenGlContextLinkProgramAndCheck(KelOpenGlContext *c, KelUint32 program) {
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) {
        return true;
    }
    KelSizeT size = 0;
    char *log = ReadInfoLog(c, program, true, &size);
    if (log) {
        KEL_LOG_ERROR(KelUiGetLogCategory(), "Error linking program: %s", log);
        KelAllocatorDeallocate(c->allocator, log, size);
    } else {
        KEL_LOG_ERROR(KelUiGetLogCategory(), "Error linking program. No log available");
    }
    return false;
}
