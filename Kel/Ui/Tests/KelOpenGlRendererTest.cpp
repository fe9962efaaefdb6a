// The OpenGL renderer on a private Xvfb with Mesa's software rasteriser
// (llvmpipe): pictures and labels are drawn through the window's render
// thread and read back from the server with GetImage, then compared with
// the processor's own conversion and with where the labels must fall.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestGlDriver.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelOpenGlContext.h"
#include "Kel/Ui/KelOpenGlFont.h"
#include "Kel/Ui/KelOpenGlGl.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/Common/KelYuv420Ops.h"
#include <GL/glx.h>

namespace {

// The core modules stay up for the whole program, whatever order the tests
// run in: the "KelUi" log category is registered once and lives as long as
// the log module, so no test may be the one that stops it.
class CoreModules : public ::testing::Environment {
  public:
    // KelOsInitialize runs only after KelUtilsInitialize has succeeded. The class overrides no
    // TearDown, so nothing here stops the modules again; googletest owns the environment object
    // and deletes it at the end.
    void SetUp() override { ASSERT_TRUE(KelUtilsInitialize() && KelOsInitialize()); }
};
::testing::Environment *const coreModules = ::testing::AddGlobalTestEnvironment(new CoreModules);

// The parser takes up to three numbers from the front of the text. Parts that are not there count
// as 0 ("3" gives 3.0.0, an empty text 0.0.0), whatever follows the numbers is ignored, and a part
// may have several digits, as in 4.60.12.
TEST(OpenGlVersion, ReadsDriverTexts) {
    struct Case {
        const char *text;
        KelUint32 major, minor, release;
    };
    const Case cases[] = {
        {"2.1 Mesa 22.3.6", 2, 1, 0},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5, 0},
        {"1.4", 1, 4, 0},
        {"3.3.2", 3, 3, 2},
        {"3", 3, 0, 0},
        {"", 0, 0, 0},
        {"4.60.12 NVIDIA", 4, 60, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KelOpenGlVersion v;
        KelOpenGlVersionConstructFromString(&v, c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.release, c.release);
    }
    // The major number decides first and the minor counts only when the majors are equal: 2.1
    // supports 1.5 although 5 is above 1, and does not support 3.0 although 0 is below 1.
    KelOpenGlVersion v;
    KelOpenGlVersionConstructFromString(&v, "2.1");
    EXPECT_TRUE(KelOpenGlVersionSupports(&v, 1, 5));
    EXPECT_TRUE(KelOpenGlVersionSupports(&v, 2, 1));
    EXPECT_FALSE(KelOpenGlVersionSupports(&v, 2, 2));
    EXPECT_FALSE(KelOpenGlVersionSupports(&v, 3, 0));
}

// One pass gathers all the sums, from which the mean, the variance and the correlation of each
// entry with the next one are worked out. The bounds describe a bell of mean 51 and standard
// deviation 4.
TEST(OpenGlNoise, IsABellAbout51) {
    const KelUint8 *t = KelOpenGlRendererNoiseTable();
    const KelSizeT n = kelOpenGlNoiseSize * kelOpenGlNoiseSize;
    double sum = 0;
    double squares = 0;
    double neighbours = 0;
    KelUint8 low = 255;
    KelUint8 high = 0;
    for (KelSizeT i = 0; i < n; ++i) {
        sum += t[i];
        squares += static_cast<double>(t[i]) * t[i];
        low = t[i] < low ? t[i] : low;
        high = t[i] > high ? t[i] : high;
        // Sums the products of neighbouring deviations from the mean. The modulo pairs the last
        // entry with the first, so there are exactly n products and the division by n below is
        // right.
        neighbours += (t[i] - 51.0) * (t[(i + 1) % n] - 51.0);
    }
    const double mean = sum / n;
    // The variance is the mean of the squares less the square of the mean, so the table need not
    // be walked a second time once the mean is known.
    const double variance = squares / n - mean * mean;
    EXPECT_NEAR(mean, 51.0, 0.1);
    EXPECT_NEAR(variance, 16.0, 2.0);
    // 33 and 69 are 51 less and plus 18, which is four and a half standard deviations of 4 on
    // either side.
    EXPECT_GE(low, 33);
    EXPECT_LE(high, 69);
    EXPECT_LT(neighbours / n / variance, 0.02);  // uncorrelated
}

// BGRX pixels of a window, read from the server.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<KelUint8> bytes;
    // Rows follow each other without padding, four bytes a pixel: in a picture 320 wide, pixel (5,
    // 2) starts at (2 * 320 + 5) * 4 = 2580. The coordinates are not checked, so callers must stay
    // inside width and height.
    const KelUint8 *At(int x, int y) const { return &bytes[(static_cast<size_t>(y) * width + x) * 4]; }
    // The colour is given as red, green, blue while the bytes lie as blue, green, red, hence p[2]
    // against r. The fourth byte is not compared. The tolerance holds for each channel by itself.
    bool Is(int x, int y, int r, int g, int b, int tolerance) const {
        const KelUint8 *p = At(x, y);
        return std::abs(p[2] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[0] - b) <= tolerance;
    }
    bool Black(int x, int y) const { return Is(x, y, 0, 0, 0, 0); }
};

// Eight bars (Y, U, V) of colours inside the RGB cube, chroma constant in each.
constexpr KelUint8 kBars[8][3] = {{180, 128, 128}, {150, 100, 150}, {120, 150, 100}, {100, 110, 160},
                                  {140, 160, 140}, {90, 140, 110},  {170, 120, 100}, {60, 128, 128}};

