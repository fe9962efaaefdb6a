// The OpenGL drawing of a video window: each frame clears to the window's
// background colour, draws the picture into the display rectangle, lays the
// labels over it and presents. Version 1 (OpenGL below 2) converts the
// picture on the processor into one RGBA texture and draws with the fixed
// function; version 2 loads the three planes as luminance textures and
// converts, sharpens and dithers in a fragment program.
//
// One renderer a window, made by the window's render thread on its first
// picture and used only there; destroyed with the window after that thread
// has ended. KelOpenGlRendererInstall makes it the drawing of every window.
#ifndef KEL_UI_KELOPENGLRENDERER_H
#define KEL_UI_KELOPENGLRENDERER_H

#include "Kel/Ui/KelOpenGlContext.h"
#include "Kel/Ui/KelOpenGlFont.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Utils/KelPointerVector.h"

struct KelOpenGlPictureProgram {
    KelUint32 program;
    KelBool initialised;
    KelInt32 projection;
    KelInt32 dx;
    KelInt32 dy;
    KelInt32 sharpenWeight;
    KelInt32 ditherWeight;
};

// The texture a label's image was loaded into and the part of it the image covers.
struct KelOpenGlLabelTexture {
    KelUint32 texture;
    double sExtent;
    double tExtent;
};

struct KelOpenGlRenderer {
    KelWindow *window;
    KelOpenGlContext context;
    KelVector_KelVoidPtr fonts;          // KelOpenGlFont pointers, one a font met
    KelVector_KelVoidPtr labelTextures;  // KelOpenGlLabelTexture pointers
    KelAllocator *allocator;
    KelBool version1;
    // Version 1.
    KelUint32 v1PictureWidth;
    KelUint32 v1PictureHeight;
    KelUint8 *rgbaBuffer;
    KelSizeT rgbaCapacity;
    KelUint32 v1Texture;
    KelUint32 v1TextureWidth;
    KelUint32 v1TextureHeight;
    // Version 2.
    KelUint32 textureVertexShader;
    KelUint32 pictureFragmentShaders[4];
    KelUint32 rgbaFragmentShader;
    KelUint32 colorVertexShader;
    KelUint32 colorFragmentShader;
    KelOpenGlPictureProgram pictureProgram[4];  // (sharpen ? 1 : 0) + (dither ? 2 : 0)
    KelUint32 rgbaProgram;
    KelInt32 rgbaProjection;
    KelInt32 rgbaTexture;
    KelUint32 colorProgram;
    KelInt32 colorProjection;
    KelInt32 colorModelView;
    KelInt32 colorColor;
    KelUint32 textures[3];  // Y, U, V
    KelUint32 textureWidth;
    KelUint32 textureHeight;
    KelUint32 noiseTexture;
    KelUint32 vertexBuffers[2];
    float projection[16];  // column major
    float modelView[16];
    // The last picture drawn, for a redraw without one.
    KelUint32 lastWidth;
    KelUint32 lastHeight;
    KelRectangle lastRect;
};

KelOpenGlRenderer *KelOpenGlRendererConstruct(KelOpenGlRenderer *renderer, KelWindow *window,
                                              KelAllocator *allocator);
void KelOpenGlRendererDestruct(KelOpenGlRenderer *renderer);
// One frame: the picture (or null: the last one again) in displayRect (y
// downward). A KEL_WINDOW_RENDER_* result.
KelInt32 KelOpenGlRendererRenderImage(KelOpenGlRenderer *renderer, const KelYuv420Image *image,
                                      const KelRectangle *displayRect);
// The GL font of the font (made on first use and kept); null when it cannot be made.
KelOpenGlFont *KelOpenGlRendererGetFont(KelOpenGlRenderer *renderer, const KelFont *font);

// A texture of the label's RGBA image: exactly its size from version 2 on,
// else the powers of two around it (the extents tell the covered part).
void KelOpenGlRendererLabelTexConstruct(KelOpenGlLabelTexture *handle, const KelLabel *label,
                                        KelOpenGlContext *context);

// The window drawing that builds a renderer on the window's first picture.
KelInt32 KelOpenGlRendererRenderWindow_(KelWindow *window, const KelYuv420Image *image,
                                        const KelRectangle *displayRect);
// Makes the OpenGL renderer the drawing of every window.
void KelOpenGlRendererInstall(void);

// The noise of the dithering: 512 x 512 bytes about 51 (0.2 of full
// scale), 33 to 69, a bell of deviation about 4, neighbours uncorrelated.
enum : KelSizeT { kelOpenGlNoiseSize = 512 };
const KelUint8 *KelOpenGlRendererNoiseTable(void);

#endif
