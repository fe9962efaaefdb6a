// A client without a user interface, for tests that need more than one
// client: the library keeps process-wide state, so each client runs in a
// process of its own, driven line by line.
//
//   talvo_headless_client <name> <first source id> [--camera <width>x<height> <label> <rrggbb>]
//
// name (at most 12 characters) sets the endpoint's instance, so clients
// sharing a machine identity stay distinct endpoints. The first source id
// (odd) is where the ids of its call's sources start: clients meeting at a
// test router that relays stream ids unchanged start theirs apart.
//
// The process's environment is its own: HOME and the XDG folders (settings,
// state, logs under HOME), DISPLAY (its video windows), PULSE_SERVER (its
// audio devices), SSL_CERT_FILE (the trusted bundle). Its log is in
// HOME/logs, filtered by TALVO_HEADLESS_LOG_FILTER (unset: the library's
// default). Loopback addresses count as media addresses. Its camera is a
// scripted capture device (320 x 240 YUYV) delivering a changing picture
// about 15 times a second; with --camera, one of the size given whose
// picture is the label (letters, digits, '-') drawn on a background of the
// colour given, with a bar moving below it.
//
// It prints "ready" once the library runs and "bye" when it has stopped.
//
// Input, one command a line (words separated by spaces):
//   <code>                      in-event without data
//   <code> <n>                  in-event with one 32-bit value
//   login <portal> <user> <password>
//                               the sign-in in-event (private 201000)
//   select <microphone|speaker> <name>
//                               chooses the device named name once the
//                               device lists hold it; answers
//                               "selected <kind> <name> <0|1>"
//   proxy none | proxy <address> [<web proxy host> <port> <user> <password>]
//         | proxy tls <address>
//                               forces the proxy server at address for the
//                               next calls (behind a web proxy with Basic
//                               credentials when one is given; reached over
//                               TLS with tls), or none; answers "proxy"
//   chat <text>                 group chat (in-event 2000) of text
//   chat to <uri> <text>        private chat (in-event 2001) of text to uri
//   mute <microphone|speaker|camera> <0|1>
//                               the user's mute of the microphone (in-event
//                               500), the speaker (501) or the camera's
//                               privacy (502), with its one-byte record
//   secure <0|1>                the account's calls secured (signalling over
//                               TLS to the router, SRTP media) or not, as
//                               the portal's sign-in answer sets it; answers
//                               "secure <0|1>"
//   participant                 waits until the manager connection holds
//                               its participant id; "participant <id>"
//   endpoint                    "endpoint <id>" (request 100200)
//   state                       "state <n>", the logic's state (0: idle)
//   stats                       the participants' statistics (request
//                               101611 from index 0 on), one line each:
//                               "stats <index> <uri> <video kbit/s>
//                               <audio kbit/s> <received fps> <decoded fps>
//                               <displayed fps> <width> <height>", then
//                               "stats end"
//   watch                       answers "watching"; the first picture drawn
//                               after it into a tile of the call window that
//                               shows a participant's source prints "shown
//                               <width> <height>" (the picture's size)
//   camera <uri> <command>      far-end camera control (in-event 1400) of
//                               the camera of uri (0 pan right, 1 pan left,
//                               2 tilt up, 3 tilt down, 4 zoom in, 5 zoom out)
//   details <index>             the details of the participant at index
//                               (request 101614): "details <index> <uri>
//                               [<name>] <first id> <second id> <kind>
//                               <role>" (ids "-" when empty), or "details
//                               <index>" when there is none
//   bandwidth <bit/s>           the send bandwidth of a room system applied
//                               in the call (all ones: the last one given);
//                               answers "bandwidth <video rate> <camera
//                               rate>": the video send rate the capturer
//                               holds afterwards and the most its camera's
//                               encoder is given (0 without a camera)
//   mark                        a new period of the library's allocator
//                               begins (before a call); answers "marked"
//   check                       back in idle, releases the framework block
//                               the library keeps for the next call, then
//                               tells what is left of a call: "check transports
//                               <names, sorted, comma-separated> own <1 when
//                               "UDP" and "TCP" are the framework's own>
//                               workers <conference workers held or
//                               running> loops <the call's transports built
//                               or their loops running> held <blocks>
//                               <bytes> (allocated since the mark, still
//                               live) errors <blocks given back wrongly>"
// Unknown or malformed lines answer "error <line>". At the end of the input
// the library is stopped and uninitialised and the program exits 0 (1, after
// "leaked <blocks>", when the library's allocator still holds blocks).
//
// Output, one line per out-event, flushed at once:
//   <code>                      no data
//   <code> <n>                  a 32-bit value
//   100 <type> <text>           a user message
//   <1500..1504> <0|1>          a mute's state (the record's first byte)
//   <2600|2601> <uri> [<name>] <text>
//                               a group or private chat: the sender's URI
//                               and display name (empty when not known),
//                               then the message
//   2101 <uri> <command>        a camera command for the local camera
//   <code> +<length>            other data, by its length
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestGlDriver.h"
#include "Kel/Testing/KelTestNameCamera.h"
#include "Kel/Testing/KelTestPacedCamera.h"
#include "Products/Client/ClientLib/Api/Tests/Headless/TalvoHeadlessCallCheck.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTestSupport.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicConference.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Media/AppInCallSettings.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"