// Gives each test an X server, the UI module with the OpenGL renderer installed, and a connection
// of its own for looking at the result. Tests call Make for the window, Bars for a picture, Draw
// to render it and Read to fetch the pixels.
class OpenGlRendererTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping returns from SetUp at once, with c_ still null and both flags false. TearDown
        // runs all the same, and finds nothing to undo.
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        x_.Use();
        // Both variables must be in the environment before Mesa is loaded and reads them, so they
        // are set ahead of everything here that touches GL.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("LP_NUM_THREADS", "0", 1);  // llvmpipe draws on the calling thread
        ASSERT_TRUE(KelUiInitialize());
        // Set as soon as the module is up, so that TearDown stops it even when one of the later
        // assertions ends SetUp early.
        uiStarted_ = true;
        KelOpenGlRendererInstall();
        alloc_ = KelMallocAllocatorGetDefault();
        c_ = xcb_connect(x_.Display().c_str(), nullptr);
        // xcb_connect does not return null on failure but a connection in an error state, which
        // has to be asked for and must still be given to xcb_disconnect; TearDown does that.
        ASSERT_EQ(xcb_connection_has_error(c_), 0);
        ASSERT_TRUE(keltest::KeepGlDriverLoaded(x_.Display()));
    }
    // Undoes only what was reached, as told by made_, c_ and uiStarted_. The window goes first
    // because it needs the UI module, which is stopped last.
    void TearDown() override {
        if (made_) {
            KelWindowDestruct(&w_);
        }
        if (c_) {
            xcb_disconnect(c_);
        }
        if (uiStarted_) {
            KelUiUninitialize();
        }
    }
    // w_ must not hold a live window when this is called: a test that makes several has to
    // destruct the one before. A failed assertion leaves only this function and not the test, so
    // made_ tells whether there is a window.
    void Make(int width, int height) {
        ASSERT_NE(KelWindowConstruct(&w_, "Renderer", width, height, nullptr, nullptr, alloc_), nullptr);
        made_ = true;
        KelWindowSetImageScaling(&w_, KEL_WINDOW_SCALING_FIT);
        KelWindowShow(&w_);
        // Mapping a window is asynchronous, and GetImage fails on a window that is not viewable.
        // Each turn waits for a reply from the server; a null reply counts as not yet viewable.
        // After 1000 turns the loop gives up without a failure of its own.
        for (int i = 0; i < 1000; ++i) {  // round trips until the server shows it
            xcb_get_window_attributes_reply_t *a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w_.xWindow), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            if (viewable) {
                break;
            }
        }
    }
    // Fetches the whole client area as the server holds it, over the test's own connection. The
    // drawing must be finished by then, which is why the tests use the Sync calls before reading.
    Pixels Read() {
        Pixels p;
        KelRectangle area;
        {
            // The geometry is shared with other threads under queueLock. The lock is held just for
            // the copy, not during the round trip to the server.
            KelMutexLocker lock(&w_.queueLock);
            area = w_.geometry.clientArea;
        }
        p.width = KelRectangleGetWidth(&area);
        p.height = KelRectangleGetHeight(&area);
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w_.xWindow, 0, 0, static_cast<KelUint16>(p.width),
                          static_cast<KelUint16>(p.height), ~0u),
            nullptr);
        EXPECT_NE(image, nullptr);
        if (image) {
            // The data pointer leads into the reply itself, so the bytes are copied out before the
            // reply is freed.
            const KelUint8 *data = xcb_get_image_data(image);
            p.bytes.assign(data, data + xcb_get_image_data_length(image));
            free(image);
        }
        EXPECT_EQ(p.bytes.size(), static_cast<size_t>(p.width) * p.height * 4);
        // Keeps At within the vector even when the server sent nothing or another number of bytes:
        // what is lacking becomes zero, thus black, and the expectation above has already recorded
        // the failure.
        p.bytes.resize(static_cast<size_t>(p.width) * p.height * 4);
        return p;
    }
    // A picture of the bars (or one flat colour when flat is set).
    void Bars(KelYuv420Image *image, KelUint32 width, KelUint32 height, const KelUint8 *flat = nullptr) {
        // The image is constructed here and belongs to the caller, who must destruct it, and must
        // not pass one that is still constructed.
        ASSERT_NE(KelYuv420ImageConstruct(image, width, height, alloc_, alloc_), nullptr);
        for (KelUint32 y = 0; y < height; ++y) {
            for (KelUint32 x = 0; x < width; ++x) {
                // The width is cut into eight equal bars: at width 320, x = 39 gives 312 / 320 = 0
                // and x = 40 gives 320 / 320 = 1, so each bar is 40 pixels wide.
                const KelUint8 *bar = flat ? flat : kBars[x * 8 / width];
                KelYuv420ImageGetStartPixelY(image)[y * KelYuv420ImageGetPitchY(image) + x] = bar[0];
                // The chroma planes have half the width and height, so the same loop fills them
                // while x and y are in their first half.
                if (y < height / 2 && x < width / 2) {
                    // Chroma sample x lies under luma column 2x and takes that column's bar: at
                    // width 320, sample 20 stands for column 40 and gets the chroma of bar 1.
                    const KelUint8 *chroma = flat ? flat : kBars[(2 * x) * 8 / width];
                    KelYuv420ImageGetStartPixelU(image)[y * KelYuv420ImageGetPitchU(image) + x] = chroma[1];
                    KelYuv420ImageGetStartPixelV(image)[y * KelYuv420ImageGetPitchV(image) + x] = chroma[2];
                }
            }
        }
    }
    // Wraps the image in a frame for one render and hands back the window's result code. The frame
    // may go right after the call because the render is synchronous; the image stays the caller's
    // and can be drawn again.
    KelInt32 Draw(const KelYuv420Image *image) {
        KelVideoFrame frame;
        EXPECT_NE(KelVideoFrameConstruct(&frame, image, 1, 1, 0, 0, alloc_), nullptr);
        const KelInt32 result = KelWindowRenderImageSync(&w_, &frame);
        KelVideoFrameDestruct(&frame);
        return result;
    }
    // The largest texture side of the server's GL (a context of the test's own).
    static int MaxTextureSize() {
        // A null name makes Xlib use the DISPLAY variable. Without a display or a fitting
        // configuration the result is 0, which callers have to check.
        Display *d = XOpenDisplay(nullptr);
        if (!d) {
            return 0;
        }
        int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
        int count = 0;
        GLXFBConfig *configs = glXChooseFBConfig(d, DefaultScreen(d), attributes, &count);
        GLint maximum = 0;
        if (count > 0) {
            // GL answers glGetIntegerv only with a current context, and the context needs a
            // drawable. A pbuffer of one pixel serves for that without showing a window.
            const int pbuffer[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
            GLXPbuffer surface = glXCreatePbuffer(d, configs[0], pbuffer);
            GLXContext context = glXCreateNewContext(d, configs[0], GLX_RGBA_TYPE, nullptr, True);
            glXMakeContextCurrent(d, surface, surface, context);
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
            // The context is released from this thread before it and its surface are destroyed;
            // otherwise their destruction would be put off until they are no longer current.
            glXMakeContextCurrent(d, None, None, nullptr);
            glXDestroyContext(d, context);
            glXDestroyPbuffer(d, surface);
        }
        if (configs) {
            XFree(configs);
        }
        XCloseDisplay(d);
        return maximum;
    }

    keltest::Xvfb x_;
    // True while w_ is constructed. A test that destructs w_ itself must clear it, or TearDown
    // would destruct the window a second time.
    bool made_ = false;
    bool uiStarted_ = false;
    KelAllocator *alloc_ = nullptr;
    xcb_connection_t *c_ = nullptr;
    KelWindow w_;
};

