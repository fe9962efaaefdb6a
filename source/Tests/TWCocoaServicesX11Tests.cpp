// Drawing the user's attention on a private Xvfb with openbox: the window
// is marked as demanding attention, as xprop sees it.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "source/Tests/Support/TWOpenboxReady.h"
#include "source/linux/TWMacCocoaServices.h"

namespace {

std::string Xprop(WId window) {
    const std::string xprop = KelTestFindProgram("xprop");
    keltest::Peer peer;
    std::string out;
    if (xprop.empty() || !peer.Start(xprop, {"-id", std::to_string(window), "_NET_WM_STATE", "WM_HINTS"},
                                     keltest::PeerOptions::Piped(true))) {
        return out;
    }
    peer.CloseStdin();
    std::string line;
    while (peer.ReadLine(&line, std::chrono::seconds(5))) {
        out += line + "\n";
    }
    return out;
}

TEST(TWMacCocoaServicesX11, AlertTheUserMarksTheWindowAsDemandingAttention) {
    KEL_TEST_QT_NEEDS_X11();
    if (KelTestFindProgram("xprop").empty()) {
        GTEST_SKIP() << "xprop (x11-utils) is not installed";
    }
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(openbox.Running());
    // A window mapped before openbox manages windows is never shown.
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    QWidget window;
    window.setWindowTitle("Quor");
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
    // Another window takes the focus: attention is only asked of an inactive one.
    QWidget other;
    other.setWindowTitle("Other");
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(window.isActiveWindow());
    TWMacCocoaServices::AlertTheUser();
    std::string properties;
    const bool marked = QTest::qWaitFor(
        [&] {
            properties = Xprop(window.winId());
            return properties.find("DEMANDS_ATTENTION") != std::string::npos ||
                   properties.find("Urgency") != std::string::npos;
        },
        5000);
    EXPECT_TRUE(marked) << properties;
}

}  // namespace
