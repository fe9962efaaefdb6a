// Every code of the library's header has its handler: each public and
// private in-event, request and private request is sent to a started library
// (on a private Xvfb, where the framework can be built) and none reaches the
// fallbacks of the event thread or the request table. The library's two
// debug windows open on their codes (Qt's offscreen platform) and close, and
// the screens the share lists offer are the X server's RandR monitors.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestGlDriver.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestQtWindows.h"
#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTestSupport.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

namespace {

using Recorder = apptest::OutEventRecorder;

// The codes of one enumeration of the library's header, in their order.
std::vector<std::pair<std::string, uint32_t>> HeaderCodes(const std::string &enumeration) {
    const std::string path =
        KelTestSourcePath(__FILE__).substr(0, KelTestSourcePath(__FILE__).rfind("/Tests/")) + "/TalvoClientCodes.h";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const size_t start = all.find("enum " + enumeration + " ");
    EXPECT_NE(start, std::string::npos) << enumeration << " in " << path;
    if (start == std::string::npos) {
        return {};
    }
    const std::string body = all.substr(start, all.find("};", start) - start);
    std::vector<std::pair<std::string, uint32_t>> codes;
    const std::regex entry(R"((TALVO_CLIENT_\w+)\s*=\s*(\d+))");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it) {
        codes.emplace_back((*it)[1].str(), static_cast<uint32_t>(std::stoul((*it)[2].str())));
    }
    return codes;
}

// The fallbacks: an event no handler took, a request no table holds.
constexpr const char *kFallbacks[] = {
    "is not handled yet",
    "Received unknown public in event!",
    "Received unknown private in event!",
    "Got an unhandled TalvoClientRequest!",
    "Received TALVO_CLIENT_REQUEST_PRIVATE that is unknown!",
};

std::vector<std::string> FallbackLines(const keltest::LogCapture &log) {
    std::vector<std::string> found;
    for (const keltest::LogText &t : log.Texts()) {
        for (const char *fallback : kFallbacks) {
            if (t.message.find(fallback) != std::string::npos) {
                found.push_back(t.message);
            }
        }
    }
    return found;
}

class CompletenessTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-complete", {"SSL_CERT_FILE", "DBUS_SESSION_BUS_ADDRESS",
                                                                  "http_proxy", "https_proxy", "HTTP_PROXY",
                                                                  "HTTPS_PROXY", "all_proxy", "no_proxy",
                                                                  "QT_QPA_PLATFORM"}));
        logFolder_ = apptest::PrepareLibraryHome(root_);
        ASSERT_FALSE(logFolder_.empty());
        log_ = TalvoClientLogParameters{"error@App", 0, logFolder_.c_str(), "Test_"};
        if (xvfb_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        xvfb_.Use();
        keltest::KeepGlDriverLoaded(xvfb_.Display());
        std::ofstream(root_ + "/anchors.pem") << "";
        setenv("SSL_CERT_FILE", (root_ + "/anchors.pem").c_str(), 1);
        ASSERT_TRUE(TalvoClientStart(Recorder::Callback, &recorder_, &log_, nullptr, nullptr, nullptr, nullptr, false));
        started_ = true;
        // No manager client runs: the manager's link is not what these tests ask about.
        TalvoClientPrivateGetLogic_()->emcpStartHook = [](AppLogic_ *, const AppEmcpClientStartData_ *,
                                                           void *) -> KelBool { return true; };
    }
    void TearDown() override {
        if (started_) {
            TalvoClientStop();
            TalvoClientUninitialize();
        }
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        LeavePrivateHome();
    }

    // Queues an in-event, then a decline whose end of processing (1100 with
    // 301, raised in every state) tells that the event thread has taken it.
    void SendAndFence(uint32_t code) {
        const size_t fences = Declines();
        ASSERT_TRUE(keltest::WaitFor([&] { return TalvoClientSendEvent(code, nullptr, 0); })) << code;
        ASSERT_TRUE(keltest::WaitFor([&] { return TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_DECLINE, nullptr, 0); }));
        ASSERT_TRUE(keltest::WaitFor([&] { return Declines() > fences; })) << code;
    }
    size_t Declines() {
        size_t n = 0;
        for (uint32_t v : recorder_.Values(TALVO_CLIENT_OUT_EVENT_END_PROCESSING)) {
            n += v == TALVO_CLIENT_IN_EVENT_DECLINE ? 1 : 0;
        }
        return n;
    }

    keltest::Xvfb xvfb_;
    std::string logFolder_;
    TalvoClientLogParameters log_{};
    Recorder recorder_;
    bool started_ = false;
};

