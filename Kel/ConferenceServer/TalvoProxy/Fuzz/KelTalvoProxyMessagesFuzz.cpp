// libFuzzer target for the proxy-server messages as a client or the server
// reads them: any bytes go through the packet-stream framer, and every whole
// message through the reader of its type (and, for the type-blind readers,
// through every reader). Readers either fail or return a payload that lies
// inside the message; a UdpData read back is rebuilt and must read the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxy.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyMessages.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Transport/KelPacketStreamFramer.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void ReadText(KelBool (*read)(const KelUint8 *, KelSizeT, KelString *), const KelUint8 *m, KelSizeT n) {
    KelString text;
    if (read(m, n, &text)) {
        Check(text.length == n - kelCsTalvoProxyHeaderSize);
        KelStringDestruct(&text);
    }
}

void Deliver(KelStreamFramer *, const KelUint8 *m, KelSizeT n, KelBool, const KelTransportPacketInfo *, void *) {
    KelUint32 type = KelCsTalvoProxyGetMessageType(m, n);
    Check(n >= kelCsTalvoProxyHeaderSize || type == 0);
    KelSizeT length = 0;
    const KelUint8 *body = KelCsTalvoProxyGetTcpData(m, n, &length);
    Check(body == nullptr || (body == m + kelCsTalvoProxyHeaderSize && length == n - kelCsTalvoProxyHeaderSize));
    KelUint16 port = 0;
    KelUint sequence = 0;
    KelCsTalvoProxyGetCreateUdp(m, n, &port);
    KelCsTalvoProxyGetReplaceUdp(m, n, &port);
    KelCsTalvoProxyGetPing(m, n, &sequence);
    ReadText(KelCsTalvoProxyGetOpenTcp, m, n);
    ReadText(KelCsTalvoProxyGetUdpCreateSuccess, m, n);
    ReadText(KelCsTalvoProxyGetResolveDns, m, n);
    ReadText(KelCsTalvoProxyGetDnsResult, m, n);
    KelString address;
    const KelUint8 *datagram = KelCsTalvoProxyGetUdpData(m, n, &length, &address);
    if (datagram == nullptr) {
        return;
    }
    Check(length > 0 && datagram > m && datagram + length == m + n);
    KelDataBuffer rebuilt;
    if (address.length > 0 && KelCsTalvoProxyUdpDataConstruct(&rebuilt, datagram, length, &address) != nullptr) {
        KelSizeT again = 0;
        KelString readAgain;
        const KelUint8 *d = KelCsTalvoProxyGetUdpData(KelDataBufferGetData(&rebuilt), KelDataBufferGetLength(&rebuilt),
                                                      &again, &readAgain);
        Check(d != nullptr && again == length && std::memcmp(d, datagram, length) == 0);
        Check(readAgain.length == address.length &&
              std::memcmp(KelStringGetCStr(&readAgain), KelStringGetCStr(&address), address.length) == 0);
        KelStringDestruct(&readAgain);
        KelDataBufferDestruct(&rebuilt);
    }
    KelStringDestruct(&address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialized = KelCsTalvoProxyInitialize();
    Check(initialized);
    KelPacketStreamFramer framer;
    Check(KelPacketStreamFramerConstructEx(&framer, true, 1 << 16, KelMallocAllocatorGet()) != nullptr);
    // The first byte cuts the input into reads, as a socket would.
    size_t step = size == 0 ? 1 : 1 + data[0] % 64;
    for (size_t at = size == 0 ? 0 : 1; at < size; at += step) {
        size_t n = size - at < step ? size - at : step;
        if (!KelStreamFramerDataReceived(KelPacketStreamFramerGetStreamFramer(&framer), data + at, n, nullptr, Deliver,
                                         nullptr)) {
            break;
        }
    }
    KelPacketStreamFramerDestruct(&framer);
    return 0;
}
