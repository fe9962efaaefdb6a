/*
 * Draws a window's picture, given as YUV planes, and the labels over it through OpenGL. A window's
 * first drawing creates its renderer, which keeps one of two paths for life: below version 2
 * fixed-function drawing of pictures converted to RGBA in memory, otherwise shaders reading three
 * plane textures. Each frame makes the context current, clears, uploads a new picture or reuses
 * the last textures, draws the labels, swaps the buffers and releases the context. Fonts and label
 * textures are cached in the renderer; labels point to their textures, and those pointers are
 * touched under the window's label lock.
 */
#include "Kel/Ui/KelOpenGlRenderer.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Ui/KelOpenGlGl.h"
#include "Kel/Ui/KelOpenGlShaders.h"
#include "Kel/Ui/KelUiLog.h"
#include "Kel/Video/Common/KelYuv420Ops.h"
// After the GL headers, whose prototypes it takes.
#include <GL/glu.h>

namespace {

// Pixel offsets of the four text passes (the common four-sample pattern).
constexpr double kJitterX[4] = {0.375, 0.125, 0.875, 0.625};
constexpr double kJitterY[4] = {0.25, 0.75, 0.25, 0.75};
// Pictures above this many pixels are dithered when the window's dither is 0.
constexpr KelUint64 kDitherAbovePixels = 921599;

using Renderer = KelOpenGlRenderer;

KelInt Category() { return KelUiGetLogCategory(); }

// Doubles from 1, so 0 gives 1, 300 gives 512 and 512 stays. Above 2147483648 the shift runs out
// of the 32 bits and the result is 0, which LoadPictureVersion1 turns away.
KelUint32 PowerOfTwoAtLeast(KelUint32 n) {
    KelUint32 p = 1;
    while (p < n && p != 0) {
        p <<= 1;
    }
    return p;
}

void SetIdentity(float *m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// A window dither of 1 forces it, 0 decides by size and any other value turns it off. 1280 x 720
// is 921600 pixels, one more than the limit, so it is dithered; 1280 x 719 is not. The product is
// taken in 64 bits so that large sizes cannot wrap.
bool Dithers(KelWindow *w, KelUint32 width, KelUint32 height) {
    const KelInt32 dither = w->dither.load();
    return dither == 1 || (dither == 0 && static_cast<KelUint64>(width) * height > kDitherAbovePixels);
}

// OpenGL's default minifying filter expects mipmaps, and a texture without them would be
// incomplete, so the filter must be set. The wrap mode is clamping for images and repeating for
// the noise.
void Bind2DTexture(KelUint32 texture, GLint filterAndWrapClamp) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, filterAndWrapClamp);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, filterAndWrapClamp);
}

// ---- version 2 building blocks ----

// One textured quad from (x0, y0) to (x1, y1), y upward; the texture's first
// row at y1.
void TexturedQuad(Renderer *r, float x0, float x1, float y0, float y1, float s, float t) {
    // Each corner is x, y, s, t: four floats, hence the stride of 16 bytes with the texture
    // coordinates at offset 8. t runs against y because the first texture row is the top of the
    // image.
    const float vertices[16] = {x0, y0, 0.0f, t, x1, y0, s, t, x1, y1, s, 0.0f, x0, y1, 0.0f, 0.0f};
    glBindBuffer(GL_ARRAY_BUFFER, r->vertexBuffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void *>(0));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void *>(8));
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // Only the texture coordinates are switched off: the colour program has no array for them,
    // while attribute 0 carries the positions in all programs and RenderText disables it at the
    // end of the frame.
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Version 1: the bound texture as one quad, in the same corner order.
void ImmediateQuad(float x0, float x1, float y0, float y1, float s, float t) {
    const float corners[4][4] = {{x0, y0, 0.0f, t}, {x1, y0, s, t}, {x1, y1, s, 0.0f}, {x0, y1, 0.0f, 0.0f}};
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    for (const float *c : corners) {
        glTexCoord2f(c[2], c[3]);
        glVertex2f(c[0], c[1]);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void FillNoiseTable(KelUint8 *table) {
    // A fixed linear congruential sequence; the sum of four uniform draws
    // makes the bell (Irwin-Hall), scaled to a deviation of about 4 and
    // clamped to 33..69.
    KelUint32 state = 0x2545F491u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 24);  // 0..255
    };
    for (KelSizeT i = 0; i < kelOpenGlNoiseSize * kelOpenGlNoiseSize; ++i) {
        const int sum = next() + next() + next() + next() - 4 * 128;  // deviation about 148
        // A sum of 100 gives (400 + 74) / 148 = 3 and the value 54; -100 gives 48. Adding half the
        // divisor with the sum's sign rounds to the nearest, since integer division cuts towards
        // zero.
        int value = 51 + (sum * 4 + (sum >= 0 ? 74 : -74)) / 148;
        value = value < 33 ? 33 : value > 69 ? 69 : value;
        table[i] = static_cast<KelUint8>(value);
    }
}

// Locations are fixed before linking so that all programs take positions at 0, texture coordinates
// at 1 and noise coordinates at 2, and the drawing code needs no lookups. On failure the program
// name stays in *program for DeleteVersion2.
bool BuildProgram(Renderer *r, KelUint32 *program, KelUint32 vertex, KelUint32 fragment, bool noise,
                  bool texCoord) {
    *program = glCreateProgram();
    glAttachShader(*program, vertex);
    glAttachShader(*program, fragment);
    glBindAttribLocation(*program, 0, "myVertex");
    if (texCoord) {
        glBindAttribLocation(*program, 1, "myTexCoord");
    }
    if (noise) {
        glBindAttribLocation(*program, 2, "myNoiseCoord");
    }
    return KelOpenGlContextLinkProgramAndCheck(&r->context, *program);
}