TEST_F(CompletenessTest, NoCodeOfTheHeaderReachesAFallback) {
    // Requests first, before the framework's in-event builds a block: each is
    // given a zeroed buffer larger than any record (a record of another
    // length is refused by its own handler, which is what is asked here).
    std::vector<uint8_t> buffer(1 << 20, 0);
    // The walk reads the header itself: a code added there is walked too.
    EXPECT_GE(HeaderCodes("TalvoClientRequest_").size(), 70u);
    EXPECT_GE(HeaderCodes("TalvoClientPrivateRequest_").size(), 70u);
    EXPECT_GE(HeaderCodes("TalvoClientInEvent_").size(), 70u);
    EXPECT_GE(HeaderCodes("TalvoClientPrivateInEvent_").size(), 20u);
    for (const auto &[name, code] : HeaderCodes("TalvoClientRequest_")) {
        if (code == TALVO_CLIENT_REQUEST_PRIVATE) {
            continue;  // the tunnel: every private request below goes through it
        }
        SCOPED_TRACE(name);
        keltest::LogCapture log("info@App info@AppEvents");
        std::fill(buffer.begin(), buffer.end(), 0);
        const uint32_t result = TalvoClientSendRequest(code, buffer.data(), static_cast<uint32_t>(buffer.size()));
        EXPECT_NE(result, static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_UNKNOWN));
        EXPECT_EQ(FallbackLines(log), std::vector<std::string>{});
    }
    for (const auto &[name, code] : HeaderCodes("TalvoClientPrivateRequest_")) {
        SCOPED_TRACE(name);
        keltest::LogCapture log("info@App info@AppEvents");
        std::fill(buffer.begin(), buffer.end(), 0);
        TalvoClientRequestPrivate_ tunnel{code, buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
        const uint32_t result = TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel);
        EXPECT_NE(result, static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_UNKNOWN));
        EXPECT_EQ(FallbackLines(log), std::vector<std::string>{});
    }
    // In-events without data: each handler takes its code (a record that is
    // missing is refused by the handler itself).
    for (const char *enumeration : {"TalvoClientInEvent_", "TalvoClientPrivateInEvent_"}) {
        for (const auto &[name, code] : HeaderCodes(enumeration)) {
            SCOPED_TRACE(name);
            keltest::LogCapture log("info@App info@AppEvents");
            ASSERT_NO_FATAL_FAILURE(SendAndFence(code));
            EXPECT_EQ(FallbackLines(log), std::vector<std::string>{});
        }
    }
    // The fallbacks are live: a code no table holds reaches them.
    keltest::LogCapture log("info@App info@AppEvents");
    ASSERT_NO_FATAL_FAILURE(SendAndFence(1703));
    EXPECT_EQ(FallbackLines(log), std::vector<std::string>{"Received unknown public in event!"});
    EXPECT_EQ(TalvoClientSendRequest(100123, buffer.data(), 4), static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_UNKNOWN));
}

// Two monitors side by side on one frame buffer (as xrandr --setmonitor
// makes them, before the library starts: the X server tells no client of a
// monitor set that way): the share lists' screen data (request 102200) names
// both with their geometry, in RandR's order.
TEST_F(CompletenessTest, TheScreenDataListsEveryMonitorWithItsGeometry) {
    TalvoClientStop();
    ASSERT_EQ(xvfb_.Run("xrandr", {"--setmonitor", "Left", "960/254x1080/286+0+0", "screen"}), 0)
        << "xrandr missing: apt-get install x11-xserver-utils";
    ASSERT_EQ(xvfb_.Run("xrandr", {"--setmonitor", "Right", "960/254x1080/286+960+0", "none"}), 0);
    ASSERT_TRUE(TalvoClientStart(Recorder::Callback, &recorder_, &log_, nullptr, nullptr, nullptr, nullptr, false));
    auto record = std::make_unique<TalvoClientRequestGetWindowsAndDesktops_>();
    const auto desktops = [&] {
        memset(record.get(), 0, sizeof *record);
        return TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, record.get(), sizeof *record) ==
                       0
                   ? record->numDesktops
                   : 0u;
    };
    ASSERT_TRUE(keltest::WaitFor([&] { return desktops() == 2; })) << desktops();
    const struct {
        int x, width;
    } expected[] = {{0, 960}, {960, 960}};
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record->desktopBounds[i].x, expected[i].x);
        EXPECT_EQ(record->desktopBounds[i].y, 0);
        EXPECT_EQ(record->desktopBounds[i].width, expected[i].width);
        EXPECT_EQ(record->desktopBounds[i].height, 1080);
        // 960 pixels over 254 mm: 96 dots an inch.
        EXPECT_EQ(record->desktopDensities[i].horizontal, 96u);
        EXPECT_NE(record->desktopNames[i][0], '\0');
        ids.emplace_back(record->desktopIds[i]);
    }
    EXPECT_NE(ids[0], ids[1]);
}

// The log settings' in-event opens the logging window over the log file's
// categories; the audio debug request opens its window once the framework
// exists (before, there is nothing to show). Each closes, and a second ask
// opens a fresh one.
TEST_F(CompletenessTest, TheDebugWindowsOpenOnTheirCodesAndClose) {
    keltest::OffscreenApplication application;
    using App = keltest::OffscreenApplication;
    keltest::LogCapture log("info@App info@AppEvents");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, nullptr, 0));
        ASSERT_TRUE(App::PumpUntil([] { return App::Shown("Logging"); })) << ::testing::PrintToString(log.Texts());
        EXPECT_GT(App::TableRows("Logging"), 0) << "a row for each log category";
        ASSERT_TRUE(App::Close("Logging"));
    }

    TalvoClientRequestPrivate_ show{TALVO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, nullptr, 0, 0};
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &show, sizeof show), 0u);
    EXPECT_FALSE(App::Shown("Audio Debug")) << "no framework yet";
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
    ASSERT_TRUE(App::PumpUntil([] { return TalvoClientPrivateGetLogic_()->appObjectsReady.load(); }));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &show, sizeof show), 0u);
        ASSERT_TRUE(App::PumpUntil([] { return App::Shown("Audio Debug"); }));
        ASSERT_TRUE(App::Close("Audio Debug"));
    }
    // Left open, the window goes with the library.
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &show, sizeof show), 0u);
    ASSERT_TRUE(App::PumpUntil([] { return App::Shown("Audio Debug"); }));
    TalvoClientStop();
    TalvoClientUninitialize();
    started_ = false;
    EXPECT_TRUE(App::PumpUntil([] { return !App::Shown("Audio Debug") && !App::Shown("Logging"); }));
}

}  // namespace