namespace {

// How long a command waits for the library's state it needs.
constexpr auto kWaitLimit = std::chrono::seconds(120);
// A source code of the logic's queue no handler takes: the hook runs it.
constexpr KelUint32 kCallCode = 99999;

std::mutex outputMutex;

// Every block the library allocates, by period (see "mark" and "check"):
// what a call left behind shows apart from what the library kept from
// before it.
KelTestAllocator libraryAllocator;

void Print(const std::string &line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void OutEvent(uint32_t code, const void *data, uint32_t length, void *) {
    std::string line = std::to_string(code);
    if (code == TALVO_CLIENT_OUT_EVENT_USER_MESSAGE && length == sizeof(TalvoClientOutEventUserMessage_)) {
        TalvoClientOutEventUserMessage_ m;
        memcpy(&m, data, sizeof m);
        line += " " + std::to_string(m.messageType) + " " + std::string(m.text, strnlen(m.text, sizeof m.text));
    } else if (code >= TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN && code <= TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO &&
               length == 8) {
        line += " " + std::to_string(static_cast<const uint8_t *>(data)[0]);
    } else if ((code == TALVO_CLIENT_OUT_EVENT_GROUP_CHAT || code == TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT) &&
               length == sizeof(TalvoClientOutEventChat_)) {
        TalvoClientOutEventChat_ m;
        memcpy(&m, data, sizeof m);
        line += " " + std::string(m.senderUri, strnlen(m.senderUri, sizeof m.senderUri)) + " [" +
                std::string(m.senderName, strnlen(m.senderName, sizeof m.senderName)) + "] " +
                std::string(m.text, strnlen(m.text, sizeof m.text));
    } else if (code == TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA && length == sizeof(TalvoClientOutEventControlCamera_)) {
        TalvoClientOutEventControlCamera_ m;
        memcpy(&m, data, sizeof m);
        line += " " + std::string(m.uri, strnlen(m.uri, sizeof m.uri)) + " " + std::to_string(m.command);
    } else if (length == 4) {
        uint32_t v;
        memcpy(&v, data, sizeof v);
        line += " " + std::to_string(v);
    } else if (length != 0) {
        line += " +" + std::to_string(length);
    }
    Print(line);
}

// The watch for a participant's first picture shown: the drawing of every
// window is the OpenGL renderer's, then, while armed, a picture drawn into
// one of the call window's source tiles disarms it and says "shown".
std::atomic<AppLogic_ *> watchedLogic{nullptr};
std::atomic<bool> watching{false};

KelInt32 WatchedDrawing(KelWindow *window, const KelYuv420Image *image, const KelRectangle *displayRect) {
    const KelInt32 result = KelOpenGlRendererRenderWindow_(window, image, displayRect);
    if (result != KEL_WINDOW_RENDER_OK || image == nullptr || KelYuv420ImageGetWidth(image) < 16 || !watching.load()) {
        return result;
    }
    AppLogic_ *logic = watchedLogic.load();
    AppFramework_ *framework = logic != nullptr ? AppFrameworkOf(logic) : nullptr;
    if (framework == nullptr) {
        return result;
    }
    // A window being drawn is a live one: the block holding it stays while it draws.
    const KelAppRendererView &view = framework->renderer.view;
    if (window >= view.tiles && window < view.tiles + kelAppLayoutTiles &&
        static_cast<KelUint32>(window - view.tiles) < view.sourceWindowCount.load() && watching.exchange(false)) {
        Print("shown " + std::to_string(KelYuv420ImageGetWidth(image)) + " " +
              std::to_string(KelYuv420ImageGetHeight(image)));
    }
    return result;
}

// Runs a function on the logic's event thread (whose fields and device
// choices are that thread's) and waits for it.
class EventThreadCall {
  public:
    explicit EventThreadCall(AppLogic_ *logic) : logic_(logic) {
        logic_->eventHookData = this;
        logic_->eventHook = Hook;
    }
    ~EventThreadCall() {
        logic_->eventHook = nullptr;
        logic_->eventHookData = nullptr;
    }
    bool Run(const std::function<void(AppLogic_ *)> &f) {
        std::unique_lock<std::mutex> lock(mutex_);
        call_ = f;
        done_ = false;
        lock.unlock();
        if (!OnEvent(EVENT_SOURCE_GUI, kCallCode, nullptr, 0, logic_)) {
            return false;
        }
        lock.lock();
        return changed_.wait_for(lock, kWaitLimit, [this] { return done_; });
    }

  private:
    static void Hook(AppLogic_ *logic, const AppLogicEvent_ *event, void *data) {
        auto *self = static_cast<EventThreadCall *>(data);
        if (event->source != EVENT_SOURCE_GUI || event->code != kCallCode) {
            return;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->call_) {
            self->call_(logic);
        }
        self->done_ = true;
        self->changed_.notify_all();
    }

    AppLogic_ *logic_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void(AppLogic_ *)> call_;
    bool done_ = false;
};

// Polls cond until it holds or the limit passes.
bool WaitUntil(const std::function<bool()> &cond) {
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}


std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

bool ParseU32(const std::string &text, uint32_t *value) {
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

bool SignIn(const std::vector<std::string> &w) {
    TalvoClientPrivateSoapInEventLogin_ in;
    memset(&in, 0, sizeof in);
    in.requestType = TALVO_CLIENT_PRIVATE_SOAP_LOGIN;
    in.requestId = 1;
    snprintf(in.portalAddress, sizeof in.portalAddress, "%s", w[1].c_str());
    snprintf(in.userName, sizeof in.userName, "%s", w[2].c_str());
    snprintf(in.password, sizeof in.password, "%s", w[3].c_str());
    return TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &in, sizeof in);
}

bool Select(EventThreadCall *calls, const std::string &kind, const std::string &name) {
    const KelUint32 type = kind == "microphone" ? TALVO_CLIENT_DEVICE_TYPE_MICROPHONE : TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
    // Indexes past the list's end mean "not listed".
    constexpr KelUint32 kListed = 30;
    bool selected = WaitUntil([&] { return DeviceSelectionManagerGetDeviceIndexByName(type, name.c_str()) < kListed; });
    if (selected) {
        selected = calls->Run([&](AppLogic_ *) {
            selected = DeviceSelectionManagerSetSelectedDevice(
                type, DeviceSelectionManagerGetDeviceIndexByName(type, name.c_str()), false);
        }) && selected;
    }
    Print("selected " + kind + " " + name + " " + (selected ? "1" : "0"));
    return true;
}

// The user's forced proxy server (and the web proxy in front of it).
bool Proxy(EventThreadCall *calls, const std::vector<std::string> &w) {
    const bool none = w.size() == 2 && w[1] == "none";
    const bool web = w.size() == 6;
    const bool tls = w.size() == 3 && w[1] == "tls";
    if (!none && w.size() != 2 && !web && !tls) {
        return false;
    }
    const bool done = calls->Run([&](AppLogic_ *) {
        AppConfigurationClearTalvoProxies(&appConfig);
        if (!none) {
            AppConfigurationAddTalvoProxy(&appConfig, w[tls ? 2 : 1].c_str());
        }
        // Without the portal's feature list the stored switch decides.
        if (tls) {
            AppConfigurationEnableTalvoProxyTls(&appConfig);
        } else {
            AppConfigurationDisableTalvoProxyTls(&appConfig);
        }
        // 1: the proxy server forced; 0x20 | 0x800: through the web proxy, with credentials.
        AppConfigurationSetProxySettings(&appConfig, none ? 0u : web ? (1u | 0x20u | 0x800u) : 1u);
        AppConfigurationSetWebProxyAddress(&appConfig, web ? w[2].c_str() : "");
        AppConfigurationSetWebProxyPort(&appConfig, web ? w[3].c_str() : "");
        AppConfigurationSetWebProxyUsername(&appConfig, web ? w[4].c_str() : "");
        AppConfigurationSetWebProxyPassword(&appConfig, web ? w[5].c_str() : "");
    });
    if (done) {
        Print("proxy");
    }
    return done;
}

// The text of a line after its first n words and the blanks that follow them.
std::string After(const std::string &line, size_t n) {
    size_t at = 0;
    for (size_t k = 0; k < n; ++k) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string::npos ? at : line.find(' ', at);
        if (at == std::string::npos) {
            return "";
        }
    }
    at = line.find_first_not_of(' ', at);
    return at == std::string::npos ? "" : line.substr(at);
}

// Group chat ("chat <text>") or private chat ("chat to <uri> <text>").
bool Chat(const std::vector<std::string> &w, const std::string &line) {
    if (w.size() >= 4 && w[1] == "to") {
        TalvoClientInEventPrivateChat_ in{};
        snprintf(in.uri, sizeof in.uri, "%s", w[2].c_str());
        snprintf(in.text, sizeof in.text, "%s", After(line, 3).c_str());
        return TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PRIVATE_CHAT, &in, sizeof in);
    }
    TalvoClientInEventGroupChat_ in{};
    snprintf(in.text, sizeof in.text, "%s", After(line, 1).c_str());
    return in.text[0] != '\0' && TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_GROUP_CHAT, &in, sizeof in);
}