// Builds all shaders and programs and stops at the first failure; the names made so far stay in r,
// and the constructor then calls DeleteVersion2 on them.
bool BuildVersion2(Renderer *r) {
    struct Named {
        KelUint32 *shader;
        GLenum type;
        const char *source;
        const char *name;
    };
    const Named fixed[] = {
        {&r->textureVertexShader, GL_VERTEX_SHADER, kelOpenGlTextureVertexShader, "textureVertexShader"},
        {&r->rgbaFragmentShader, GL_FRAGMENT_SHADER, kelOpenGlRgbaFragmentShader, "textureRgbaFragmentShader"},
        {&r->colorVertexShader, GL_VERTEX_SHADER, kelOpenGlColorVertexShader, "colorVertexShader"},
        {&r->colorFragmentShader, GL_FRAGMENT_SHADER, kelOpenGlColorFragmentShader, "colorFragmentShader"},
    };
    for (const Named &n : fixed) {
        if (!KelOpenGlContextBuildShader(&r->context, n.shader, n.type, n.source)) {
            KEL_LOG_WARNING(Category(), "Unable to build %s", n.name);
            return false;
        }
    }
    // The index is a pair of flags: bit 0 sharpens, bit 1 dithers, so 3 does both, and
    // RenderTexturedRect computes the same index. The defines go before the common source, which
    // is thereby compiled in four variants.
    for (int i = 0; i < 4; ++i) {
        const char *sources[3];
        KelInt32 count = 0;
        if (i & 1) {
            sources[count++] = "#define DO_SHARPEN\n";
        }
        if (i & 2) {
            sources[count++] = "#define DO_DITHER\n";
        }
        sources[count++] = kelOpenGlPictureFragmentShader;
        if (!KelOpenGlContextBuildShaderEx(&r->context, &r->pictureFragmentShaders[i], GL_FRAGMENT_SHADER, sources,
                                           count)) {
            KEL_LOG_WARNING(Category(), "Unable to build textureYuvFragmentShader%d", i);
            return false;
        }
        KelOpenGlPictureProgram *p = &r->pictureProgram[i];
        if (!BuildProgram(r, &p->program, r->textureVertexShader, r->pictureFragmentShaders[i], true, true)) {
            return false;
        }
        // The samplers and the dither weight are set at the program's first use, since glUniform
        // calls act on the program in use.
        p->initialised = false;
        p->projection = glGetUniformLocation(p->program, "projection");
        // OpenGL ignores writes to location -1, which stands for a uniform this variant does not
        // have.
        p->dx = p->dy = p->sharpenWeight = p->ditherWeight = -1;
        if (i & 1) {
            p->dx = glGetUniformLocation(p->program, "dx");
            p->dy = glGetUniformLocation(p->program, "dy");
            p->sharpenWeight = glGetUniformLocation(p->program, "sharpenWeight");
        }
        if (i & 2) {
            p->ditherWeight = glGetUniformLocation(p->program, "ditherWeight");
        }
    }
    if (!BuildProgram(r, &r->rgbaProgram, r->textureVertexShader, r->rgbaFragmentShader, false, true)) {
        return false;
    }
    r->rgbaProjection = glGetUniformLocation(r->rgbaProgram, "projection");
    r->rgbaTexture = glGetUniformLocation(r->rgbaProgram, "texture");
    if (!BuildProgram(r, &r->colorProgram, r->colorVertexShader, r->colorFragmentShader, false, false)) {
        return false;
    }
    r->colorProjection = glGetUniformLocation(r->colorProgram, "projection");
    r->colorModelView = glGetUniformLocation(r->colorProgram, "modelView");
    r->colorColor = glGetUniformLocation(r->colorProgram, "color");
    return true;
}

// Deletes what version 2 made (names of 0 are ignored by OpenGL).
void DeleteVersion2(Renderer *r) {
    // Runs on complete and on half-built renderers alike: the constructor zeroes the structure, so
    // whatever was not made still has the name 0.
    glDeleteBuffers(2, r->vertexBuffers);
    glDeleteProgram(r->colorProgram);
    glDeleteProgram(r->rgbaProgram);
    for (KelOpenGlPictureProgram &p : r->pictureProgram) {
        glDeleteProgram(p.program);
    }
    const KelUint32 shaders[] = {r->textureVertexShader,       r->pictureFragmentShaders[0],
                                 r->pictureFragmentShaders[1], r->pictureFragmentShaders[2],
                                 r->pictureFragmentShaders[3], r->rgbaFragmentShader,
                                 r->colorVertexShader,         r->colorFragmentShader};
    for (KelUint32 s : shaders) {
        if (s != 0) {
            glDeleteShader(s);
        }
    }
    if (r->textures[0] != 0) {
        glDeleteTextures(3, r->textures);
    }
    if (r->noiseTexture != 0) {
        glDeleteTextures(1, &r->noiseTexture);
    }
}