// The program's conversion of one sample, computed here in double.
void ProgramColour(KelUint8 y, KelUint8 u, KelUint8 v, int *rgb) {
    // For bar 0 (180, 128, 128), scaled back to 255: red is 209.52 + 204 - 221.14 = 192.38, green
    // 209.52 - 50 - 104 + 135.47 = 190.99 and blue 209.52 + 258 - 274.92 = 192.60. Rounded, the
    // pixel is (192, 191, 193).
    const double yy = 1.164 * y / 255.0;
    const double uu = u / 255.0;
    const double vv = v / 255.0;
    const double c[3] = {yy + 1.59375 * vv - 0.8672, yy - 0.390625 * uu - 0.8125 * vv + 0.53125,
                         yy + 2.015625 * uu - 1.078125};
    for (int i = 0; i < 3; ++i) {
        const double scaled = c[i] * 255.0 + 0.5;
        // The range is tested before the cast, on the value with the rounding half already added,
        // so the result is always within 0 to 255.
        rgb[i] = scaled < 0 ? 0 : scaled > 255 ? 255 : static_cast<int>(scaled);
    }
}

// Compares a 1:1 drawing away from the bar edges (where chroma filtering
// blends neighbours) with two oracles: the program's formula within 1 (the
// rasteriser's float rounding), and the processor's conversion within 4 (the
// program folds the studio-range offsets in a little brighter than the
// processor's fixed-point constants: up to 4 levels of blue in bright bars).
// processor: the version-1 renderer draws the processor's conversion itself.
void ExpectBars(const Pixels &p, const KelYuv420Image *image, bool processor) {
    const KelUint32 width = KelYuv420ImageGetWidth(image);
    const KelUint32 height = KelYuv420ImageGetHeight(image);
    std::vector<KelUint8> abgr(static_cast<size_t>(width) * height * 4);
    ASSERT_NE(KelYuv420ImageToABGR(image, abgr.data(), width * 4, 0), nullptr);
    int compared = 0;
    int bad = 0;
    // Every third row is enough, since a bar looks the same in all its rows. The top two and
    // bottom two rows are left out.
    for (KelUint32 y = 2; y + 2 < height; y += 3) {
        for (KelUint32 x = 0; x < width; ++x) {
            const KelUint32 bar = x * 8 / width;
            // A column counts only if the columns four to its left and right are in the same bar:
            // at width 320, bar 0 keeps 0 to 35 and bar 1 keeps 44 to 75. Testing x >= 4 first
            // stops the unsigned subtraction from wrapping. The last four columns drop out too, as
            // x + 4 gives bar 8 there.
            if ((x + 4) * 8 / width != bar || (x >= 4 && (x - 4) * 8 / width != bar)) {
                continue;  // near an edge
            }
            const KelUint8 *cpu = &abgr[(static_cast<size_t>(y) * width + x) * 4];  // A, B, G, R
            int program[3];
            ProgramColour(kBars[bar][0], kBars[bar][1], kBars[bar][2], program);
            const int *want = program;
            const int fromCpu[3] = {cpu[3], cpu[2], cpu[1]};
            if (processor) {
                want = fromCpu;
            }
            ++compared;
            // Both oracles must agree. With processor set, want is the processor's colour itself,
            // so the tolerance of 1 is the one that decides.
            const bool ok = p.Is(static_cast<int>(x), static_cast<int>(y), want[0], want[1], want[2], 1) &&
                            p.Is(static_cast<int>(x), static_cast<int>(y), fromCpu[0], fromCpu[1], fromCpu[2], 4);
            // Every mismatch is counted, but just the first four are printed, so a wholly wrong
            // picture does not flood the output.
            if (!ok && ++bad < 5) {
                const KelUint8 *got = p.At(static_cast<int>(x), static_cast<int>(y));
                ADD_FAILURE() << "at " << x << "," << y << " got " << int(got[2]) << "," << int(got[1]) << ","
                              << int(got[0]) << " want " << want[0] << "," << want[1] << "," << want[2]
                              << " processor " << fromCpu[0] << "," << fromCpu[1] << "," << fromCpu[2];
            }
        }
    }
    // Guards against a pass in which hardly anything was compared. A 320 x 240 picture gives 79
    // rows of 260 columns, 20540 pixels.
    EXPECT_GT(compared, 1000);
    EXPECT_EQ(bad, 0);
}