// The user's mutes, each with the one-byte record the user interface sends.
bool Mute(const std::string &device, bool on) {
    const uint32_t code = device == "microphone" ? uint32_t{TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN}
                          : device == "speaker"  ? uint32_t{TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT}
                          : device == "camera"   ? uint32_t{TALVO_CLIENT_IN_EVENT_MUTE_VIDEO}
                                                 : uint32_t{0};
    const TalvoClientInEventMute_ in{on};
    return code != 0 && TalvoClientSendEvent(code, &in, sizeof in);
}

bool Secure(EventThreadCall *calls, bool on) {
    if (!calls->Run([on](AppLogic_ *) { AppConfigurationSetEmcpSecured(&appConfig, on ? 1 : 0); })) {
        return false;
    }
    Print(std::string("secure ") + (on ? "1" : "0"));
    return true;
}

bool Participant(AppLogic_ *logic) {
    std::string id;
    const bool held = WaitUntil([&] {
        auto *emcp = static_cast<AppEmcpClient_ *>(logic->emcpClient);
        KelString text;
        if (emcp == nullptr || AppEmcpClientGetParticipantId(emcp, &text) == nullptr) {
            return false;
        }
        id.assign(KelStringGetCStr(&text), text.length);
        KelStringDestruct(&text);
        return true;
    });
    Print(held ? "participant " + id : "participant");
    return true;
}