// Rebuilds the three plane textures for a new picture size; a render result.
KelInt32 MakePlaneTextures(Renderer *r, KelUint32 width, KelUint32 height) {
    // The old textures go first and their names become 0, so that a failure below leaves no plane
    // textures, and the recorded size of 0 makes the next picture try again.
    if (r->textures[0] != 0) {
        glDeleteTextures(3, r->textures);
        std::memset(r->textures, 0, sizeof r->textures);
    }
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    if (units <= 2) {
        KEL_LOG_ERROR(Category(), "Not enough texture units. Required: 3. Available: %d.", units);
        r->textureWidth = r->textureHeight = 0;
        return KEL_WINDOW_RENDER_NO_TEXTURE;
    }
    GLint maximum = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
    if (width > static_cast<KelUint32>(maximum) || height > static_cast<KelUint32>(maximum)) {
        KEL_LOG_ERROR(Category(), "Cannot render image (%ux%u). Max texture size = %d.", width, height, maximum);
        r->textureWidth = r->textureHeight = 0;
        return KEL_WINDOW_RENDER_NO_TEXTURE;
    }
    glGenTextures(3, r->textures);
    for (int i = 0; i < 3; ++i) {
        // The colour planes have half the width and height: 640 x 480 gives 320 x 240 for U and V.
        const KelUint32 w = i == 0 ? width : width / 2;
        const KelUint32 h = i == 0 ? height : height / 2;
        glActiveTexture(GL_TEXTURE0 + i);
        Bind2DTexture(r->textures[i], GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                     GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        KEL_LOG_ERROR(Category(), "Failed to create OpenGL texture with %dx%d resolution error: %d",
                      static_cast<int>(width), static_cast<int>(height), static_cast<int>(error));
    }
    KEL_LOG_INFO(Category(), "Created OpenGL texture with %dx%d resolution", static_cast<int>(width),
                 static_cast<int>(height));
    r->textureWidth = width;
    r->textureHeight = height;
    return KEL_WINDOW_RENDER_OK;
}

void LoadPlanes(const KelYuv420Image *image) {
    const KelUint32 width = KelYuv420ImageGetWidth(image);
    const KelUint32 height = KelYuv420ImageGetHeight(image);
    const KelUint8 *pixels[3] = {KelYuv420ImageGetStartPixelY(image), KelYuv420ImageGetStartPixelU(image),
                                 KelYuv420ImageGetStartPixelV(image)};
    const KelInt32 pitches[3] = {KelYuv420ImageGetPitchY(image), KelYuv420ImageGetPitchU(image),
                                 KelYuv420ImageGetPitchV(image)};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        // Rows may be longer than the visible width. The row length is counted in pixels, here one
        // byte each, so the pitch is passed as it is.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[i]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(i == 0 ? width : width / 2),
                        static_cast<GLsizei>(i == 0 ? height : height / 2), GL_LUMINANCE, GL_UNSIGNED_BYTE,
                        pixels[i]);
    }
    // Back to 0, meaning rows as wide as the upload; the noise and label uploads rely on it.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        KEL_LOG_ERROR(Category(), "OpenGL Rendering texture to image error: %d", static_cast<int>(error));
    }
}

void BindPlaneTextures(Renderer *r) {
    // Units 0, 1 and 2 hold Y, U and V, the numbers the picture programs' samplers are set to.
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, r->textures[i]);
    }
}

// ---- the picture ----

// The picture's textures into rect (client coordinates, y downward).
void RenderTexturedRect(const KelRectangle *rect, Renderer *r, KelUint32 width, KelUint32 height, KelInt32 clientH) {
    const float x0 = static_cast<float>(KelRectangleGetLeft(rect));
    const float x1 = static_cast<float>(KelRectangleGetRight(rect));
    // OpenGL's y grows upward, the rectangle's downward: in a client area 480 high, top 40 and
    // bottom 400 become y1 = 440 and y0 = 80.
    const float y0 = static_cast<float>(clientH - KelRectangleGetBottom(rect));
    const float y1 = static_cast<float>(clientH - KelRectangleGetTop(rect));
    if (r->version1) {
        // The picture fills only a corner of its power-of-two texture: 640 x 480 in 1024 x 512
        // gives s = 0.625 and t = 0.9375.
        const float s = static_cast<float>(width) / static_cast<float>(r->v1TextureWidth);
        const float t = static_cast<float>(height) / static_cast<float>(r->v1TextureHeight);
        glBindTexture(GL_TEXTURE_2D, r->v1Texture);
        ImmediateQuad(x0, x1, y0, y1, s, t);
        return;
    }
    const bool dither = Dithers(r->window, width, height);
    const KelInt32 level = r->window->sharpenLevel.load();
    const bool sharpen = level != 0;
    KelOpenGlPictureProgram *p = &r->pictureProgram[(sharpen ? 1 : 0) + (dither ? 2 : 0)];
    glUseProgram(p->program);
    if (!p->initialised) {
        glUniform1i(glGetUniformLocation(p->program, "textureY"), 0);
        glUniform1i(glGetUniformLocation(p->program, "textureU"), 1);
        glUniform1i(glGetUniformLocation(p->program, "textureV"), 2);
        glUniform1i(glGetUniformLocation(p->program, "noiseTexture"), 3);
        if (dither) {
            glUniform1f(p->ditherWeight, 0.25f);
            // Both dithering variants share the noise texture, and the first one used makes it. It
            // stays bound to unit 3, and unit 0 becomes active again.
            if (r->noiseTexture == 0) {
                glActiveTexture(GL_TEXTURE3);
                glGenTextures(1, &r->noiseTexture);
                Bind2DTexture(r->noiseTexture, GL_REPEAT);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, kelOpenGlNoiseSize, kelOpenGlNoiseSize, 0, GL_LUMINANCE,
                             GL_UNSIGNED_BYTE, KelOpenGlRendererNoiseTable());
                glActiveTexture(GL_TEXTURE0);
            }
        }
        p->initialised = true;
    }
    if (sharpen) {
        // dx and dy are the size of one luminance texel in texture coordinates, 1/640 for a
        // picture 640 wide.
        glUniform1f(p->dx, 1.0f / static_cast<float>(width));
        glUniform1f(p->dy, 1.0f / static_cast<float>(height));
        // The level is held to 0..6 and each step doubles the weight: 1 gives 2/64, 3 gives 8/64
        // and 6 gives 1. A negative level is not 0, so it sharpens with the least weight, 1/64.
        glUniform1f(p->sharpenWeight, static_cast<float>(1 << (level > 6 ? 6 : level < 0 ? 0 : level)) / 64.0f);
    }
    if (dither) {
        // A random offset a frame moves the pattern; one noise texel a point.
        KelUint8 offset[2] = {0, 0};
        KelRandomGetBytes(offset, sizeof offset);
        const float n0x = offset[0] / 512.0f;
        const float n0y = offset[1] / 512.0f;
        // With offset 128 and a rectangle 640 wide the coordinate runs from 0.25 to (128 + 640) /
        // 512 = 1.5; beyond 1 the repeating texture starts over.
        const float n1x = (offset[0] + (x1 - x0)) / 512.0f;
        const float n1y = (offset[1] + (y1 - y0)) / 512.0f;
        const float noise[8] = {n0x, n0y, n1x, n0y, n1x, n1y, n0x, n1y};
        glBindBuffer(GL_ARRAY_BUFFER, r->vertexBuffers[1]);
        glBufferData(GL_ARRAY_BUFFER, sizeof noise, noise, GL_STATIC_DRAW);
        // The attribute remembers the buffer bound now, so TexturedQuad can bind the other buffer
        // for its own data without disturbing it.
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(2);
    }
    glUniformMatrix4fv(p->projection, 1, GL_FALSE, r->projection);
    TexturedQuad(r, x0, x1, y0, y1, static_cast<float>(width) / static_cast<float>(r->textureWidth),
                 static_cast<float>(height) / static_cast<float>(r->textureHeight));
    if (dither) {
        glDisableVertexAttribArray(2);
    }
}