TEST_F(OpenGlRendererTest, ColourBarsMatchTheProcessorConversion) {
    struct Case {
        KelUint32 width, height;
    };
    // The odd size checks luma planes that are not exactly twice the halved chroma size, and rows
    // whose length is no multiple of four.
    for (const Case c : {Case{320, 240}, Case{321, 241}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Make(static_cast<int>(c.width), static_cast<int>(c.height));
        // Setting 0 leaves dithering to the picture's size, and these pictures are far below the
        // 921600 pixels from which it starts. Noise would upset the comparison within one level.
        KelWindowSetDither(&w_, 0);
        KelYuv420Image image;
        Bars(&image, c.width, c.height);
        ASSERT_EQ(Draw(&image), KEL_WINDOW_RENDER_OK);
        ExpectBars(Read(), &image, false);
        KelYuv420ImageDestruct(&image);
        KelWindowDestruct(&w_);
        made_ = false;
    }
}

// Pixels that differ from black inside [x0, x1) x [y0, y1).
struct Ink {
    // The limits start the wrong way round, so the first pixel found replaces all four. When
    // nothing is found count stays 0 and the limits mean nothing; check count first.
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1, count = 0;
};
Ink FindInk(const Pixels &p, const KelUint8 *ignore = nullptr) {
    Ink ink;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // A pixel within one level of the ignored colour counts as background too, which lets
            // a test look for text on top of a blended box.
            if (p.Black(x, y) || (ignore && p.Is(x, y, ignore[0], ignore[1], ignore[2], 1))) {
                continue;
            }
            ++ink.count;
            ink.minX = x < ink.minX ? x : ink.minX;
            ink.maxX = x > ink.maxX ? x : ink.maxX;
            ink.minY = y < ink.minY ? y : ink.minY;
            ink.maxY = y > ink.maxY ? y : ink.maxY;
        }
    }
    return ink;
}

// Version 1 runs in a process of its own: Mesa reads the version override
// once a process.
class VersionOneRun : public OpenGlRendererTest {
  public:
    // TestBody is pure virtual in the base class. The empty body makes the class usable as a plain
    // object, driven by Run instead of by the test runner.
    void TestBody() override {}
    // Calls SetUp and TearDown itself, since no runner does so for this object. The result is true
    // when no failure was recorded; a skipped SetUp records none and so counts as success.
    bool Run() {
        SetUp();
        if (!HasFatalFailure() && !IsSkipped()) {
            keltest::LogCapture log("info@KelUi");
            Make(320, 240);
            KelWindowSetDither(&w_, 0);
            KelYuv420Image image;
            Bars(&image, 320, 240);
            EXPECT_EQ(Draw(&image), KEL_WINDOW_RENDER_OK);
            EXPECT_EQ(log.Count("Using OpenGL version 1 renderer"), 1u);
            ExpectBars(Read(), &image, true);
            KelYuv420ImageDestruct(&image);
            // Text through the display lists of a legacy GL font, in the box.
            KelFont font;
            KelFontConstruct(&font, nullptr, 0, alloc_);
            const KelUint8 white[3] = {255, 255, 255};
            KelLabel label;
            KelLabelConstruct(&label, 0, 80, 100, 20, alloc_);
            KelText text;
            KelTextConstruct(&text, "Ab", &font, white, alloc_);
            KelTextSetOpacity(&text, 255);
            EXPECT_TRUE(KelLabelAddText(&label, &text));
            EXPECT_TRUE(KelWindowSetLabels(&w_, &label, 1));
            EXPECT_EQ(KelWindowClearSync(&w_), KEL_WINDOW_RENDER_OK);
            const Ink ink = FindInk(Read());
            EXPECT_GT(ink.count, 0);
            // The label box is given in percent of the window: 80 percent of 240 is row 192, and
            // two rows of slack are allowed above it.
            EXPECT_GE(ink.minY, 190);
            EXPECT_LE(ink.minX, 10);
            KelTextDestruct(&text);
            KelLabelDestruct(&label);
            KelFontDestruct(&font);
        }
        TearDown();
        return !::testing::Test::HasFailure();
    }
};