void Statistics() {
    for (uint32_t index = 0;; ++index) {
        TalvoClientRequestParticipantStatisticsAt_ s{};
        s.index = index;
        if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &s, sizeof s) != 0 ||
            !s.found) {
            break;
        }
        const TalvoClientParticipantStatistics_ &p = s.statistics;
        const std::string uri(p.uri, strnlen(p.uri, sizeof p.uri));
        Print("stats " + std::to_string(index) + " " + (uri.empty() ? "-" : uri) + " " +
              std::to_string(p.videoKbpsReceived) + " " + std::to_string(p.audioKbpsReceived) + " " +
              std::to_string(p.receivedFrameRate) + " " + std::to_string(p.decodedFrameRate) + " " +
              std::to_string(p.displayedFrameRate) + " " +
              std::to_string(p.videoResolution.right - p.videoResolution.left) + " " +
              std::to_string(p.videoResolution.bottom - p.videoResolution.top));
    }
    Print("stats end");
}

// Far-end camera control of uri's camera.
bool CameraControl(const std::string &uri, const std::string &command) {
    TalvoClientInEventControlCamera_ in{};
    snprintf(in.uri, sizeof in.uri, "%s", uri.c_str());
    return ParseU32(command, &in.command) && TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_CONTROL_CAMERA, &in, sizeof in);
}

