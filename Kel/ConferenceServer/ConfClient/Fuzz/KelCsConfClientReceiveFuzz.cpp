// libFuzzer target: the conference data client's receive path. The input is
// handed to one client as a router's "ConfData" notify and as a "ConfMsg"
// command from a participant, with every callback set; the store is read
// back after each input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"
#include "Kel/Testing/KelTestConfClientEngine.h"

namespace {

// Empty bodies are enough, since a non-null pointer takes the receive code past its null checks
// and into the calls. Members not assigned here stay null from cb{}, relayGenericData among them,
// which the two ids used below do not reach.
KelCsConfClientCallbacks FuzzCallbacks() {
    KelCsConfClientCallbacks cb{};
    cb.cameraListChanged = [](KelCsConfClient *, void *, KelBool, const KelVector_KelCsConfDataParserCameraType *) {};
    cb.cameraControlStart = [](KelCsConfClient *, void *, const char *, const KelString *, const KelUint *,
                               const KelUint *, const KelUint *, const KelUint *, KelUint) {};
    cb.cameraControlContinue = [](KelCsConfClient *, void *, const char *, const KelString *) {};
    cb.cameraControlStop = [](KelCsConfClient *, void *, const char *, const KelString *) {};
    cb.viscaCommand = [](KelCsConfClient *, void *, const char *, const KelString *, const KelDataBuffer *) {};
    cb.viscaResponse = [](KelCsConfClient *, void *, const char *, const KelString *, const KelDataBuffer *) {};
    cb.recorderListChanged = [](KelCsConfClient *, void *, KelBool,
                                const KelVector_KelCsConfDataParserRecorderType *) {};
    cb.textReceived = [](KelCsConfClient *, void *, const char *, const KelString *, KelBool) {};
    cb.participantListChanged = [](KelCsConfClient *, void *, KelBool,
                                   const KelVector_KelCsConfDataParserParticipantType *) {};
    cb.routerListChanged = [](KelCsConfClient *, void *, KelBool, const KelVector_KelCsConfDataParserRouterType *) {};
    cb.mediaOffReceived = [](KelCsConfClient *, void *, const char *, KelUint, KelBool) {};
    return cb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Function statics are set up once, on the first input, in the order written, so the modules
    // are up before the client is built on them. The client then lives on, and its store can carry
    // entries from one input to the next.
    static const bool started = KelCsConfClientInitialize();
    static keltest::ConfClientEngine engine("sip:me@example.net");
    static const KelCsConfClientCallbacks callbacks = FuzzCallbacks();
    static KelCsConfClient client;
    static const bool built =
        started && KelCsConfClientConstruct(&client, engine.Participant(), &callbacks, nullptr) != nullptr;
    // A failed set-up stops at once, since later inputs would otherwise have no usable client.
    if (!built) {
        __builtin_trap();
    }
    // The copy adds the terminating zero that the raw input lacks. A zero byte inside the input
    // ends the text early for the receiver.
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The null sender matters: with a sender named, the client drops ConfData before parsing it.
    KelCsConfClientGenericDataReceived(&client, engine.Participant(), nullptr, "ConfData", text.c_str(), nullptr);
    KelCsConfClientGenericDataReceived(&client, engine.Participant(), "sip:peer@example.net", "ConfMsg", text.c_str(),
                                       nullptr);
    // Constructed and destructed for each input, so nothing piles up over a long run.
    KelVector_KelCsConfDataParserCameraType cameras;
    KelVectorConstructDefault(&cameras, KelMallocAllocatorGet());
    KelCsConfClientCameraGetList(&client, &cameras);
    KelVectorDestruct(&cameras);
    KelBool rules[5];
    KelCsConfClientRouterGetSummary(&client, &rules[0], &rules[1], &rules[2], &rules[3], &rules[4]);
    return 0;
}