TEST(OpenGlRendererDeathTest, VersionOneConvertsOnTheProcessor) {
    // In this style the child runs the test program afresh up to the death statement, instead of
    // going on from a fork, so Mesa has not yet been loaded there and sees the override.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("MESA_GL_VERSION_OVERRIDE", "1.4", 1);
    // The run (and its Xvfb) ends before the child exits.
    const auto child = [] {
        bool ok;
        {
            // std::exit does not destroy the local objects of the functions it leaves. The inner
            // block ends the life of run before that call; without it the Xvfb destructor would
            // never run.
            VersionOneRun run;
            ok = run.Run();
        }
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    // Tests that run later in this process must get the driver's own version again.
    unsetenv("MESA_GL_VERSION_OVERRIDE");
}

TEST_F(OpenGlRendererTest, PictureAboveTheTextureLimitIsRefused) {
    const int maximum = MaxTextureSize();
    ASSERT_GT(maximum, 0);
    keltest::LogCapture log("error@KelUi");
    Make(160, 120);
    KelYuv420Image image;
    // One pixel too wide is enough for the refusal, and a height of 2 keeps the picture small in
    // memory. Its planes are left unfilled, as no pixel of it is to be shown.
    ASSERT_NE(KelYuv420ImageConstruct(&image, static_cast<KelUint32>(maximum) + 1, 2, alloc_, alloc_), nullptr);
    EXPECT_EQ(Draw(&image), KEL_WINDOW_RENDER_NO_TEXTURE);
    const std::string line = "Cannot render image (" + std::to_string(maximum + 1) +
                             "x2). Max texture size = " + std::to_string(maximum) + ".";
    EXPECT_EQ(log.Count(line), 1u);
    KelYuv420ImageDestruct(&image);
    // The next picture tries again.
    Bars(&image, 160, 120);
    EXPECT_EQ(Draw(&image), KEL_WINDOW_RENDER_OK);
    KelYuv420ImageDestruct(&image);
}

// The window's X window destroyed by someone else (a toolkit's view, or a
// parent taking its children) while the renderer draws into it: the frames
// are lost, once said in the log, and the program goes on; before, the
// driver's X error ended the process.
TEST_F(OpenGlRendererTest, AWindowDestroyedUnderTheRendererLosesItsFramesOnly) {
    keltest::LogCapture log("warning@KelUi");
    Make(160, 120);
    KelYuv420Image image;
    Bars(&image, 160, 120);
    // The first picture must succeed, so that the renderer already has a working drawable when the
    // window is taken away.
    ASSERT_EQ(Draw(&image), KEL_WINDOW_RENDER_OK);
    xcb_destroy_window(c_, w_.xWindow);
    // The server handles one connection's requests in order, so the reply to this harmless request
    // proves that the destroy request before it has been carried out.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // the server has done it
    // The results are ignored on purpose: what matters is that the calls return. Several frames
    // are drawn to show that the loss is logged once and not for each frame.
    for (int i = 0; i < 3; ++i) {
        Draw(&image);
    }
    KelYuv420ImageDestruct(&image);
    // Destructed here rather than in TearDown, so that the log count below also covers what the
    // destruction may say about the lost drawable.
    KelWindowDestruct(&w_);
    made_ = false;
    EXPECT_EQ(log.Find("OpenGL drawable ").size(), 1u);
}

// Windows take the visual found once for the platform's connection; after
// the last window is gone the next connection, to a server of another
// depth, finds its own (the first server's visual does not exist there).
TEST_F(OpenGlRendererTest, WindowsOnTheNextServerTakeItsVisual) {
    keltest::Xvfb other("640x480x16");
    ASSERT_FALSE(other.Display().empty());
    KelYuv420Image image;
    Bars(&image, 160, 120);
    // Two windows on the first server, then one on the other: each drawn
    // into, then gone (the last window's going closes the connection).
    for (const bool second : {false, false, true}) {
        // Make polls the window through c_, so c_ must lead to the server the window is on. The
        // first connection is kept aside and put back for TearDown to close.
        xcb_connection_t *first = c_;
        if (second) {
            other.Use();
            c_ = xcb_connect(other.Display().c_str(), nullptr);
        }
        Make(160, 120);
        EXPECT_TRUE(made_);
        // A failed assertion in Make does not end this test, so the window is touched only if it
        // exists. The pixels are not read back, as Read counts on four bytes a pixel.
        if (made_) {
            EXPECT_EQ(Draw(&image), KEL_WINDOW_RENDER_OK);
            KelWindowDestruct(&w_);
            made_ = false;
        }
        if (second) {
            xcb_disconnect(c_);
            c_ = first;
        }
    }
    KelYuv420ImageDestruct(&image);
}

TEST_F(OpenGlRendererTest, ClearedWindowShowsItsBackground) {
    Make(200, 100);
    const KelUint8 background[3] = {10, 20, 30};
    KelWindowSetBackgroundColor(&w_, background);
    KelYuv420Image image;
    Bars(&image, 200, 100);
    ASSERT_EQ(Draw(&image), KEL_WINDOW_RENDER_OK);
    // Shows that the picture really covered the window first; otherwise the check after the clear
    // could pass without the clear having done anything.
    EXPECT_FALSE(Read().Is(5, 5, 10, 20, 30, 0));
    ASSERT_EQ(KelWindowClearSync(&w_), KEL_WINDOW_RENDER_OK);
    const Pixels p = Read();
    int off = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            off += p.Is(x, y, 10, 20, 30, 0) ? 0 : 1;
        }
    }
    EXPECT_EQ(off, 0);
    KelYuv420ImageDestruct(&image);
}