void Details(uint32_t index) {
    TalvoClientRequestParticipantDetailsAt_ d{};
    d.index = index;
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &d, sizeof d) != 0 || d.uri[0] == '\0') {
        Print("details " + std::to_string(index));
        return;
    }
    const auto text = [](const char *field, size_t size) {
        const std::string t(field, strnlen(field, size));
        return t.empty() ? std::string("-") : t;
    };
    Print("details " + std::to_string(index) + " " + text(d.uri, sizeof d.uri) + " [" +
          std::string(d.name, strnlen(d.name, sizeof d.name)) + "] " +
          text(d.meetingControlId, sizeof d.meetingControlId) + " " + text(d.secondId, sizeof d.secondId) + " " +
          std::to_string(d.kind) + " " + std::to_string(d.role));
}

// The send bandwidth as a room system's user interface sets it, on the
// event thread: the logic takes it only in room-system mode, which this
// client is put in for the call and back after.
bool SendBandwidth(EventThreadCall *calls, const std::string &value) {
    uint32_t bitsPerSecond = 0;
    if (!ParseU32(value, &bitsPerSecond)) {
        return false;
    }
    KelUint32 rate = 0, sourceRate = 0;
    bool inCall = false;
    const bool done = calls->Run([&](AppLogic_ *logic) {
        AppFramework_ *block = AppFrameworkOf(logic);
        if (block == nullptr || logic->state.load() != APP_STATE_JOINED) {
            return;
        }
        static AppInCallSettings_ settings;
        if (settings.logic != logic) {
            AppInCallSettingsInit(&settings, logic, nullptr, nullptr, nullptr);
        }
        const KelBool roomSystem = logic->roomSystem;
        logic->roomSystem = true;
        SetMaxSendBandwidth(&settings, bitsPerSecond);
        logic->roomSystem = roomSystem;
        {
            KelMutexLocker lock(&block->capturer.lock);
            rate = block->capturer.maxVideoSendBitRate;
            const KelVideoCapturerInfo *camera = block->capturer.cameraInfo;
            sourceRate = camera != nullptr && camera->hasLocalSource ? KelLocalSourceGetMaxBitRate(&camera->localSource) : 0;
        }
        inCall = true;
    });
    if (!done || !inCall) {
        return false;
    }
    Print("bandwidth " + std::to_string(rate) + " " + std::to_string(sourceRate));
    return true;
}

