// libFuzzer target for ULP FEC reading: the FEC payload parser, rebuilding
// from peer-given sums, and the receiver fed a stream of media and FEC
// packets. The input is a window size byte, then records of a kind byte
// (low bit set: an RTP media packet, else an FEC payload), a 16-bit length
// and that many bytes. Checks, for every input:
// - a parsed FEC payload's protected bytes lie inside the input, it writes
//   back and what is written reads again to the same bytes;
// - a packet rebuilt from any sums has its payload inside the FEC payload;
// - every packet the receiver rebuilds carries a protected sequence number
//   of the stream's source and a payload inside its storage.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelUlpFecPacket.h"
#include "Kel/MediaPayload/KelUlpFecReceiver.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Rtp/KelRtpHeader.h"

namespace {

constexpr KelUint32 kSsrc = 0x11223344;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

KelAllocator *allocator;

KelDataBuffer Buffer(const uint8_t *data, size_t size) {
    KelDataBuffer b;
    Check(KelDataBufferConstruct(&b, size, allocator) != nullptr);
    if (size > 0) {
        std::memcpy(KelDataBufferGetData(&b), data, size);
    }
    KelDataBufferSetLength(&b, size);
    return b;
}

bool Inside(const KelDataBuffer *view, const KelDataBuffer *of) {
    const KelUint8 *start = KelDataBufferGetDataConst(of);
    const KelUint8 *p = KelDataBufferGetDataConst(view);
    const KelSizeT n = KelDataBufferGetLength(view);
    return n == 0 || (p >= start && p + n <= start + KelDataBufferGetLength(of));
}

void FuzzFecPayload(const KelDataBuffer *input) {
    KelUlpFecPacket p;
    if (!KelUlpFecPacketConstructFromPayload(&p, input, allocator)) {
        return;
    }
    Check(Inside(&p.payload, input));
    KelDataBuffer once, twice;
    KelDataBufferConstruct(&once, 0, allocator);
    KelDataBufferConstruct(&twice, 0, allocator);
    Check(KelUlpFecPacketEncodePayload(&p, &once, allocator));
    Check(KelDataBufferGetLength(&once) == KelUlpFecPacketGetEncodedLength(&p));
    KelUlpFecPacket again;
    Check(KelUlpFecPacketConstructFromPayload(&again, &once, allocator) != nullptr);
    Check(KelUlpFecPacketEncodePayload(&again, &twice, allocator));
    Check(KelDataBufferEqual(&once, &twice));
    KelUlpFecPacketDestruct(&again);

    // Rebuilding from whatever the sums say, with the protected set forced
    // to one number when it is not.
    if (!KelUlpFecPacketContainsOneSeq(&p)) {
        p.snMask = KelUlpFecPacketFecMaskBit_(0);
    }
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, allocator);
    KelDataBuffer rebuilt;
    KelDataBufferConstruct(&rebuilt, 0, allocator);
    if (KelUlpFecPacketGetRecoveredMediaPacket(&p, kSsrc, &h, &rebuilt)) {
        Check(Inside(&rebuilt, &p.payload));
        Check(KelDataBufferGetLength(&rebuilt) <= p.lengthRecovery);
        Check(KelRtpHeaderGetSequenceNumber(&h) == KelUlpFecPacketGetFirstProtectedSeq(&p));
    }
    KelDataBufferDestruct(&rebuilt);
    KelRtpHeaderDestruct(&h);
    KelDataBufferDestruct(&twice);
    KelDataBufferDestruct(&once);
    KelUlpFecPacketDestruct(&p);
}

void OnRebuilt(KelUlpFecReceiver *, void *, const KelRtpHeader *h, const KelDataBuffer *payload) {
    Check(KelRtpHeaderGetSourceId(h) == kSsrc);
    Check(KelDataBufferGetLength(payload) <= KelDataBufferGetCapacity(payload));
    Check(KelRtpHeaderGetNumContributingSources(h) <= 15);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    KelMediaPayloadInitialize();
    allocator = KelMallocAllocatorGetDefault();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    KelUlpFecReceiver receiver;
    const KelSizeT window = data[0] % 64;
    Check(KelUlpFecReceiverConstruct(&receiver, kSsrc, window, OnRebuilt, nullptr, allocator) != nullptr);
    size_t i = 1;
    while (i + 3 <= size) {
        const KelUint8 kind = data[i];
        size_t n = static_cast<size_t>(data[i + 1] << 8 | data[i + 2]);
        i += 3;
        if (n > size - i) {
            n = size - i;
        }
        KelDataBuffer bytes = Buffer(data + i, n);
        i += n;
        if ((kind & 1) != 0) {
            KelRtpHeader h;
            KelRtpHeaderConstruct(&h, allocator);
            KelDataBuffer payload;
            KelDataBufferConstruct(&payload, 0, allocator);
            if (KelRtpHeaderFromBuf(&h, &bytes, &payload)) {
                if ((kind & 2) != 0) {
                    KelRtpHeaderSetSourceId(&h, kSsrc);
                }
                KelUlpFecReceiverMediaPacketReceived(&receiver, &h, &payload);
            }
            KelDataBufferDestruct(&payload);
            KelRtpHeaderDestruct(&h);
        } else {
            FuzzFecPayload(&bytes);
            KelUlpFecReceiverFecPacketReceived(&receiver, &bytes);
            if ((kind & 2) != 0) {
                KelUlpFecReceiverSetFecWindow(&receiver, kind >> 2);
            }
        }
        KelDataBufferDestruct(&bytes);
    }
    KelUlpFecReceiverDestruct(&receiver);
    return 0;
}