// Whether any pixel of a flat picture differs from another inside the
// rectangle (less its border, where the bars' edge is filtered in).
bool Varies(const Pixels &p, const KelRectangle &r) {
    // The first pixel inside the border is the reference for all others, and a difference of a
    // single level counts. A rectangle up to two pixels wide or high has no inside and gives
    // false.
    const int x0 = KelRectangleGetLeft(&r) + 1;
    const int y0 = KelRectangleGetTop(&r) + 1;
    for (int y = y0; y < KelRectangleGetBottom(&r) - 1; ++y) {
        for (int x = x0; x < KelRectangleGetRight(&r) - 1; ++x) {
            if (!p.Is(x, y, p.At(x0, y0)[2], p.At(x0, y0)[1], p.At(x0, y0)[0], 0)) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(OpenGlRendererTest, DithersOnlyPicturesAbove921599Pixels) {
    const KelUint8 grey[3] = {120, 128, 128};
    struct Case {
        KelUint32 width;
        KelInt32 dither;
        bool varies;
    };
    // With setting 0 the size decides: 1279 x 720 is 920880 pixels and stays flat, 1280 x 720 is
    // 921600 and is dithered. Setting 1 dithers the smaller picture as well, and setting 2 keeps
    // the larger one flat.
    const Case cases[] = {{1279, 0, false}, {1280, 0, true}, {1279, 1, true}, {1280, 2, false}};
    Make(320, 180);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " dither " + std::to_string(c.dither));
        KelWindowSetDither(&w_, c.dither);
        KelYuv420Image image;
        Bars(&image, c.width, 720, grey);
        ASSERT_EQ(Draw(&image), KEL_WINDOW_RENDER_OK);
        KelRectangle shown;
        // The picture is scaled to fit and need not fill the window, so just the rectangle it was
        // shown in is examined; black margins would otherwise count as variation.
        ASSERT_TRUE(KelWindowGetDisplayRect(&w_, &shown));
        EXPECT_EQ(Varies(Read(), shown), c.varies);
        KelYuv420ImageDestruct(&image);
    }
}

TEST_F(OpenGlRendererTest, SharpeningChangesOnlyEdges) {
    Make(320, 240);
    KelWindowSetDither(&w_, 3);
    KelYuv420Image image;
    Bars(&image, 320, 240);
    ASSERT_EQ(Draw(&image), KEL_WINDOW_RENDER_OK);
    const Pixels plain = Read();
    KelWindowSetSharpenLevel(&w_, 6);
    ASSERT_EQ(Draw(&image), KEL_WINDOW_RENDER_OK);
    const Pixels sharp = Read();
    // This flag says that the renderer does the sharpening. When it is set, the window leaves the
    // picture unsharpened on the processor, as the WindowSharpening test shows.
    EXPECT_TRUE(w_.graphicsSharpening.load());
    // Inside a bar nothing changes; at the luma step between bars 0 and 1 it does.
    EXPECT_TRUE(sharp.Is(20, 100, plain.At(20, 100)[2], plain.At(20, 100)[1], plain.At(20, 100)[0], 1));
    bool edgeChanged = false;
    // Bars are 40 pixels wide here, so the luma step from 180 to 150 lies between columns 39 and
    // 40, and the range covers three columns on each side. One changed by more than 4 levels is
    // enough.
    for (int x = 37; x <= 42; ++x) {
        edgeChanged = edgeChanged || !sharp.Is(x, 100, plain.At(x, 100)[2], plain.At(x, 100)[1], plain.At(x, 100)[0], 4);
    }
    EXPECT_TRUE(edgeChanged);
    KelYuv420ImageDestruct(&image);
}

TEST_F(OpenGlRendererTest, LabelTextFillsItsBoxByJustification) {
    Make(400, 200);
    KelFont font;
    ASSERT_NE(KelFontConstruct(&font, nullptr, 0, alloc_), nullptr);
    const KelUint8 white[3] = {255, 255, 255};
    struct Case {
        KelInt justification;
        const char *name;
    };
    for (const Case c : {Case{KEL_LABEL_JUSTIFY_LEFT, "left"}, Case{KEL_LABEL_JUSTIFY_CENTER, "centre"},
                         Case{KEL_LABEL_JUSTIFY_RIGHT, "right"}}) {
        SCOPED_TRACE(c.name);
        KelLabel label;
        KelLabelConstruct(&label, 0, 80, 100, 20, alloc_);  // the bottom fifth
        KelLabelSetJustification(&label, c.justification);
        KelText text;
        ASSERT_NE(KelTextConstruct(&text, "Ab", &font, white, alloc_), nullptr);
        KelTextSetOpacity(&text, 255);
        ASSERT_TRUE(KelLabelAddText(&label, &text));
        ASSERT_TRUE(KelWindowSetLabels(&w_, &label, 1));
        ASSERT_EQ(KelWindowClearSync(&w_), KEL_WINDOW_RENDER_OK);
        const Ink ink = FindInk(Read());
        ASSERT_GT(ink.count, 0);
        // The box begins at 80 percent of 200, row 160, and is 40 rows high; the ink must
        // therefore be more than half as high as the box.
        EXPECT_GE(ink.minY, 158);  // inside the box (a pixel of jitter)
        EXPECT_LE(ink.maxY, 199);
        EXPECT_GT(ink.maxY - ink.minY, 20);  // the text fills the box height
        if (c.justification == KEL_LABEL_JUSTIFY_LEFT) {
            EXPECT_LE(ink.minX, 10);
        } else if (c.justification == KEL_LABEL_JUSTIFY_RIGHT) {
            EXPECT_GE(ink.maxX, 385);
        } else {
            // The middle of the ink is compared with the middle of the 400 pixel window. The slack
            // allows for the different space at the sides of the two letters.
            EXPECT_NEAR((ink.minX + ink.maxX) / 2.0, 200.0, 4.0);
        }
        KelTextDestruct(&text);
        KelLabelDestruct(&label);
    }
    KelFontDestruct(&font);
}

TEST_F(OpenGlRendererTest, LabelBoxIsBlendedAtItsOpacity) {
    Make(400, 200);
    KelFont font;
    ASSERT_NE(KelFontConstruct(&font, nullptr, 0, alloc_), nullptr);
    const KelUint8 white[3] = {255, 255, 255};
    const KelUint8 box[3] = {200, 100, 40};
    KelLabel label;
    // In percent of 400 x 200 the box covers columns 40 to 239 and rows 20 to 79, the limits used
    // in the loop below.
    KelLabelConstruct(&label, 10, 10, 50, 30, alloc_);
    KelLabelSetBackgroundColor(&label, box);
    KelLabelSetBackgroundOpacity(&label, 64);
    KelText text;
    ASSERT_NE(KelTextConstruct(&text, "a b", &font, white, alloc_), nullptr);
    KelTextSetOpacity(&text, 255);
    ASSERT_TRUE(KelLabelAddText(&label, &text));
    ASSERT_TRUE(KelWindowAddLabel(&w_, &label));
    // A label without text draws neither box nor text.
    KelLabel empty;
    // This box would begin at column 240 and row 120, clear of the first label, so any ink from
    // row 120 down could come only from it.
    KelLabelConstruct(&empty, 60, 60, 30, 30, alloc_);
    KelLabelSetBackgroundColor(&empty, box);
    KelLabelSetBackgroundOpacity(&empty, 255);
    ASSERT_TRUE(KelWindowAddLabel(&w_, &empty));
    ASSERT_EQ(KelWindowClearSync(&w_), KEL_WINDOW_RENDER_OK);
    const Pixels p = Read();
    // Over black, blending leaves the colour times opacity / 255: 200, 100 and 40 at opacity 64
    // become 50, 25 and 10 in whole numbers.
    const int r = 200 * 64 / 255;
    const int g = 100 * 64 / 255;
    const int b = 40 * 64 / 255;
    int boxed = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (p.Is(x, y, r, g, b, 1)) {
                ++boxed;
                EXPECT_TRUE(x >= 40 && x < 240 && y >= 20 && y < 80) << x << "," << y;
            }
        }
    }
    EXPECT_GT(boxed, 200);
    const KelUint8 blended[3] = {static_cast<KelUint8>(r), static_cast<KelUint8>(g), static_cast<KelUint8>(b)};
    // With the box colour ignored, what remains is the text, including its smoothed edges. It must
    // stay within the box, give or take a pixel.
    const Ink ink = FindInk(p, blended);
    EXPECT_GT(ink.count, 0);
    EXPECT_GE(ink.minX, 39);
    EXPECT_LE(ink.maxX, 240);
    EXPECT_TRUE(FindInk(p).maxY < 120);  // nothing of the empty label
    KelTextDestruct(&text);
    KelLabelDestruct(&label);
    KelLabelDestruct(&empty);
    KelFontDestruct(&font);
}