// Version 1: converts the picture into the RGBA texture; a render result.
KelInt32 LoadPictureVersion1(Renderer *r, const KelYuv420Image *image) {
    const KelUint32 width = KelYuv420ImageGetWidth(image);
    const KelUint32 height = KelYuv420ImageGetHeight(image);
    // Entered when the size changes or there is no texture. Buffer and texture are judged apart:
    // the buffer only grows, and the texture is kept while its power-of-two size stays the same,
    // as from 640 x 480 to 700 x 500, both 1024 x 512.
    if (width != r->v1PictureWidth || height != r->v1PictureHeight || r->v1Texture == 0) {
        const KelSizeT bytes = static_cast<KelSizeT>(width) * height * 4;
        if (bytes > r->rgbaCapacity) {
            auto *grown = static_cast<KelUint8 *>(KelAllocatorAllocate(r->allocator, bytes));
            if (!grown) {
                return KEL_WINDOW_RENDER_NO_TEXTURE;
            }
            if (r->rgbaBuffer) {
                KelAllocatorDeallocate(r->allocator, r->rgbaBuffer, r->rgbaCapacity);
            }
            r->rgbaBuffer = grown;
            r->rgbaCapacity = bytes;
        }
        r->v1PictureWidth = width;
        r->v1PictureHeight = height;
        const KelUint32 tw = PowerOfTwoAtLeast(width);
        const KelUint32 th = PowerOfTwoAtLeast(height);
        if (tw != r->v1TextureWidth || th != r->v1TextureHeight || r->v1Texture == 0) {
            GLint maximum = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
            if (r->v1Texture != 0) {
                glDeleteTextures(1, &r->v1Texture);
                r->v1Texture = 0;
            }
            // A zero here means that the size overflowed in PowerOfTwoAtLeast. Forgetting the
            // picture size makes the next picture go through this setup again.
            if (tw > static_cast<KelUint32>(maximum) || th > static_cast<KelUint32>(maximum) || tw == 0 || th == 0) {
                KEL_LOG_ERROR(Category(), "Cannot render image (%ux%u). Max texture size = %d.", width, height,
                              maximum);
                r->v1TextureWidth = r->v1TextureHeight = 0;
                r->v1PictureWidth = r->v1PictureHeight = 0;
                return KEL_WINDOW_RENDER_NO_TEXTURE;
            }
            glGenTextures(1, &r->v1Texture);
            Bind2DTexture(r->v1Texture, GL_CLAMP);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(tw), static_cast<GLsizei>(th), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, nullptr);
            r->v1TextureWidth = tw;
            r->v1TextureHeight = th;
        }
    }
    const KelInt32 dither = Dithers(r->window, width, height) ? 2 : 0;
    KelYuv420ImageToABGR(image, r->rgbaBuffer, width * 4, dither);
    glBindTexture(GL_TEXTURE_2D, r->v1Texture);
    // ABGR bytes are one 32-bit RGBA word each, red in the high byte.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                    GL_UNSIGNED_INT_8_8_8_8, r->rgbaBuffer);
    return KEL_WINDOW_RENDER_OK;
}

// ---- labels ----

KelOpenGlLabelTexture *MakeLabelTexture(Renderer *r, KelLabel *label) {
    auto *handle = static_cast<KelOpenGlLabelTexture *>(KelAllocatorAllocate(r->allocator, sizeof(KelOpenGlLabelTexture)));
    if (!handle) {
        return nullptr;
    }
    void *entry = handle;
    // The renderer's list owns the handle and the label only points to it. It enters the list
    // before any texture exists, so on failure only the memory has to be freed.
    if (!KelVectorPushBack(&r->labelTextures, &entry)) {
        KelAllocatorDeallocate(r->allocator, handle, sizeof *handle);
        return nullptr;
    }
    KelOpenGlRendererLabelTexConstruct(handle, label, &r->context);
    label->rendererTexture = handle;
    return handle;
}

void FreeLabelTexture(Renderer *r, void *entry) {
    auto *handle = static_cast<KelOpenGlLabelTexture *>(entry);
    glDeleteTextures(1, &handle->texture);
    KelAllocatorDeallocate(r->allocator, handle, sizeof *handle);
}

// Moves entry from the sweep list back to the kept list.
void Keep(Renderer *r, KelVector_KelVoidPtr *sweep, void *entry) {
    for (KelSizeT i = 0; i < KelVectorSize(sweep); ++i) {
        if (*KelVectorAt(sweep, i) == entry) {
            KelVectorErase(sweep, KelVectorAt(sweep, i));
            KelVectorPushBack(&r->labelTextures, &entry);  // capacity kept from the swap
            return;
        }
    }
}

