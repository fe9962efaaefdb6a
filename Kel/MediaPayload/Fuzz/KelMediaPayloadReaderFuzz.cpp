// libFuzzer target for the readers of received payload bytes: header
// extension element lists (alone and inside an RTP packet), RED payloads and
// RTX payloads. The first byte chooses the reader; the rest is the input.
// Checks, for every input:
// - every element handed to a callback is 1 to 16 bytes and lies inside the list;
// - a RED payload that decodes holds exactly its header and block bytes, and
//   encoding its blocks again gives the input back;
// - an RTX payload that reads is its sequence number and a view of the rest,
//   and encoding it again gives the input back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRedRtp.h"
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/MediaPayload/KelRtxPacket.h"
#include "Kel/MediaPayload/KelSessionSequenceExtensionHeader.h"
#include "Kel/MediaPayload/KelTfrcExtensionHeader.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Rtp/KelRtpHeader.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

KelAllocator *allocator;
KelRtpExtensionHeaderParser parser;

struct Bounds {
    const KelUint8 *begin;
    const KelUint8 *end;
};

// Ids without an element of the system's own: check the view's bounds.
KelBool CheckElement(KelRtpExtensionHeaderParser *, KelDataBuffer *element, KelMediaPayload *, void *userData) {
    const auto *bounds = static_cast<const Bounds *>(userData);
    const KelSizeT n = KelDataBufferGetLength(element);
    const KelUint8 *p = KelDataBufferGetDataConst(element);
    Check(n >= 1 && n <= 16);
    Check(p >= bounds->begin && p + n <= bounds->end);
    return true;
}

void ParseList(const KelDataBuffer *list) {
    Bounds bounds = {KelDataBufferGetDataConst(list), KelDataBufferGetDataConst(list) + KelDataBufferGetLength(list)};
    for (KelUint id = 1; id <= 14; ++id) {
        if (id < 6 || id > 8) {
            KelRtpExtensionHeaderParserSetCallbackForId(&parser, id, CheckElement, &bounds);
        }
    }
    KelMediaPayload payload;
    KelMediaPayloadConstructDefault(&payload, allocator);
    KelRtpExtensionHeaderParserParseExtension(&parser, list, &payload);
    const KelMediaDescription *d = KelMediaPayloadFindMediaDescriptionByFormat(&payload, kelMediaFormatKeyEnergy);
    if (d != nullptr) {
        Check(KelMediaDescriptionGetDataLen(d) == 2 && KelMediaDescriptionGetDataPtrConst(d)[0] < 128 &&
              KelMediaDescriptionGetDataPtrConst(d)[1] < 2);
    }
    d = KelMediaPayloadFindMediaDescriptionByFormat(&payload, kelMediaFormatKeySessionSeq);
    if (d != nullptr) {
        KelUint32 v;
        Check(KelMediaDescriptionGetDataLen(d) == 4);
        std::memcpy(&v, KelMediaDescriptionGetDataPtrConst(d), 4);
        Check(v <= 0xFFFFFF);
    }
    KelMediaPayloadDestruct(&payload);
}

void ParseRtpPacket(const KelDataBuffer *packet) {
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, allocator);
    KelDataBuffer payload;
    KelDataBufferConstruct(&payload, 0, allocator);
    if (KelRtpHeaderFromBuf(&h, packet, &payload)) {
        KelUint16 profile = 0;
        KelDataBuffer list;
        KelDataBufferConstruct(&list, 0, allocator);
        if (KelRtpHeaderGetExtension(&h, &profile, &list) && profile == kelRtpExtensionHeaderOneByteProfile) {
            ParseList(&list);
        }
        KelDataBufferDestruct(&list);
    }
    KelDataBufferDestruct(&payload);
    KelRtpHeaderDestruct(&h);
}

void DecodeRed(const KelDataBuffer *in) {
    KelRedRtp red;
    KelRedRtpConstruct(&red, allocator);
    if (KelRedRtpDecodeFromBuf(&red, in)) {
        const KelSizeT count = KelRedRtpGetBlockCount(&red);
        Check(count >= 1);
        KelSizeT total = 4 * (count - 1) + 1;
        for (KelSizeT i = 0; i < count; ++i) {
            total += KelDataBufferGetLength(KelRedRtpGetBlockData(&red, i));
        }
        Check(total == KelDataBufferGetLength(in));
        // A primary block may be longer than a redundant one could be: only
        // payloads whose every block fits are written again.
        if (KelDataBufferGetLength(KelRedRtpGetBlockData(&red, count - 1)) <= kelRedRtpMaxBlockLength) {
            const KelDataBuffer *again = KelRedRtpEncodeToBuf(&red, count);
            Check(again != nullptr && KelDataBufferEqual(again, in));
        }
    } else {
        Check(KelRedRtpGetBlockCount(&red) == 0);
    }
    KelRedRtpDestruct(&red);
}

void ReadRtx(const KelDataBuffer *in) {
    KelRtxPacket rtx;
    if (!KelRtxPacketConstructFromPayload(&rtx, in)) {
        Check(KelDataBufferGetLength(in) < 2);
        return;
    }
    Check(KelDataBufferGetLength(KelRtxPacketGetOriginalPayload(&rtx)) + 2 == KelDataBufferGetLength(in));
    KelDataBuffer out;
    KelDataBufferConstruct(&out, 0, allocator);
    Check(KelRtxPacketEncodePayload(&rtx, &out, allocator));
    Check(KelDataBufferEqual(&out, in));
    KelDataBufferDestruct(&out);
    KelRtxPacketDestruct(&rtx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!KelMediaPayloadInitialize()) {
        std::abort();
    }
    allocator = KelMallocAllocatorGetDefault();
    KelRtpExtensionHeaderParserConstruct(&parser);
    KelRtpExtensionHeaderParserSetCallbackForId(&parser, 6, KelTfrcExtensionHeaderParse, nullptr);
    KelRtpExtensionHeaderParserSetCallbackForId(&parser, 7, KelSessionSequenceExtensionHeaderParse, nullptr);
    KelRtpExtensionHeaderParserSetCallbackForId(&parser, 8, KelEnergyExtensionHeaderParse, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    KelDataBuffer in;
    KelDataBufferConstruct(&in, size - 1, allocator);
    if (size > 1) {
        std::memcpy(KelDataBufferGetData(&in), data + 1, size - 1);
    }
    KelDataBufferSetLength(&in, size - 1);
    switch (data[0] % 4) {
        case 0:
            ParseList(&in);
            break;
        case 1:
            ParseRtpPacket(&in);
            break;
        case 2:
            DecodeRed(&in);
            break;
        default:
            ReadRtx(&in);
            break;
    }
    KelDataBufferDestruct(&in);
    return 0;
}