TEST_F(OpenGlRendererTest, ReplacedLabelImageIsDrawnFromANewTexture) {
    Make(200, 100);
    // Two pixels side by side, four bytes each, with the last byte of each at 255.
    const KelUint8 red[8] = {255, 0, 0, 255, 255, 0, 0, 255};
    const KelUint8 blue[8] = {0, 0, 255, 255, 0, 0, 255, 255};
    KelLabel label;
    KelLabelConstruct(&label, 0, 0, 100, 100, alloc_);
    ASSERT_TRUE(KelLabelSetBackgroundImage(&label, red, 2, 1, 0));
    label.imageAlignment = KEL_LABEL_ALIGN_CENTER;
    ASSERT_TRUE(KelWindowSetLabels(&w_, &label, 1));
    ASSERT_EQ(KelWindowClearSync(&w_), KEL_WINDOW_RENDER_OK);
    EXPECT_TRUE(Read().Is(100, 50, 255, 0, 0, 1));
    // The same label with another image: the window's copy starts without a texture.
    ASSERT_TRUE(KelLabelSetBackgroundImage(&label, blue, 2, 1, 0));
    ASSERT_TRUE(KelWindowSetLabels(&w_, &label, 1));
    ASSERT_EQ(KelWindowClearSync(&w_), KEL_WINDOW_RENDER_OK);
    const Pixels p = Read();
    EXPECT_TRUE(p.Is(100, 50, 0, 0, 255, 1));
    // 2:1 in a 200 x 100 box fills it; centred.
    EXPECT_TRUE(p.Is(2, 50, 0, 0, 255, 1));
    // With the labels gone the clear must leave plain black, so the blue seen before came from the
    // label and not from the background.
    KelWindowClearLabels(&w_);
    ASSERT_EQ(KelWindowClearSync(&w_), KEL_WINDOW_RENDER_OK);
    EXPECT_TRUE(Read().Black(100, 50));
    KelLabelDestruct(&label);
}