void DrawLabelImage(Renderer *r, KelLabel *label, KelVector_KelVoidPtr *sweep, double left, double bottom,
                    double boxW, double boxH) {
    auto *handle = static_cast<KelOpenGlLabelTexture *>(label->rendererTexture);
    if (handle) {
        // Takes the handle off the sweep list before drawing, or RenderText would free it at the
        // end of the frame.
        Keep(r, sweep, handle);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, handle->texture);
    } else {
        handle = MakeLabelTexture(r, label);
        if (!handle) {
            return;
        }
    }
    const double iw = label->imageWidth;
    const double ih = label->imageHeight;
    double x = left;
    double y = bottom;
    double w = boxW;
    double h = boxH;
    // Compares the shapes without dividing: a box of 400 x 100 and an image of 100 x 50 give 20000
    // > 10000, so the image fills the height, its width becomes 200 and a centred one starts 100
    // from the left.
    if (boxW * ih > boxH * iw) {
        w = boxH * iw / ih;
        x = label->imageAlignment == KEL_LABEL_ALIGN_START    ? left
            : label->imageAlignment == KEL_LABEL_ALIGN_CENTER ? left + (boxW - w) / 2
                                                              : left + boxW - w;
    } else {
        h = boxW * ih / iw;
        // Start means the top, and y grows upward: in a box of 100 x 400 an image of 100 x 50 is
        // drawn 50 high from bottom + 350.
        y = label->imageAlignment == KEL_LABEL_ALIGN_START    ? bottom + boxH - h
            : label->imageAlignment == KEL_LABEL_ALIGN_CENTER ? bottom + (boxH - h) / 2
                                                              : bottom;
    }
    const float s = static_cast<float>(handle->sExtent);
    const float t = static_cast<float>(handle->tExtent);
    if (r->version1) {
        ImmediateQuad(static_cast<float>(x), static_cast<float>(x + w), static_cast<float>(y),
                      static_cast<float>(y + h), s, t);
        return;
    }
    glUseProgram(r->rgbaProgram);
    glUniformMatrix4fv(r->rgbaProjection, 1, GL_FALSE, r->projection);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(r->rgbaTexture, 0);
    TexturedQuad(r, static_cast<float>(x), static_cast<float>(x + w), static_cast<float>(y), static_cast<float>(y + h),
                 s, t);
    // DrawLabel goes on with box and text, whose uniforms belong to the colour program.
    glUseProgram(r->colorProgram);
}

// For version 2 the colour program must be in use. A text opacity of 255 with the scale 255 / 1020
// comes out as an alpha of 0.25.
void SetColor(Renderer *r, const KelUint8 *rgb, KelUint8 opacity, double opacityScale) {
    if (r->version1) {
        glColor4ub(rgb[0], rgb[1], rgb[2], static_cast<GLubyte>(opacity * opacityScale));
    } else {
        glUniform4f(r->colorColor, rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f,
                    static_cast<float>(opacity * opacityScale / 255.0));
    }
}

// Version 2 model view: scale s, translation (x, y).
void SetModelView(Renderer *r, double x, double y, double s) {
    // The matrix is stored by columns, so elements 12 and 13 are the translation; a point p in
    // font units lands on p * s + (x, y).
    SetIdentity(r->modelView);
    r->modelView[0] = r->modelView[5] = static_cast<float>(s);
    r->modelView[12] = static_cast<float>(x);
    r->modelView[13] = static_cast<float>(y);
    glUniformMatrix4fv(r->colorModelView, 1, GL_FALSE, r->modelView);
}

