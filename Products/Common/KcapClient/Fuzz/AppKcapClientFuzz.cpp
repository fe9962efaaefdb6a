// libFuzzer target: the KCAP client's receive path. Each input is fed to a
// running client as received text; every transaction it raises is read
// through all of its kind's readers and then answered (requests) or closed,
// so the responders' encode and send path runs too. A marker extension after
// each input waits until the KCAP thread has handled it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "Kel/Os/KelTimer.h"
#include "Kel/Testing/KelFuzzXmlRoundTrip.h"
#include "Products/Common/KcapClient/AppKcapTransaction.h"

namespace {

// State shared between the fuzzing thread and the client's event callback, which receives it as
// its user pointer. The mutex guards markerSeen, and cv signals its change.
struct FuzzKcap {
    std::mutex mutex;
    std::condition_variable cv;
    bool markerSeen = false;
    KelTimerManager timers;
    AppKcapClient_ *client = nullptr;
};

constexpr char kFuzzMarker[] =
    "<KCAP20:Root xmlns:KCAP20=\"http://talvo.example.net/ns/KCAP20.xsd\"><Extension><FuzzMarker/></Extension>"
    "</KCAP20:Root>";

// Calls the readers of each kind on whatever transaction arrives, so most calls meet a transaction
// of another kind and exercise the mismatch path too. It must run before the transaction is
// answered or closed.
void ReadEverything(AppKcapTransaction_ *t) {
    // Volatile makes each update a real store, so the results of the readers count as used.
    volatile KelSizeT sink = 0;
    const auto add = [&](const void *p) { sink = sink + (p != nullptr ? 1 : 0); };
    add(AppKcapBindUserTransactionGetUsername(t));
    add(AppKcapBindUserTransactionGetChallenge(t));
    add(AppKcapBindUserTransactionGetDisplayName(t));
    add(AppKcapBindUserTransactionGetLanguage(t));
    // Tries 4 sources with 6 media types, 24 lookups for each transaction, whether or not the
    // request carried such a limit.
    for (KelUint32 s = 0; s < 4; ++s) {
        for (KelUint32 m = 0; m < 6; ++m) {
            add(AppKcapBindUserTransactionGetBitrateLimit(t, static_cast<AppKcapMediaSourceType_>(s),
                                                          static_cast<AppKcapMediaType_>(m)));
        }
    }
    AppKcapDscpValues dscp;
    sink = sink + AppKcapBindUserTransactionGetDSCPValues(t, &dscp);
    sink = sink + AppKcapKeypressTransactionGetKeyExtension(t);
    add(AppKcapKeypressTransactionGetKeyCode(t));
    sink = sink + AppKcapEventNotifyTransactionIsConferenceInfoUpdateType(t) +
           AppKcapEventNotifyTransactionIsFeccEndPointUpdateType(t);
    add(AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeRecording(t));
    add(AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeWebcasting(t));
    add(AppKcapEventNotifyTransactionGetFeccEndpointList(t));
    const KelSizeT channels = AppKcapMediaControlTransactionGetChannelListCount(t);
    sink = sink + AppKcapMediaControlTransactionGetCommand(t);
    // The bound is inclusive on purpose of coverage: with 2 channels the indexes are 0, 1 and 2,
    // the last one past the end. With no channels, index 0 is still tried.
    for (KelSizeT i = 0; i <= channels; ++i) {
        sink = sink + AppKcapMediaControlTransactionGetChannelMediaType(t, i) +
               AppKcapMediaControlTransactionGetChannelMediaSourceType(t, i);
    }
    sink = sink + AppKcapLectureModeGetStage(t) + AppKcapLectureModeGetMuteAudio(t) + AppKcapLectureModeGetDismissed(t);
    add(AppKcapLectureModeGetPresenterParticipantId(t));
    add(AppKcapJoinToLegacyGetToken(t));
    add(AppKcapJoinToLegacyGetEndpointGuid(t));
    add(AppKcapRemoteControlTransactionGetSourceUri(t));
    sink = sink + AppKcapRemoteControlTransactionGetCameraControl(t);
    add(AppKcapRemoteControlTransactionGetCameraCommandId(t));
    add(AppKcapRemoteControlTransactionGetCameraCommandData(t));
    sink = sink + AppKcapTransactionGetResponse(t);
    add(AppKcapTransactionGetReason(t));
}

void OnFuzzEvent(AppKcapEventType_ type, AppKcapTransaction_ *t, void *u) {
    auto *f = static_cast<FuzzKcap *>(u);
    KelString text;
    KelStringConstructDefault(&text, KelFuzzHeap());
    // The marker test is made while the transaction is still open and kept in a local, because t
    // isn't touched again once it has been answered or closed.
    const bool marker = type == APPKCAP_EVENT_EXTENSION && AppKcapExtensionMessageTransactionGetMessage(t, &text) &&
                        std::strstr(KelStringGetCStr(&text), "<FuzzMarker") != nullptr;
    KelStringDestruct(&text);
    ReadEverything(t);
    bool answered = false;
    if (type == APPKCAP_EVENT_REQUEST_BINDUSER) {
        // A bind request has its own responder, since its answer also carries a challenge
        // response, here the fixed text 00ff.
        answered = AppKcapBindUserTransactionRespond(t, APPKCAP_RESPONSE_OK, "r", "00ff");
    } else if (type >= APPKCAP_EVENT_REQUEST_UNBINDUSER && type <= APPKCAP_EVENT_REQUEST_LECTUREMODE) {
        answered = AppKcapLectureModeTransactionRespond(t, APPKCAP_RESPONSE_INVALID_STATE, nullptr);
    }
    // Covers events that take no answer as well as responders that returned false, so each
    // transaction is either answered or closed.
    if (!answered) {
        AppKcapTransactionClose(t);
    }
    // Signalled last, so when the fuzzing thread wakes, the marker's own transaction has already
    // been read and finished with.
    if (marker) {
        std::lock_guard<std::mutex> lock(f->mutex);
        f->markerSeen = true;
        f->cv.notify_all();
    }
}

// Drops the outgoing text and reports success, so a response counts as sent.
KelBool OnFuzzSend(const char *, KelSizeT, void *, AppKcapTransaction_ *) { return true; }

// Builds one client on the first input and reuses it for the whole run, so client state carries
// over from one input to the next. The timer manager has to exist before the client is given its
// address. A setup failure traps at once, as no input could be tested without a running client.
FuzzKcap *Fuzzer() {
    static FuzzKcap *made = [] {
        auto *f = new FuzzKcap;
        if (!AppKcapClientInitialize() || KelTimerManagerConstruct(&f->timers, 16, 1, KelFuzzHeap()) == nullptr) {
            __builtin_trap();
        }
        f->client = AppKcapClientCreate("Fuzz", OnFuzzEvent, OnFuzzSend, f, &f->timers, KelFuzzHeap());
        if (f->client == nullptr || !AppKcapClientStart(f->client)) {
            __builtin_trap();
        }
        return f;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzKcap *f = Fuzzer();
    {
        // Cleared before anything is pushed. If it were cleared afterwards, the callback could set
        // it first and the wait below would never end. The inner scope also frees the mutex that
        // the callback needs.
        std::lock_guard<std::mutex> lock(f->mutex);
        f->markerSeen = false;
    }
    // A full queue refuses a push after three tries; the marker must get in.
    AppKcapClientReceivedMessage(f->client, reinterpret_cast<const char *>(data), size);
    // The size leaves out the array's closing null, so only the XML text is sent.
    while (!AppKcapClientReceivedMessage(f->client, kFuzzMarker, sizeof kFuzzMarker - 1)) {
    }
    std::unique_lock<std::mutex> lock(f->mutex);
    // The predicate is tested before sleeping, so a marker handled before this point isn't missed,
    // and spurious wake-ups go back to waiting.
    f->cv.wait(lock, [&] { return f->markerSeen; });
    return 0;
}
