// The main of every UI test program: one QApplication for the whole program,
// on the offscreen platform, or (programs built with KEL_TEST_QT_XCB) on xcb
// against a private Xvfb. Before the application exists the program gets a
// HOME and XDG folders of its own and a private session bus, so nothing a test
// does reaches the developer's desktop. The Fusion style, the bundled fonts
// and 96 DPI make pictures the same on every machine. "--update-goldens"
// rewrites the golden pictures instead of comparing with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include <cstring>
#include <memory>

#include "Kel/Testing/KelTestQt.h"
#include "Kel/Testing/KelTestSkipCode.h"
#include "Kel/Testing/KelTestXvfb.h"

// Qt keeps a few objects of its platform set-up alive to the end (the
// offscreen platform's screen and cursor, WebEngine's shared context on that
// screen); leaks whose allocation passes through these set-up calls are
// Qt's. The full stacks LeakSanitizer needs to see those calls come from the
// slow unwinder (Qt is built without frame pointers).
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char *__lsan_default_suppressions() {
    // And Mesa's GLX driver loader keeps a path realpath resolved for good;
    // the web engine's browser threads keep theirs (and fontconfig's) when
    // the program ends without shutting the engine down. Qt's PulseAudio
    // sound effect now and then leaves its 24-byte stream reference behind
    // when it lets go of the stream from the server's callback.
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libQt5Multimedia.so\n"
           "leak:QtWebEngineCore::initialize\n"
           "leak:libQt5WebEngineCore.so\n"
           "leak:libfontconfig.so\n"
           "leak:realpath\n";
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--update-goldens") == 0) {
            keltest::QtGoldenUpdate() = true;
        }
    }
    keltest::QtHome home;
    keltest::DbusBus sessionBus(keltest::DbusBus::Session);
    sessionBus.Use();
#ifdef KEL_TEST_QT_XCB
    keltest::Xvfb xvfb;
    if (xvfb.Display().empty()) {
        // Without an X server every test of the program is skipped (not failed).
        keltest::QtNoDisplay() = true;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        xvfb.Use();
        keltest::QtXvfb() = &xvfb;
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // One logical pixel per device pixel at 96 DPI, whatever the screen says.
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_FONT_DPI", "96");
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication app(argc, argv);
    keltest::QtLoadBundledFonts();
    const int result = RUN_ALL_TESTS();
#ifdef KEL_TEST_QT_XCB
    keltest::QtXvfb() = nullptr;
#endif
    return KelTestResultOrSkipCode(result);
}