void DrawLabel(Renderer *r, KelLabel *label, KelVector_KelVoidPtr *sweep, double W, double H) {
    const double left = label->xPosition / 100.0 * W;
    const double boxW = label->width / 100.0 * W;
    // Turns the distance from the top into one from the bottom: with H = 480, yPosition 10 and
    // height 20 this is 70 percent of 480 = 336, and the box ends at 432, 48 below the window's
    // top.
    const double bottom = (100.0 - label->height - label->yPosition) / 100.0 * H;
    const double boxH = label->height / 100.0 * H;
    // The text's extent, in font units.
    KelTextRectangle extent;
    KelTextRectangleConstruct(&extent);
    double ascent = 0.0;
    double descent = 0.0;
    const KelSizeT items = KelVectorSize(&label->texts);
    for (KelSizeT i = 0; i < items; ++i) {
        KelText *item = KelVectorAt(&label->texts, i);
        KelOpenGlFont *font = KelOpenGlRendererGetFont(r, KelTextGetFont(item));
        if (!font) {
            return;
        }
        // Both start at 0, so descent never becomes positive nor ascent negative; items in
        // different fonts share the largest extent of them all.
        descent = KelOpenGlFontGetDescent(font) < descent ? KelOpenGlFontGetDescent(font) : descent;
        ascent = KelOpenGlFontGetAscent(font) > ascent ? KelOpenGlFontGetAscent(font) : ascent;
        if (const KelWideChar *text = KelTextGetDecodedText(item)) {
            KelTextRectangleAddTextWide(&extent, font, text);
        }
    }
    const double textW = KelTextRectangleGetWidth(&extent);
    // The height comes from the fonts, not from the glyph boxes, so it does not depend on the
    // letters used: ascent 900 and descent -300 give 1200.
    const double textH = ascent - descent;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The image comes first, so that box and text are drawn over it, and it appears even when the
    // label has no text.
    if (label->imageWidth != 0 && label->imageHeight != 0) {
        DrawLabelImage(r, label, sweep, left, bottom, boxW, boxH);
    }
    // Without text (or with text of no width) there is no scale to fit by:
    // neither box nor text is drawn.
    if (items == 0 || extent.empty || textW <= 0.0 || textH <= 0.0) {
        glDisable(GL_BLEND);
        return;
    }
    double scale;
    double textX;
    double textY;
    // The text gets the largest scale that fits: in a box of 400 x 100, text of 2000 x 1000 units
    // is limited by the height, giving scale 0.1 and, when centred, 100 free on each side. In a
    // box of 100 x 100 the width limits it to 0.05, with 25 free above and below.
    if (boxW * textH > boxH * textW) {
        scale = boxH / textH;
        textY = bottom;
        textX = label->justification == KEL_LABEL_JUSTIFY_LEFT     ? left
                : label->justification == KEL_LABEL_JUSTIFY_CENTER ? left + (boxW - textW * scale) / 2
                                                                   : left + boxW - textW * scale;
    } else {
        scale = boxW / textW;
        textX = left;
        textY = bottom + (boxH - textH * scale) / 2;
    }
    // The box is as large as the scaled text, not as the label's rectangle, and is given in font
    // units since the transform scales it.
    if (label->backgroundOpacity != 0) {
        SetColor(r, label->backgroundColor, label->backgroundOpacity, 1.0);
        if (r->version1) {
            glLoadIdentity();
            glTranslated(textX, textY, 0.0);
            glScaled(scale, scale, 1.0);
            glRectd(0.0, 0.0, textW, textH);
        } else {
            SetModelView(r, textX, textY, scale);
            const float box[8] = {0.0f, 0.0f, static_cast<float>(textW), 0.0f, static_cast<float>(textW),
                                  static_cast<float>(textH), 0.0f, static_cast<float>(textH)};
            glBindBuffer(GL_ARRAY_BUFFER, r->vertexBuffers[1]);
            glBufferData(GL_ARRAY_BUFFER, sizeof box, box, GL_STATIC_DRAW);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glEnableVertexAttribArray(0);
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
    }
    // Four passes at a quarter of the opacity, each shifted by a fraction of
    // a pixel, add up to anti-aliased glyphs.
    for (int pass = 0; pass < 4; ++pass) {
        // Subtracting the left bound puts the leftmost glyph edge, not the pen, on textX. In penY,
        // subtracting the negative descent lifts the baseline, by 30 pixels for -300 at scale 0.1.
        double penX = kJitterX[pass] + textX - KelTextRectangleGetXPosition(&extent) * scale;
        const double penY = kJitterY[pass] + textY - descent * scale;
        for (KelSizeT i = 0; i < items; ++i) {
            KelText *item = KelVectorAt(&label->texts, i);
            KelOpenGlFont *font = KelOpenGlRendererGetFont(r, KelTextGetFont(item));
            const KelWideChar *text = KelTextGetDecodedText(item);
            if (!font || !text) {
                continue;
            }
            if (r->version1) {
                // Colour bytes with a quarter of the opacity, truncated.
                const KelUint8 *c = KelTextGetColor(item);
                glColor4ub(c[0], c[1], c[2], static_cast<GLubyte>(KelTextGetOpacity(item) / 4));
                glLoadIdentity();
                glTranslated(penX, penY, 0.0);
                glScaled(scale, scale, 1.0);
                KelOpenGlFontDrawStringWide(font, text);
                // KelOpenGlFontDrawStringWide moves only OpenGL's matrix, which the next item
                // resets; adding the same advances here gives that item its start.
                for (const KelWideChar *p = text; *p; ++p) {
                    if (const KelOpenGlCharacter *ch = KelOpenGlFontGetCharacter(font, *p)) {
                        penX += ch->metrics->advance * scale;
                    }
                }
                continue;
            }
            SetColor(r, KelTextGetColor(item), KelTextGetOpacity(item), 255.0 / 1020.0);
            for (const KelWideChar *p = text; *p; ++p) {
                const KelOpenGlCharacter *ch = KelOpenGlFontGetCharacter(font, *p);
                if (!ch) {
                    continue;
                }
                // A glyph without outline draws nothing but still moves the pen below.
                if (ch->vertexBuffer != 0) {
                    SetModelView(r, penX, penY, scale);
                    glBindBuffer(GL_ARRAY_BUFFER, ch->vertexBuffer);
                    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
                    glEnableVertexAttribArray(0);
                    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(ch->coordinateCount / 2));
                }
                penX += ch->metrics->advance * scale;
            }
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
    }
    glDisable(GL_BLEND);
}

void RenderText(Renderer *r, double W, double H) {
    KelVector_KelVoidPtr sweep;
    KelVectorConstructDefault(&sweep, r->allocator);
    // After the swap, sweep holds the textures of earlier frames and the renderer's list is empty.
    // Drawing a label's image moves its texture back or adds a new one; what is left in sweep at
    // the end is freed.
    KelVectorSwap(&sweep, &r->labelTextures);
    KelVectorReserve(&r->labelTextures, KelVectorSize(&sweep));
    if (!r->version1) {
        glUseProgram(r->colorProgram);
        glUniformMatrix4fv(r->colorProjection, 1, GL_FALSE, r->projection);
    }
    KelWindow *w = r->window;
    {
        KelMutexLocker lock(&w->labelLock);
        for (KelSizeT i = 0; i < KelVectorSize(&w->labels); ++i) {
            DrawLabel(r, KelVectorAt(&w->labels, i), &sweep, W, H);
        }
    }
    // Labels removed or replaced since the last frame lose their textures.
    for (KelSizeT i = 0; i < KelVectorSize(&sweep); ++i) {
        FreeLabelTexture(r, *KelVectorAt(&sweep, i));
    }
    KelVectorDestruct(&sweep);
    if (!r->version1) {
        glDisableVertexAttribArray(0);
        glUseProgram(0);
    }
}

void FreeLists(Renderer *r) {
    KelVectorDestruct(&r->labelTextures);
    KelVectorDestruct(&r->fonts);
}

void DestroyWindowRenderer(KelWindow *w) {
    // Counterpart of the creation in KelOpenGlRendererRenderWindow_, which stores this function in
    // the window; the renderer holds the allocator it was itself allocated with.
    auto *r = static_cast<Renderer *>(w->renderer);
    KelAllocator *allocator = r->allocator;
    KelOpenGlRendererDestruct(r);
    KelAllocatorDeallocate(allocator, r, sizeof *r);
}

}  // namespace

const KelUint8 *KelOpenGlRendererNoiseTable(void) {
    static KelUint8 table[kelOpenGlNoiseSize * kelOpenGlNoiseSize];
    // Filled at the first call only; C++ lets one thread run the initialiser of a local static
    // while others wait for it.
    static const bool filled = (FillNoiseTable(table), true);
    static_cast<void>(filled);
    return table;
}

