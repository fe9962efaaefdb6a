// libFuzzer target: reading conference messages as the client receives
// them. Every document that reads writes out in every form, reads back and
// writes the same text again, and every command reader runs over it.
#include <cstddef>
#include <cstdint>

#include "Kel/ConferenceServer/ConfMsg/KelCsConfMsg.h"
#include "Kel/Testing/KelFuzzXmlRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = KelCsConfMsgInitialize();
    if (!started) {
        __builtin_trap();
    }
    KelCsConfMsgParserMessage *first = KelCsConfMsgParserMessageCreateFromXmlWithLength(
        reinterpret_cast<const char *>(data), size, KelFuzzHeap());
    if (first == nullptr) {
        return 0;
    }
    KelFuzzRewriteEveryForm(KelCsConfMsgParserMessageCreateFromXmlWithLength, KelCsConfMsgParserMessageDestroy,
                            KelCsConfMsgParserMessageEncodeRoot, first);
    const KelString *id;
    const KelUint *pan, *tilt, *zoom, *focus;
    const KelDataBuffer *bytes;
    KelUint number;
    KelBool flag, all;
    KelCsConfMsgGetCameraId(first, &id);
    KelCsConfMsgGetCameraType(first, &number);
    KelCsConfMsgGetCameraStart(first, &pan, &tilt, &zoom, &focus, &number);
    KelCsConfMsgGetCameraSelectSource(first, &number);
    KelCsConfMsgGetCameraSourceSwitched(first, &number);
    KelCsConfMsgGetCameraStorePreset(first, &number);
    KelCsConfMsgGetCameraActivatePreset(first, &number);
    KelCsConfMsgGetVisca(first, &id, &number, &bytes);
    KelCsConfMsgGetText(first, &id, &all);
    KelCsConfMsgGetBlockMedia(first, &number, &flag, &all);
    KelCsConfMsgGetMediaOff(first, &number, &flag, &all);
    KelCsConfMsgParserMessageDestroy(first);
    return 0;
}