// What is left of the call: transports, workers, loops, the library's blocks.
bool Check(EventThreadCall *calls) {
    size_t workers = 0;
    bool transportsBuilt = false;
    if (!calls->Run([&](AppLogic_ *logic) {
            workers = headless::HeldWorkers(logic);
            transportsBuilt = headless::CallTransportsBuilt(logic);
            // Back in idle, the framework block the library keeps for the
            // next call goes (as when told to release it after a call):
            // what the call allocated and is still held is then counted.
            if (logic->state.load() == APP_STATE_IDLE && workers == 0 && logic->startFwThread == nullptr) {
                DestroyKelAppObj(logic);
            }
        })) {
        return false;
    }
    const std::vector<std::string> threads = headless::ThreadNames();
    workers += headless::CountThreads(threads, {"AppLogicJoinThr", "AppLogicLeaveTh", "AppLogicCleanup"});
    const size_t loops =
        (transportsBuilt ? 1 : 0) + headless::CountThreads(threads, {"Media Socket/Ti", "Sig Socket/Tim"});
    bool own = false;
    std::string names;
    for (const std::string &name : headless::RegisteredTransports(&own)) {
        names += (names.empty() ? "" : ",") + name;
    }
    const KelTestAllocator::Held held = libraryAllocator.HeldSinceMark();
    Print("check transports " + (names.empty() ? std::string("-") : names) + " own " + (own ? "1" : "0") +
          " workers " + std::to_string(workers) + " loops " + std::to_string(loops) + " held " +
          std::to_string(held.blocks) + " " + std::to_string(held.bytes) + " errors " +
          std::to_string(libraryAllocator.Errors().size()));
    return true;
}

// One input line; false when it is not understood.
bool Command(EventThreadCall *calls, AppLogic_ *logic, const std::string &line) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) {
        return true;
    }
    uint32_t code = 0;
    if (ParseU32(w[0], &code)) {
        uint32_t value = 0;
        if (w.size() == 1) {
            return TalvoClientSendEvent(code, nullptr, 0);
        }
        return w.size() == 2 && ParseU32(w[1], &value) && TalvoClientSendEvent(code, &value, sizeof value);
    }
    if (w[0] == "login" && w.size() == 4) {
        return SignIn(w);
    }
    if (w[0] == "select" && w.size() == 3 && (w[1] == "microphone" || w[1] == "speaker")) {
        return Select(calls, w[1], w[2]);
    }
    if (w[0] == "proxy") {
        return Proxy(calls, w);
    }
    if (w[0] == "chat" && w.size() >= 2) {
        return Chat(w, line);
    }
    if (w[0] == "mute" && w.size() == 3 && (w[2] == "0" || w[2] == "1")) {
        return Mute(w[1], w[2] == "1");
    }
    if (w[0] == "secure" && w.size() == 2 && (w[1] == "0" || w[1] == "1")) {
        return Secure(calls, w[1] == "1");
    }
    if (w[0] == "participant" && w.size() == 1) {
        return Participant(logic);
    }
    if (w[0] == "endpoint" && w.size() == 1) {
        char id[129] = {};
        if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_EID, id, sizeof id) != 0) {
            return false;
        }
        Print(std::string("endpoint ") + id);
        return true;
    }
    if (w[0] == "state" && w.size() == 1) {
        Print("state " + std::to_string(logic->state.load()));
        return true;
    }
    if (w[0] == "watch" && w.size() == 1) {
        watchedLogic = logic;
        KelWindowSetRenderImageFunc_(&WatchedDrawing);
        watching = true;
        Print("watching");
        return true;
    }
    if (w[0] == "stats" && w.size() == 1) {
        Statistics();
        return true;
    }
    if (w[0] == "camera" && w.size() == 3) {
        return CameraControl(w[1], w[2]);
    }
    uint32_t index = 0;
    if (w[0] == "details" && w.size() == 2 && ParseU32(w[1], &index)) {
        Details(index);
        return true;
    }
    if (w[0] == "bandwidth" && w.size() == 2) {
        return SendBandwidth(calls, w[1]);
    }
    if (w[0] == "mark" && w.size() == 1) {
        libraryAllocator.Mark();
        Print("marked");
        return true;
    }
    if (w[0] == "check" && w.size() == 1) {
        return Check(calls);
    }
    return false;
}