void KelOpenGlRendererLabelTexConstruct(KelOpenGlLabelTexture *handle, const KelLabel *label,
                                        KelOpenGlContext *context) {
    const auto width = static_cast<GLsizei>(label->imageWidth);
    const auto height = static_cast<GLsizei>(label->imageHeight);
    const KelUint8 *pixels = KelDataBufferGetDataConst(&label->backgroundImage);
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &handle->texture);
    Bind2DTexture(handle->texture, GL_CLAMP_TO_EDGE);
    // Core OpenGL below version 2 takes only powers of two as texture sizes: an image of 300 x 100
    // goes into 512 x 128, with extents of about 0.586 and 0.781. From version 2 on the image
    // fills its texture.
    if (KelOpenGlContextGetVersion(context)->major < 2) {
        const KelUint32 tw = PowerOfTwoAtLeast(static_cast<KelUint32>(width));
        const KelUint32 th = PowerOfTwoAtLeast(static_cast<KelUint32>(height));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(tw), static_cast<GLsizei>(th), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        handle->sExtent = static_cast<double>(width) / tw;
        handle->tExtent = static_cast<double>(height) / th;
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        handle->sExtent = 1.0;
        handle->tExtent = 1.0;
    }
}

KelOpenGlRenderer *KelOpenGlRendererConstruct(KelOpenGlRenderer *r, KelWindow *window, KelAllocator *allocator) {
    // All names start as 0, which DeleteVersion2 and the first-use tests depend on.
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->window = window;
    r->allocator = allocator;
    // Nothing else exists yet when this fails; the later failures undo the context and the lists
    // here, and the caller frees the renderer's memory.
    if (!KelOpenGlContextConstruct(&r->context, window->windowId, allocator)) {
        return nullptr;
    }
    KelVectorConstructDefault(&r->fonts, allocator);
    KelVectorConstructDefault(&r->labelTextures, allocator);
    r->version1 = KelOpenGlContextGetVersion(&r->context)->major < 2;
    SetIdentity(r->projection);
    SetIdentity(r->modelView);
    if (!KelOpenGlContextMakeCurrent(&r->context)) {
        FreeLists(r);
        KelOpenGlContextDestruct(&r->context);
        return nullptr;
    }
    // Odd widths make rows of any length.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (r->version1) {
        // Replacing takes the texture's colour alone; otherwise the colour last set for label text
        // would tint pictures and images.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        KelOpenGlContextClearCurrent(&r->context);
        KEL_LOG_INFO(Category(), "Using OpenGL version 1 renderer");
        return r;
    }
    if (!BuildVersion2(r)) {
        DeleteVersion2(r);
        KelOpenGlContextClearCurrent(&r->context);
        FreeLists(r);
        KelOpenGlContextDestruct(&r->context);
        return nullptr;
    }
    glGenBuffers(2, r->vertexBuffers);
    KelOpenGlContextSwapBuffers(&r->context);
    KelOpenGlContextClearCurrent(&r->context);
    // Maps the client area's points onto the clip square; each frame sets the scales.
    r->projection[10] = -1.0f;
    // With the scale 2 / W a point goes to x * 2 / W - 1: for W = 800, x = 0, 400 and 800 give -1,
    // 0 and 1.
    r->projection[12] = -1.0f;
    r->projection[13] = -1.0f;
    KEL_LOG_INFO(Category(), "Using OpenGL version 2 renderer");
    // Only the shader path sharpens, so the flag is set only once that path is fully built.
    window->graphicsSharpening.store(true);
    return r;
}

void KelOpenGlRendererDestruct(KelOpenGlRenderer *r) {
    // Deleting textures, buffers and programs needs a current context, so it is released only
    // after all of them and the fonts are done.
    KelOpenGlContextMakeCurrent(&r->context);
    if (r->version1) {
        if (r->rgbaBuffer) {
            KelAllocatorDeallocate(r->allocator, r->rgbaBuffer, r->rgbaCapacity);
        }
        if (r->v1Texture != 0) {
            glDeleteTextures(1, &r->v1Texture);
        }
    } else {
        DeleteVersion2(r);
    }
    if (!KelVectorEmpty(&r->labelTextures)) {
        KelWindow *w = r->window;
        {
            // The window's labels still point to the handles freed below; clearing the pointers
            // first keeps a later renderer from using freed memory.
            KelMutexLocker lock(&w->labelLock);
            for (KelSizeT i = 0; i < KelVectorSize(&w->labels); ++i) {
                KelVectorAt(&w->labels, i)->rendererTexture = nullptr;
            }
        }
        for (KelSizeT i = 0; i < KelVectorSize(&r->labelTextures); ++i) {
            FreeLabelTexture(r, *KelVectorAt(&r->labelTextures, i));
        }
    }
    for (KelSizeT i = 0; i < KelVectorSize(&r->fonts); ++i) {
        auto *font = static_cast<KelOpenGlFont *>(*KelVectorAt(&r->fonts, i));
        KelOpenGlFontDestruct(font);
        KelAllocatorDeallocate(r->allocator, font, sizeof *font);
    }
    KelOpenGlContextClearCurrent(&r->context);
    FreeLists(r);
    KelOpenGlContextDestruct(&r->context);
}

KelOpenGlFont *KelOpenGlRendererGetFont(KelOpenGlRenderer *r, const KelFont *font) {
    for (KelSizeT i = 0; i < KelVectorSize(&r->fonts); ++i) {
        auto *glFont = static_cast<KelOpenGlFont *>(*KelVectorAt(&r->fonts, i));
        // Labels whose fonts compare equal share one set of glyph geometry. The list holds
        // pointers, so a returned font stays where it is while the list grows, until the renderer
        // is destroyed.
        if (KelFontEqual(&glFont->font, font)) {
            return glFont;
        }
    }
    auto *glFont = static_cast<KelOpenGlFont *>(KelAllocatorAllocate(r->allocator, sizeof(KelOpenGlFont)));
    if (!glFont) {
        return nullptr;
    }
    if (!KelOpenGlFontConstruct(glFont, &r->context, font, r->allocator)) {
        KelAllocatorDeallocate(r->allocator, glFont, sizeof *glFont);
        return nullptr;
    }
    void *entry = glFont;
    if (!KelVectorPushBack(&r->fonts, &entry)) {
        KelOpenGlFontDestruct(glFont);
        KelAllocatorDeallocate(r->allocator, glFont, sizeof *glFont);
        return nullptr;
    }
    return glFont;
}