TEST_F(OpenGlRendererTest, GlFontsMeasureWithTheirGlyphs) {
    Make(64, 64);
    KelOpenGlContext context;
    ASSERT_NE(KelOpenGlContextConstruct(&context, w_.windowId, alloc_), nullptr);
    // The context is made current on the test's own thread, because the font's vertex buffers are
    // created in whichever context is current.
    ASSERT_TRUE(KelOpenGlContextMakeCurrent(&context));
    EXPECT_GE(KelOpenGlContextGetVersion(&context)->major, 2u);
    KelOpenGlFont font;
    ASSERT_NE(KelOpenGlFontConstruct(&font, &context, nullptr, alloc_), nullptr);
    EXPECT_FALSE(font.legacy);
    const KelOpenGlCharacter *a = KelOpenGlFontGetCharacter(&font, 'a');
    const KelOpenGlCharacter *b = KelOpenGlFontGetCharacter(&font, 'b');
    const KelOpenGlCharacter *space = KelOpenGlFontGetCharacter(&font, ' ');
    const KelOpenGlCharacter *missing = KelOpenGlFontGetCharacter(&font, 0x0500);
    ASSERT_TRUE(a && b && space && missing);
    EXPECT_NE(a->vertexBuffer, 0u);
    // A space has nothing to draw and so gets no buffer, but it still moves the text on by its
    // advance.
    EXPECT_EQ(space->vertexBuffer, 0u);
    EXPECT_GT(space->metrics->advance, 0.0f);
    EXPECT_EQ(missing->metrics, KelFontGetGlyphMetrics(&font.font, 0xFFFF));  // the default glyph
    KelTextRectangle r;
    KelTextRectangleConstruct(&r);
    const KelUint16 ab[] = {'a', 'b', 0};
    KelTextRectangleAddTextWide(&r, &font, ab);
    // The width runs from the left edge of the a to the right edge of the b, which starts one
    // advance later. With an advance of 0.5, an xMin of 0.05 and an xMax of 0.45 it would be 0.45
    // + 0.5 - 0.05 = 0.9. The origin instead moves by both full advances.
    EXPECT_NEAR(KelTextRectangleGetWidth(&r), b->metrics->xMax + a->metrics->advance - a->metrics->xMin, 1e-6);
    EXPECT_NEAR(KelTextRectangleGetOriginX(&r), a->metrics->advance + b->metrics->advance, 1e-6);
    const double before = KelTextRectangleGetOriginX(&r);
    KelTextRectangleAddWideChar(&r, &font, ' ');
    EXPECT_NEAR(KelTextRectangleGetOriginX(&r), before + space->metrics->advance, 1e-6);
    EXPECT_EQ(KelTextRectangleGetOriginY(&r), 0.0);
    // The font goes while its context is still current, since it has GL buffers to give back; then
    // the context is released and destructed, before TearDown takes the window.
    KelOpenGlFontDestruct(&font);
    KelOpenGlContextClearCurrent(&context);
    KelOpenGlContextDestruct(&context);
}

}  // namespace

namespace {

// The luma row 8 of the last picture handed to the drawing.
std::vector<KelUint8> gDrawnRow;

// Takes the place of the drawing function, so the test sees the picture exactly as the window
// would draw it, after any sharpening on the processor. The row is copied, as the image need not
// outlive the call.
KelInt32 KeepRow(KelWindow *, const KelYuv420Image *image, const KelRectangle *) {
    const KelUint8 *row = KelYuv420ImageGetStartPixelY(image) + 8 * KelYuv420ImageGetPitchY(image);
    gDrawnRow.assign(row, row + KelYuv420ImageGetWidth(image));
    return KEL_WINDOW_RENDER_OK;
}

// Needs no X server: the window is a detached one and KeepRow receives its pictures. One frame is
// rendered three times with different settings, so the window must not change the frame's own
// pixels.
TEST(WindowSharpening, ProcessorSharpensWhenTheRendererDoesNot) {
    ASSERT_TRUE(KelUiInitialize());
    KelAllocator *alloc = KelMallocAllocatorGetDefault();
    KelWindowSetRenderImageFunc_(&KeepRow);
    KelWindow w;
    ASSERT_NE(KelWindowConstructDetached_(&w, 64, 32, nullptr, nullptr, alloc), nullptr);
    ASSERT_TRUE(KelWindowSetDebugName(&w, "tile"));
    KelYuv420Image image;
    ASSERT_NE(KelYuv420ImageConstruct(&image, 64, 32, alloc, alloc), nullptr);
    for (KelUint32 y = 0; y < 32; ++y) {
        for (KelUint32 x = 0; x < 64; ++x) {  // a step from 60 to 180 at column 32
            KelYuv420ImageGetStartPixelY(&image)[y * KelYuv420ImageGetPitchY(&image) + x] = x < 32 ? 60 : 180;
        }
    }
    KelVideoFrame frame;
    ASSERT_NE(KelVideoFrameConstruct(&frame, &image, 1, 1, 0, 0, alloc), nullptr);
    keltest::LogCapture log("debug@KelUi");
    struct Case {
        KelInt32 level;
        bool graphics;
        bool sharpened;
    };
    // Level 0 sharpens nothing; level 4 sharpens on the processor unless the flag says the
    // renderer does it, in which case the row must arrive untouched.
    for (const Case c : {Case{0, false, false}, Case{4, false, true}, Case{4, true, false}}) {
        SCOPED_TRACE(std::to_string(c.level) + (c.graphics ? " graphics" : " processor"));
        KelWindowSetSharpenLevel(&w, c.level);
        w.graphicsSharpening.store(c.graphics);
        ASSERT_EQ(KelWindowRenderImageSync(&w, &frame), KEL_WINDOW_RENDER_OK);
        ASSERT_EQ(gDrawnRow.size(), 64u);
        EXPECT_EQ(gDrawnRow[8], 60);  // flat areas stay
        EXPECT_EQ(gDrawnRow[56], 180);
        // Columns 31 and 32 are the last of the dark side and the first of the bright side. A
        // change in either shows sharpening, while columns 8 and 56 lie too far from the step to
        // be affected.
        EXPECT_EQ(gDrawnRow[31] != 60 || gDrawnRow[32] != 180, c.sharpened);
    }
    // One line for each of the three renders, carrying the debug name set above.
    EXPECT_EQ(log.Find("Rendering to window (tile) ").size(), 3u);
    KelVideoFrameDestruct(&frame);
    KelYuv420ImageDestruct(&image);
    KelWindowDestruct(&w);
    // The function is set for the whole program and not for this window, so it is reset before
    // other tests render.
    KelWindowSetRenderImageFunc_(nullptr);
    KelUiUninitialize();
}

}  // namespace
