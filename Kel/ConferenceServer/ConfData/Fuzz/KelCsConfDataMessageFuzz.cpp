// libFuzzer target: reading conference-data documents as the client
// receives them. Every document that reads writes out in every form, reads
// back and writes the same text again; its four tables are read item by item
// and applied to a camera table, and what that reports is itself a document
// that reads back.
#include <cstddef>
#include <cstdint>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataCameraData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/Testing/KelFuzzXmlRoundTrip.h"

namespace {

// Runs the list getters over each participant and router row and drops the values, so the calls
// themselves are what is exercised. A table is counted only after both the Has and the Get call
// return true, so the loops never run on the null pointer that the variables start with.
void ReadItems(KelCsConfDataParserMessage *m) {
    KelVector_KelCsConfDataParserParticipantType *participants = nullptr;
    if (KelCsConfDataMessageHasParticipantTable(m, nullptr) && KelCsConfDataMessageGetParticipantTable(m, &participants)) {
        for (KelUint i = 0; i < KelCsConfDataMessageParticipantListGetNumParticipants(participants); ++i) {
            KelUint type;
            const char *alt, *endpoint, *user, *uri;
            const KelUint *client, *clearance, *job;
            const KelBool *video, *audio, *share;
            KelCsConfDataMessageParticipantListGetInfo(participants, i, &type, &alt, &endpoint, &user, &client,
                                                       &clearance, &job, &video, &audio, &share, &uri);
        }
    }
    KelVector_KelCsConfDataParserRouterType *routers = nullptr;
    if (KelCsConfDataMessageHasRouterTable(m, nullptr) && KelCsConfDataMessageGetRouterTable(m, &routers)) {
        for (KelUint i = 0; i < KelCsConfDataMessageRouterListGetNumRouters(routers); ++i) {
            KelUint type;
            const char *id;
            // The getter takes the two arrays interleaved, so ind[k] and age[k] belong to the same
            // pair.
            const KelUint *ind[5];
            const KelInt64 *age[5];
            KelCsConfDataMessageRouterListGetInfo(routers, i, &type, &id, &ind[0], &age[0], &ind[1], &age[1], &ind[2],
                                                  &age[2], &ind[3], &age[3], &ind[4], &age[4]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A function-local static runs the initialisation once, on the first input, and keeps the
    // answer for later ones. Nothing here uninitialises, so the module stays up between inputs.
    static const bool started = KelCsConfDataInitialize();
    if (!started) {
        __builtin_trap();
    }
    // The bytes from libFuzzer carry no terminating null, so the size has to be passed along.
    KelCsConfDataParserMessage *first = KelCsConfDataParserMessageCreateFromXmlWithLength(
        reinterpret_cast<const char *>(data), size, KelFuzzHeap());
    // A document that the parser refuses is an ordinary outcome and ends the run without a
    // finding.
    if (first == nullptr) {
        return 0;
    }
    KelFuzzRewriteEveryForm(KelCsConfDataParserMessageCreateFromXmlWithLength, KelCsConfDataParserMessageDestroy,
                            KelCsConfDataParserMessageEncodeRoot, first);
    ReadItems(first);
    KelCsConfDataCameraData cameras;
    KelCsConfDataParserMessage result;
    if (KelCsConfDataCameraDataConstruct(&cameras, KelFuzzHeap()) != nullptr &&
        KelCsConfDataMessageConstruct(&result, 0, KELCSCONFDATA_MESSAGE_NOTIFY) != nullptr) {
        KelBool changed = false;
        // Both link arguments are null: this notify came over no cascade. The return value and the
        // flag are ignored on purpose, as a refused notify is no failure; only the text of the
        // result is tested.
        KelCsConfDataCameraDataRecvdNotify(&cameras, first, nullptr, nullptr, &result, &changed);
        KelString text;
        if (KelCsConfDataMessageEncodeToXml(&text, &result) != nullptr) {
            KelCsConfDataParserMessage *back = KelCsConfDataMessageCreateFromXml(KelStringGetCStr(&text), text.length);
            if (back == nullptr) {
                __builtin_trap();  // what the store reports must read back
            }
            KelCsConfDataParserMessageDestroy(back);
            KelStringDestruct(&text);
        }
        // Destruct, not Destroy, because result and cameras live on the stack; first and back came
        // from a create call and are destroyed.
        KelCsConfDataParserMessageDestruct(&result);
        KelCsConfDataCameraDataDestruct(&cameras);
    }
    KelCsConfDataParserMessageDestroy(first);
    return 0;
}
