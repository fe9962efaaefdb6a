// libFuzzer target: reading manager signalling documents. A document that
// the message model takes answers every getter without crashing (the one of
// its kind, and every other, which must refuse); every document that reads
// writes out in every form, reads back, and writes the same text again.
#include <cstddef>
#include <cstdint>

#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"
#include "Kel/Testing/KelFuzzXmlRoundTrip.h"

namespace {

// Tries the getters on one message and adds up the results, a true counting as 1. The calls share
// the output slots, and the values in them are not looked at, only how many getters said yes.
void AskEveryGetter(const KelCsEmcpMessage *m) {
    const KelString *s[7];
    const KelDataBuffer *d;
    KelBool b[2];
    KelUint u[3];
    int answered = 0;
    answered += KelCsEmcpMessageGetCommandConnect(m, &s[0]);
    answered += KelCsEmcpMessageGetCommandStartUpdates(m);
    answered += KelCsEmcpMessageGetCommandJoinConf(m, &s[0], &s[1], &b[0], &s[2], &s[3], &s[4], &d);
    answered += KelCsEmcpMessageGetCommandLeaveConf(m);
    answered += KelCsEmcpMessageGetCommandStartRing(m, &s[0], &u[0], &d);
    answered += KelCsEmcpMessageGetCommandStopRing(m);
    answered += KelCsEmcpMessageGetCommandStartAlert(m, &s[0], &d);
    answered += KelCsEmcpMessageGetCommandStopAlert(m, &u[0]);
    answered += KelCsEmcpMessageGetCommandEndpointStatus(m);
    answered += KelCsEmcpMessageGetCommandAppMsg(m, &d);
    answered += KelCsEmcpMessageGetCommandReset(m, &u[0]);
    answered += KelCsEmcpMessageGetResponseConnect(m, &b[0]);
    // These take the same two arguments, the message and one code output, so one list of function
    // pointers can hold them. A getter with further outputs, such as that of the AppMsg response,
    // needs its own call.
    for (auto get : {KelCsEmcpMessageGetResponseStartUpdates, KelCsEmcpMessageGetResponseJoinConf,
                     KelCsEmcpMessageGetResponseLeaveConf, KelCsEmcpMessageGetResponseStartRing,
                     KelCsEmcpMessageGetResponseStopRing, KelCsEmcpMessageGetResponseStartAlert,
                     KelCsEmcpMessageGetResponseStopAlert, KelCsEmcpMessageGetResponseReset,
                     KelCsEmcpMessageGetAcknowledgementEndpointChanged, KelCsEmcpMessageGetAcknowledgementAppEvent}) {
        answered += get(m, &u[0]);
    }
    answered += KelCsEmcpMessageGetResponseEndpointStatus(m, &s[0], &s[1], &b[0], &u[0], &b[1], &u[1]);
    answered += KelCsEmcpMessageGetResponseAppMsg(m, &u[0], &d);
    answered += KelCsEmcpMessageGetNotificationJoin(m, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &u[0]);
    answered += KelCsEmcpMessageGetNotificationExit(m);
    answered += KelCsEmcpMessageGetNotificationHeartbeat(m);
    answered += KelCsEmcpMessageGetNotificationEndpointChanged(m, &s[0], &s[1], &b[0], &u[0], &b[1], &u[1]);
    answered += KelCsEmcpMessageGetNotificationAppEvent(m, &d);
    answered += KelCsEmcpMessageGetNotificationConnCheck(m);
    answered += KelCsEmcpMessageGetAcknowledgementJoin(m, &u[0], &s[0], &s[1], &s[2]);
    answered += KelCsEmcpMessageGetAcknowledgementExit(m);
    answered += KelCsEmcpMessageGetAcknowledgementHeartbeat(m, &u[0]);
    answered += KelCsEmcpMessageGetAcknowledgementConnCheck(m);
    // One getter at most answers: the one of the message's kind.
    if (answered > 1) {
        // The trap ends the process, which makes libFuzzer keep the input. A sum of 0 is allowed:
        // no getter here answers for an error message, and a missing required value makes the
        // matching getter refuse.
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = KelCsEmcpInitialize();
    if (!started) {
        // A run without the module would prove nothing, so it stops at the first input.
        __builtin_trap();
    }
    const char *text = reinterpret_cast<const char *>(data);
    KelCsEmcpMessage m;
    // The bytes carry no terminator, so their size goes along. A failed Construct leaves nothing
    // to destruct.
    if (KelCsEmcpMessageConstruct(&m, text, size) != nullptr) {
        AskEveryGetter(&m);
        KelCsEmcpMessageDestruct(&m);
    }
    // Reads the same bytes again without the message model. A document whose family element cannot
    // be got is refused above, yet it can still go through the round trip if it reads as a record.
    KelCsEmcpParserMessage *first = KelCsEmcpParserMessageCreateFromXmlWithLength(text, size, KelFuzzHeap());
    if (first != nullptr) {
        KelFuzzRewriteEveryForm(KelCsEmcpParserMessageCreateFromXmlWithLength, KelCsEmcpParserMessageDestroy,
                                KelCsEmcpParserMessageEncodeRoot, first);
        // The round trip only borrows the record, so it is destroyed here.
        KelCsEmcpParserMessageDestroy(first);
    }
    return 0;
}
