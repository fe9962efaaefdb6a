// Pictures drawn per second per tile: 4 or 9 video windows of 640 x 360, each
// fed 1280 x 720 I420 pictures through KelWindowRenderImageSync (ours), beside
// a plain OpenGL loop on one context that loads the three planes of every
// tile with glTexSubImage2D, draws it with the same program and swaps once a
// round (anchor). One iteration is one round: every tile shows one picture.
// Runs on a private Xvfb with Mesa's software rasteriser.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelOpenGlGl.h"
#include "Kel/Ui/KelOpenGlShaders.h"
#include "Kel/Ui/KelUi.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include <GL/glx.h>

namespace {

// Half the picture in both directions and the same 16:9 shape, so a picture fits a tile without
// borders.
constexpr int kTileWidth = 640;
constexpr int kTileHeight = 360;
constexpr KelUint32 kPictureWidth = 1280;
constexpr KelUint32 kPictureHeight = 720;

// One Xvfb for the program, started on first use.
keltest::Xvfb *Server() {
    // The initialiser runs once, and the server object is never deleted. An empty Display() means
    // there is no server, and both benchmarks then skip.
    static keltest::Xvfb *server = [] {
        // Set before the first OpenGL use in the process, as Mesa reads it when it loads a driver.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        auto *x = new keltest::Xvfb();
        if (!x->Display().empty()) {
            x->Use();
            // A client for the program's life: the server resets when its
            // last client leaves, and refuses clients meanwhile.
            XOpenDisplay(x->Display().c_str());
        }
        return x;
    }();
    return server;
}

// A 1280 x 720 picture with a gradient, so the planes are not constant.
void MakePicture(KelYuv420Image *image, KelAllocator *alloc) {
    if (!KelYuv420ImageConstruct(image, kPictureWidth, kPictureHeight, alloc, alloc)) {
        abort();
    }
    for (KelUint32 y = 0; y < kPictureHeight; ++y) {
        for (KelUint32 x = 0; x < kPictureWidth; ++x) {
            // Rows are stepped by the pitch, which may exceed the width. The value runs from 16 to
            // 235, the usual video range for luma: x + y = 219 gives 235 and 220 starts again at
            // 16.
            KelYuv420ImageGetStartPixelY(image)[y * KelYuv420ImageGetPitchY(image) + x] =
                static_cast<KelUint8>(16 + (x + y) % 220);
        }
    }
    // In I420 the U and V planes are halved both ways, here 640 x 360. Each row is filled for its
    // visible width, not its padding.
    for (KelUint32 y = 0; y < kPictureHeight / 2; ++y) {
        std::memset(KelYuv420ImageGetStartPixelU(image) + y * KelYuv420ImageGetPitchU(image), 100, kPictureWidth / 2);
        std::memset(KelYuv420ImageGetStartPixelV(image) + y * KelYuv420ImageGetPitchV(image), 150, kPictureWidth / 2);
    }
}

void BM_RenderTilesOurs(benchmark::State &state) {
    const int tiles = static_cast<int>(state.range(0));
    if (Server()->Display().empty()) {
        state.SkipWithError("Xvfb missing");
        return;
    }
    // The library calls this function several times, for both tile counts and while it looks for
    // an iteration count, so the start-up is done once and its result remembered.
    static const bool started = KelUiInitialize();  // kept for the program
    if (!started) {
        state.SkipWithError("KelUiInitialize failed");
        return;
    }
    KelAllocator *alloc = KelMallocAllocatorGetDefault();
    // Makes a square grid, 2 x 2 or 3 x 3. Of nine tiles, i = 5 lands in column 2, row 1, at 1280,
    // 360.
    const int columns = tiles == 4 ? 2 : 3;
    // The pointer frees just the array; the windows themselves are destructed one by one at the
    // end.
    std::unique_ptr<KelWindow[]> windows(new KelWindow[tiles]);
    for (int i = 0; i < tiles; ++i) {
        if (!KelWindowConstruct(&windows[i], "Tile", kTileWidth, kTileHeight, nullptr, nullptr, alloc)) {
            abort();
        }
        KelRectangle place;
        KelRectangleConstruct(&place, (i % columns) * kTileWidth, (i / columns) * kTileHeight, kTileWidth,
                              kTileHeight);
        KelWindowSetPosition(&windows[i], &place);
        KelWindowSetImageScaling(&windows[i], KEL_WINDOW_SCALING_FIT);
        KelWindowShow(&windows[i]);
    }
    KelYuv420Image picture;
    MakePicture(&picture, alloc);
    KelVideoFrame frame;
    if (!KelVideoFrameConstruct(&frame, &picture, 1, 1, 0, 0, alloc)) {
        abort();
    }
    // Runs on several threads at once, each with a window of its own, while all of them share the
    // one frame.
    const auto feed = [&](int i) {
        if (KelWindowRenderImageSync(&windows[i], &frame) != KEL_WINDOW_RENDER_OK) {
            state.SkipWithError("a picture was not drawn");
        }
    };
    for (int i = 0; i < tiles; ++i) {
        // Done before the timed loop, so the cost of the first picture is not measured.
        feed(i);  // builds the renderers
    }
    for (auto _ : state) {
        // Each round starts one thread per tile, so thread creation is part of the measured time.
        std::vector<std::thread> feeders;
        for (int i = 0; i < tiles; ++i) {
            feeders.emplace_back(feed, i);
        }
        for (std::thread &t : feeders) {
            // The round ends when the slowest tile is done; no window gets a second picture before
            // that.
            t.join();
        }
    }
    // Iterations are not multiplied by tiles, because a round gives each tile one picture. 300
    // rounds in 2 seconds count as 150, with 4 tiles or 9.
    state.counters["pictures_per_tile_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                                   benchmark::Counter::kIsRate);
    for (int i = 0; i < tiles; ++i) {
        KelWindowDestruct(&windows[i]);
    }
    // The frame was built from the picture, so it goes first.
    KelVideoFrameDestruct(&frame);
    KelYuv420ImageDestruct(&picture);
}

// The caller owns the shader and deletes it once the program is gone.
GLuint Shader(GLenum type, const char *source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

void BM_RenderTilesAnchor(benchmark::State &state) {
    const int tiles = static_cast<int>(state.range(0));
    if (Server()->Display().empty()) {
        state.SkipWithError("Xvfb missing");
        return;
    }
    const int columns = tiles == 4 ? 2 : 3;
    // One window holds the whole grid. Rows equal columns, so columns serves for the height too:
    // 1280 x 720 for 4 tiles, 1920 x 1080 for 9.
    const int width = columns * kTileWidth;
    const int height = columns * kTileHeight;
    Display *d = XOpenDisplay(nullptr);
    // Name and value pairs ended by None. The double buffer is what glXSwapBuffers needs later.
    int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                        GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(d, DefaultScreen(d), attributes, &count);
    if (count == 0) {
        state.SkipWithError("no frame-buffer configuration");
        return;
    }
    XVisualInfo *visual = glXGetVisualFromFBConfig(d, configs[0]);
    XSetWindowAttributes wa{};
    // The window uses the visual GLX chose, which may differ from the root's, so it needs a
    // colormap made for that visual. The border pixel is set for the same reason: X can refuse a
    // window of another depth without it.
    wa.colormap = XCreateColormap(d, RootWindow(d, visual->screen), visual->visual, AllocNone);
    const Window window = XCreateWindow(d, RootWindow(d, visual->screen), 0, 0, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, visual->depth, InputOutput, visual->visual,
                                        CWColormap | CWBorderPixel, &wa);
    XMapWindow(d, window);
    // Waits until the server has handled the window requests before OpenGL draws to it.
    XSync(d, False);
    GLXContext context = glXCreateNewContext(d, configs[0], GLX_RGBA_TYPE, nullptr, True);
    glXMakeContextCurrent(d, window, window, context);

    const GLuint program = glCreateProgram();
    const GLuint vs = Shader(GL_VERTEX_SHADER, kelOpenGlTextureVertexShader);
    const GLuint fs = Shader(GL_FRAGMENT_SHADER, kelOpenGlPictureFragmentShader);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Attribute positions take effect at linking, so they are bound before glLinkProgram. 0 and 1
    // match the vertex pointers set up below.
    glBindAttribLocation(program, 0, "myVertex");
    glBindAttribLocation(program, 1, "myTexCoord");
    glLinkProgram(program);
    glUseProgram(program);
    // Uniforms go to the program in use, hence after glUseProgram. The numbers are texture units,
    // in the plane order Y, U, V.
    glUniform1i(glGetUniformLocation(program, "textureY"), 0);
    glUniform1i(glGetUniformLocation(program, "textureU"), 1);
    glUniform1i(glGetUniformLocation(program, "textureV"), 2);
    // The quad is already given in clip coordinates, so the projection changes nothing.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(glGetUniformLocation(program, "projection"), 1, GL_FALSE, identity);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLuint textures[3];
    glGenTextures(3, textures);
    for (int i = 0; i < 3; ++i) {
        // Each plane's texture stays bound to its own unit, so the timed loop just switches units
        // and never binds again.
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        // Replaces the default filter, which expects mipmaps; with none loaded the texture would
        // count as incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const GLsizei w = i == 0 ? kPictureWidth : kPictureWidth / 2;
        const GLsizei h = i == 0 ? kPictureHeight : kPictureHeight / 2;
        // A null pointer reserves storage without filling it; the timed loop loads the pixels. One
        // byte per pixel, as each plane is a single channel.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    // Four corners of x, y, u, v, 16 bytes each, with u and v at offset 8. The bottom corners take
    // v = 1 and the top ones v = 0, so the picture's first row is drawn at the top.
    const float quad[16] = {-1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0, -1, 1, 0, 0};
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void *>(0));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void *>(8));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);

    KelAllocator *alloc = KelMallocAllocatorGetDefault();
    KelYuv420Image picture;
    MakePicture(&picture, alloc);
    const KelUint8 *planes[3] = {KelYuv420ImageGetStartPixelY(&picture), KelYuv420ImageGetStartPixelU(&picture),
                                 KelYuv420ImageGetStartPixelV(&picture)};
    const KelInt32 pitches[3] = {KelYuv420ImageGetPitchY(&picture), KelYuv420ImageGetPitchU(&picture),
                                 KelYuv420ImageGetPitchV(&picture)};
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        for (int t = 0; t < tiles; ++t) {
            for (int i = 0; i < 3; ++i) {
                glActiveTexture(GL_TEXTURE0 + i);
                // Counted in pixels, which equals the pitch in bytes because a pixel is one byte
                // here. It makes OpenGL skip the padding at row ends.
                glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[i]);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, i == 0 ? kPictureWidth : kPictureWidth / 2,
                                i == 0 ? kPictureHeight : kPictureHeight / 2, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                                planes[i]);
            }
            // OpenGL counts y from the bottom, so rows are flipped. With 4 tiles, tile 0 gets y =
            // 720 - 360 = 360, the upper row, and tile 2 gets 0.
            glViewport((t % columns) * kTileWidth, height - (t / columns + 1) * kTileHeight, kTileWidth,
                       kTileHeight);
            // The textures are shared by all tiles. OpenGL keeps command order, so this draw uses
            // the planes loaded just before it, and the next load does not disturb it.
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        }
        glXSwapBuffers(d, window);
        // Waits for the drawing to finish; otherwise a round could end with its work merely
        // queued.
        glFinish();
    }
    state.counters["pictures_per_tile_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                                   benchmark::Counter::kIsRate);
    // The planes array points into this image, so it is freed after the last upload.
    KelYuv420ImageDestruct(&picture);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(3, textures);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    // OpenGL objects are deleted while the context is still current; it is then released before
    // being destroyed, and the window and display follow.
    glXMakeContextCurrent(d, None, None, nullptr);
    glXDestroyContext(d, context);
    XDestroyWindow(d, window);
    XFreeColormap(d, wa.colormap);
    XFree(visual);
    XFree(configs);
    XCloseDisplay(d);
}

// Wall-clock time is used because the drawing happens on feeder threads and not on the benchmark's
// own thread, whose CPU time would miss it.
BENCHMARK(BM_RenderTilesOurs)->Name("BM_RenderTiles/ours")->Arg(4)->Arg(9)->UseRealTime()->Unit(benchmark::kMillisecond);
// Same tile counts, clock and unit as the run above, so the two results can be set side by side.
BENCHMARK(BM_RenderTilesAnchor)
    ->Name("BM_RenderTiles/anchor")
    ->Arg(4)
    ->Arg(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