// A null image repeats the last picture and leaves displayRect unread. Size and rectangle are
// remembered at once; a failed upload sets the size back to 0, so that a repeat draws no picture.
KelInt32 KelOpenGlRendererRenderImage(KelOpenGlRenderer *r, const KelYuv420Image *image,
                                      const KelRectangle *displayRect) {
    KelWindow *w = r->window;
    KelUint32 width = 0;
    KelUint32 height = 0;
    if (image) {
        width = KelYuv420ImageGetWidth(image);
        height = KelYuv420ImageGetHeight(image);
        r->lastWidth = width;
        r->lastHeight = height;
        r->lastRect = *displayRect;
    }
    KelInt32 clientW;
    KelInt32 clientH;
    KelUint8 background[3];
    {
        KelMutexLocker lock(&w->queueLock);
        clientW = KelRectangleGetWidth(&w->geometry.clientArea);
        clientH = KelRectangleGetHeight(&w->geometry.clientArea);
        std::memcpy(background, w->backgroundColor, sizeof background);
    }
    if (!KelOpenGlContextMakeCurrent(&r->context)) {
        return KEL_WINDOW_RENDER_NOT_CURRENT;
    }
    KelOpenGlContextUpdate(&r->context);
    glClearColor(background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, clientW, clientH);  // one pixel a point
    // At least 1, since the scales divide by them and a client area can be empty.
    const double W = clientW > 0 ? clientW : 1;
    const double H = clientH > 0 ? clientH : 1;
    if (r->version1) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluOrtho2D(0.0, W, 0.0, H);
        // The model view stays selected, because the drawing code resets and moves whichever
        // matrix is current.
        glMatrixMode(GL_MODELVIEW);
    } else {
        r->projection[0] = static_cast<float>(2.0 / W);
        r->projection[5] = static_cast<float>(2.0 / H);
    }
    // An image without size takes neither branch: the frame shows background and labels, and as
    // the remembered size is 0, a later repeat has no picture either.
    if (image && width != 0 && height != 0) {
        KelInt32 loaded;
        if (r->version1) {
            loaded = LoadPictureVersion1(r, image);
        } else {
            loaded = width == r->textureWidth && height == r->textureHeight && r->textures[0] != 0
                         ? static_cast<KelInt32>(KEL_WINDOW_RENDER_OK)
                         : MakePlaneTextures(r, width, height);
            if (loaded == KEL_WINDOW_RENDER_OK) {
                LoadPlanes(image);
            }
        }
        if (loaded != KEL_WINDOW_RENDER_OK) {
            r->lastWidth = r->lastHeight = 0;
            KelOpenGlContextClearCurrent(&r->context);
            return loaded;
        }
        RenderTexturedRect(displayRect, r, width, height, clientH);
    } else if (!image && r->lastWidth != 0 && r->lastHeight != 0) {
        // The last picture again, from the textures it left.
        if (r->version1) {
            glBindTexture(GL_TEXTURE_2D, r->v1Texture);
        } else {
            BindPlaneTextures(r);
        }
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            KEL_LOG_ERROR(Category(), "OpenGL Rendering texture to image error: %d", static_cast<int>(error));
            KelOpenGlContextClearCurrent(&r->context);
            return KEL_WINDOW_RENDER_GRAPHICS_ERROR;
        }
        RenderTexturedRect(&r->lastRect, r, r->lastWidth, r->lastHeight, clientH);
    }
    if (!r->version1) {
        glUseProgram(0);
    }
    RenderText(r, W, H);
    KelOpenGlContextSwapBuffers(&r->context);
    // Read after the swap but before the context is released, as glGetError needs a current
    // context; it can also report an error left by an earlier step of the frame.
    const GLenum error = glGetError();
    KelOpenGlContextClearCurrent(&r->context);
    if (error != GL_NO_ERROR) {
        KEL_LOG_ERROR(Category(), "OpenGL error: %s", reinterpret_cast<const char *>(gluErrorString(error)));
        return KEL_WINDOW_RENDER_GRAPHICS_ERROR;
    }
    return KEL_WINDOW_RENDER_OK;
}

KelInt32 KelOpenGlRendererRenderWindow_(KelWindow *w, const KelYuv420Image *image, const KelRectangle *displayRect) {
    if (!w->renderer) {
        // A window already being destroyed is not worth a graphics context
        // (building one is the slowest step of a first drawing).
        if (!w->windowId || w->stopping.load()) {
            return KEL_WINDOW_RENDER_NO_RENDERER;
        }
        auto *r = static_cast<Renderer *>(KelAllocatorAllocate(w->allocator, sizeof(Renderer)));
        if (!r) {
            return KEL_WINDOW_RENDER_NO_RENDERER;
        }
        // On failure the window keeps no renderer, so the next drawing tries again from the start.
        if (!KelOpenGlRendererConstruct(r, w, w->allocator)) {
            KelAllocatorDeallocate(w->allocator, r, sizeof *r);
            return KEL_WINDOW_RENDER_NO_RENDERER;
        }
        // The window receives the renderer together with the function that destroys it, and only
        // once it is fully constructed.
        w->destroyRenderer = &DestroyWindowRenderer;
        w->renderer = r;
    }
    return KelOpenGlRendererRenderImage(static_cast<Renderer *>(w->renderer), image, displayRect);
}

// Registers KelOpenGlRendererRenderWindow_ as the windows' drawing function; no context or
// renderer is made until a window is drawn.
void KelOpenGlRendererInstall(void) { KelWindowSetRenderImageFunc_(&KelOpenGlRendererRenderWindow_); }