// The library's home below HOME: settings in memory, secrets in files (no
// session bus), no proxy from the environment, logs in HOME/logs.
std::string PrepareHome() {
    const char *home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        return "";
    }
    return apptest::PrepareLibraryHome(home);
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t firstSourceId = 0;
    unsigned width = 320, height = 240, rgb = 0;
    const bool named = argc == 7 && strcmp(argv[3], "--camera") == 0 &&
                       sscanf(argv[4], "%ux%u", &width, &height) == 2 && width >= 16 && height >= 16 &&
                       width <= 1920 && height <= 1080 && width % 2 == 0 && sscanf(argv[6], "%6x", &rgb) == 1;
    if ((argc != 3 && !named) || !TalvoClientSetEndpointInstanceId(argv[1]) || !ParseU32(argv[2], &firstSourceId) ||
        firstSourceId % 2 == 0) {
        fprintf(stderr,
                "usage: %s <name of at most 12 characters> <odd first source id> "
                "[--camera <width>x<height> <label> <rrggbb>]\n",
                argv[0]);
        return 2;
    }
    keltest::PacedCamera::Painter painter;
    if (named) {
        const std::string label = argv[5];
        const keltest::NameCameraColour colour{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                               static_cast<uint8_t>(rgb)};
        painter = [label, colour](uint8_t *data, uint32_t stride, uint32_t w, uint32_t h, int frame) {
            keltest::NameCameraPaint(data, stride, w, h, frame, label, colour);
        };
    }
    KelLocalParticipantSetFirstSourceId_(firstSourceId);
    const std::string logFolder = PrepareHome();
    if (logFolder.empty()) {
        fprintf(stderr, "no log folder below HOME\n");
        return 2;
    }
    if (const char *display = getenv("DISPLAY")) {
        keltest::KeepGlDriverLoaded(display);
    }
    AppLogicAllowLoopbackAddresses_(true);
    int status = 0;
    {
        keltest::PacedCamera camera("Headless camera", "headless:0", width, height, painter);
        TalvoClientPrivateSetAllocator_(libraryAllocator.Get());
        const TalvoClientLogParameters log{getenv("TALVO_HEADLESS_LOG_FILTER"), 0, logFolder.c_str(), "Headless_"};
        if (!TalvoClientStart(OutEvent, nullptr, &log, nullptr, nullptr, nullptr, nullptr, false)) {
            Print("start failed");
            status = 1;
        } else {
            // The participants' received rates are kept from now on.
            TalvoClientSendRequest(TALVO_CLIENT_REQUEST_STATISTICS_ENABLE, nullptr, 0);
            AppLogic_ *logic = TalvoClientPrivateGetLogic_();
            {
                EventThreadCall calls(logic);
                Print("ready");
                std::string line;
                while (std::getline(std::cin, line)) {
                    if (!Command(&calls, logic, line)) {
                        Print("error " + line);
                    }
                }
            }
            watching = false;
            KelWindowSetRenderImageFunc_(&KelOpenGlRendererRenderWindow_);
            TalvoClientStop();
        }
        TalvoClientUninitialize();
        TalvoClientPrivateSetAllocator_(nullptr);
    }
    // Whatever the library allocated it gave back by now.
    if (const size_t live = libraryAllocator.BlocksLive(), errors = libraryAllocator.Errors().size();
        live != 0 || errors != 0) {
        Print("leaked " + std::to_string(live) + " errors " + std::to_string(errors));
        status = 1;
    }
    AppLogicAllowLoopbackAddresses_(false);
    Print("bye");
    return status;
}
