// A deterministic video codec for the call engine's tests, registered
// through the same plug-in tables as the real codecs ("X-TEST-VIDEO").
//
// A picture is a record {sequence, intra flag, size}; the encoder splits it
// into packets of at most kTestVideoMaxPayload bytes, each carrying a header
// (sequence, intra flag, packet index, packet count, picture size) and
// pattern bytes derived from the sequence and the offset. The decoder puts a
// picture together from its packets (by RTP timestamp, so a retransmission
// can still complete an older picture), checks every byte,
// and delivers it as a video frame whose width is the sequence and whose
// height is the size. A gap in the sequence numbers is NACKed. An intra request (FIR, or a NACK for a packet that is
// gone) makes the next picture intra.
#ifndef KEL_TESTING_KELTESTVIDEOCODEC_H
#define KEL_TESTING_KELTESTVIDEOCODEC_H

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/Common/KelVideoFrame.h"

namespace keltest {

inline constexpr const char *kTestVideoName = "X-TEST-VIDEO";
inline constexpr KelUint32 kTestVideoClockRate = 90000;
inline constexpr KelUint32 kTestVideoFrameTicks = 3000;  // 30 frames a second
inline constexpr KelUint32 kTestVideoMaxPayload = 1200;
inline constexpr KelUint32 kTestVideoHeader = 14;
inline constexpr KelMediaFormat kTestVideoFormat = KelMediaFormatFourCC_("TVID");

// What the capture side hands to the encoder (a static frame's record).
struct TestPicture {
    KelUint32 sequence;
    KelBool intra;
    KelUint32 size;  // bytes of the encoded picture
};

inline KelUint8 TestVideoPattern(KelUint32 sequence, KelUint32 offset) {
    return static_cast<KelUint8>(sequence * 31 + offset * 7 + (offset >> 8));
}

// Counters every test codec object reports to (one per test).
struct TestVideoStats {
    std::atomic<int> encodersCreated{0}, encodersDestroyed{0}, decodersCreated{0}, decodersDestroyed{0};
    std::atomic<int> intraRequests{0}, nacks{0}, corrupt{0};
    std::atomic<KelUint32> paceMaxFrameRate{0};  // of the last SetPaceParams
    KelUint32 bitRateMin = 64000, bitRateMax = 2000000, preferred = 1000000, nominal = 500000;
    KelUint32 cacheSize = 512;
    bool fec = false;  // ask for ULP FEC over each picture
    std::function<void()> onPause;  // run when the call engine pauses the encoder
};

struct TestVideoEncoder {
    KelEncoder base;  // first
    TestVideoStats *stats;
    KelAllocator *allocator;
    std::atomic<bool> intraNext;
    std::atomic<KelUint32> targetBitRate;
    bool first;
};

struct TestVideoDecoder {
    KelDecoder base;  // first
    TestVideoStats *stats;
    KelAllocator *allocator;
    KelUint16 lastSequence;
    bool haveLast;
    // Packets of the pictures in progress, by RTP timestamp, then index.
    std::map<KelUint32, std::map<KelUint32, std::vector<KelUint8>>> pending;
};

inline void PutU32(KelUint8 *p, KelUint32 v) {
    p[0] = static_cast<KelUint8>(v >> 24);
    p[1] = static_cast<KelUint8>(v >> 16);
    p[2] = static_cast<KelUint8>(v >> 8);
    p[3] = static_cast<KelUint8>(v);
}
inline KelUint32 GetU32(const KelUint8 *p) {
    return static_cast<KelUint32>(p[0]) << 24 | static_cast<KelUint32>(p[1]) << 16 | static_cast<KelUint32>(p[2]) << 8 |
           p[3];
}

const KelEncoderPlugIn *TestVideoEncoderPlugIn();
const KelDecoderPlugIn *TestVideoDecoderPlugIn();

inline KelEncoder *TestVideoEncoderCreate(const KelSource *, const KelMedia *media, KelClientSender *sender,
                                          void *userData, KelAllocator *allocator) {
    void *memory =
        KelEncoderAllocateBase(sizeof(TestVideoEncoder), TestVideoEncoderPlugIn(), media, sender, allocator);
    if (memory == nullptr) {
        return nullptr;
    }
    auto *e = static_cast<TestVideoEncoder *>(memory);
    e->stats = static_cast<TestVideoStats *>(userData);
    e->allocator = allocator;
    new (&e->intraNext) std::atomic<bool>(true);
    new (&e->targetBitRate) std::atomic<KelUint32>(0);
    e->first = true;
    ++e->stats->encodersCreated;
    return &e->base;
}

inline void TestVideoEncoderDestroy(KelEncoder *encoder) {
    auto *e = reinterpret_cast<TestVideoEncoder *>(encoder);
    ++e->stats->encodersDestroyed;
    KelEncoderDestruct(encoder);
    KelAllocatorDeallocate(e->allocator, e, sizeof *e);
}

inline KelBool TestVideoEncode(KelEncoder *encoder, KelMediaFrame *frame) {
    auto *e = reinterpret_cast<TestVideoEncoder *>(encoder);
    KelVideoFrame *v = KelVideoFrameCastFromMediaFrame(frame);
    if (v == nullptr || KelVideoFrameGetFrame(v) == nullptr) {
        return false;
    }
    const TestPicture picture = *static_cast<const TestPicture *>(KelVideoFrameGetFrame(v));
    const bool requested = e->intraNext.exchange(false);
    const KelBool intra = picture.intra || requested;
    const KelUint32 body = kTestVideoMaxPayload - kTestVideoHeader;
    const KelUint32 count = picture.size == 0 ? 1 : (picture.size + body - 1) / body;
    KelUint32 offset = 0;
    for (KelUint32 i = 0; i < count; ++i) {
        const KelUint32 n = std::min(body, picture.size - offset);
        KelDataBuffer payload;
        if (KelDataBufferConstruct(&payload, kTestVideoHeader + n, KelMallocAllocatorGet()) == nullptr) {
            return false;
        }
        KelUint8 *p = KelDataBufferGetData(&payload);
        PutU32(p, picture.sequence);
        p[4] = intra ? 1 : 0;
        p[5] = static_cast<KelUint8>(i >> 8);
        p[6] = static_cast<KelUint8>(i);
        p[7] = static_cast<KelUint8>(count >> 8);
        p[8] = static_cast<KelUint8>(count);
        PutU32(p + 9, picture.size);
        p[13] = 0xA5;
        for (KelUint32 k = 0; k < n; ++k) {
            p[kTestVideoHeader + k] = TestVideoPattern(picture.sequence, offset + k);
        }
        KelDataBufferSetLength(&payload, kTestVideoHeader + n);
        KelEncoderPacketMetaData m;
        KelEncoderPacketMetaDataConstruct(&m, i == 0 && !e->first ? kTestVideoFrameTicks : 0, i + 1 == count,
                                          e->stats->fec, i + 1 == count, KelTimeGetCurrentMonotonicTime(), true, intra,
                                          intra && i == 0, 1, 0);
        KelEncoderPacketReady(encoder, &payload, &m, nullptr, false);
        KelDataBufferDestruct(&payload);
        offset += n;
    }
    e->first = false;
    return true;
}

inline KelBool TestVideoNoFormats(KelEncoder *, KelVector_KelMediaFormat *) { return false; }
inline void TestVideoSetResolution(KelEncoder *, const KelEncoderResolution *) {}
inline void TestVideoSetUintNothing(KelEncoder *, KelUint32) {}
inline void TestVideoSetTargetBitRate(KelEncoder *encoder, KelUint32 v) {
    reinterpret_cast<TestVideoEncoder *>(encoder)->targetBitRate = v;
}
inline KelUint32 TestVideoZero(KelEncoder *) { return 0; }
inline KelUint32 TestVideoNominal(KelEncoder *encoder) {
    return reinterpret_cast<TestVideoEncoder *>(encoder)->stats->nominal;
}
inline KelUint32 TestVideoPreferred(KelEncoder *encoder) {
    return reinterpret_cast<TestVideoEncoder *>(encoder)->stats->preferred;
}
inline void TestVideoRange(KelEncoder *encoder, KelUint32 *lo, KelUint32 *hi) {
    *lo = reinterpret_cast<TestVideoEncoder *>(encoder)->stats->bitRateMin;
    *hi = reinterpret_cast<TestVideoEncoder *>(encoder)->stats->bitRateMax;
}
inline KelUint32 TestVideoCacheSize(KelEncoder *encoder) {
    return reinterpret_cast<TestVideoEncoder *>(encoder)->stats->cacheSize;
}
inline KelBool TestVideoProcessNack(KelEncoder *encoder, KelUint16) {
    ++reinterpret_cast<TestVideoEncoder *>(encoder)->stats->nacks;
    return true;
}
inline void TestVideoProcessFir(KelEncoder *encoder) {
    auto *e = reinterpret_cast<TestVideoEncoder *>(encoder);
    ++e->stats->intraRequests;
    e->intraNext = true;
}
inline void TestVideoReceiverReport(KelEncoder *, KelUint32, const KelRtcpReportBlock *) {}
inline void TestVideoAction(KelEncoder *) {}
inline void TestVideoPause(KelEncoder *encoder) {
    if (const std::function<void()> &hook = reinterpret_cast<TestVideoEncoder *>(encoder)->stats->onPause) {
        hook();
    }
}
inline void TestVideoLeakyBucket(KelEncoder *, KelUint8) {}
inline KelBool TestVideoDoesRtx(const KelMedia *) { return true; }
inline void TestVideoPace(KelEncoder *encoder, const KelEncoderResolution *, const KelEncoderResolution *, KelUint32,
                          KelUint32 maxFrameRate, KelUint32, KelUint32, KelUint32, KelUint32) {
    reinterpret_cast<TestVideoEncoder *>(encoder)->stats->paceMaxFrameRate = maxFrameRate;
}

inline const KelEncoderPlugIn *TestVideoEncoderPlugIn() {
    static const KelEncoderPlugIn table = {
        TestVideoEncoderCreate, TestVideoEncoderDestroy, TestVideoEncode,        TestVideoNoFormats,
        TestVideoNoFormats,     TestVideoSetResolution,  TestVideoSetUintNothing, TestVideoSetTargetBitRate,
        TestVideoZero,          TestVideoNominal,        TestVideoPreferred,      TestVideoRange,
        TestVideoCacheSize,     TestVideoProcessNack,    TestVideoProcessFir,     TestVideoReceiverReport,
        TestVideoAction,        nullptr,                 TestVideoLeakyBucket,    TestVideoZero,
        TestVideoSetUintNothing, TestVideoPause,         TestVideoAction,         TestVideoDoesRtx,
        TestVideoPace,          TestVideoZero,
    };
    return &table;
}

inline KelDecoder *TestVideoDecoderCreate(const KelSource *, const KelMedia *media, KelClientReceiver *receiver,
                                          void *userData, KelAllocator *allocator) {
    auto *d = new TestVideoDecoder;
    if (KelDecoderConstructBase(&d->base, TestVideoDecoderPlugIn(), media, receiver) == nullptr) {
        delete d;
        return nullptr;
    }
    d->stats = static_cast<TestVideoStats *>(userData);
    d->allocator = allocator;
    d->haveLast = false;
    ++d->stats->decodersCreated;
    return &d->base;
}

inline void TestVideoDecoderDestroy(KelDecoder *decoder) {
    auto *d = reinterpret_cast<TestVideoDecoder *>(decoder);
    ++d->stats->decodersDestroyed;
    KelDecoderDestruct(decoder);
    delete d;
}

// Whether one packet (header included, at least kTestVideoHeader bytes)
// belongs to the picture and carries its pattern from the offset on. The
// bytes are compared without an early exit, so the loop stays vectorised.
inline bool TestVideoCheckPart(const KelUint8 *bytes, size_t length, KelUint32 sequence, KelUint32 offset) {
    if (GetU32(bytes) != sequence || bytes[13] != 0xA5) {
        return false;
    }
    KelUint8 diff = 0;
    for (size_t k = kTestVideoHeader; k < length; ++k) {
        diff |= static_cast<KelUint8>(bytes[k] ^ TestVideoPattern(sequence, offset + static_cast<KelUint32>(k - kTestVideoHeader)));
    }
    return diff == 0;
}

inline KelBool TestVideoDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload) {
    auto *d = reinterpret_cast<TestVideoDecoder *>(decoder);
    KelMediaDescription *pkt = KelMediaPayloadFindMediaDescriptionByFormat(payload, kelMediaFormatKeyPacket);
    if (pkt == nullptr || KelMediaDescriptionGetDataLen(pkt) < kTestVideoHeader) {
        ++d->stats->corrupt;
        return false;
    }
    // A gap in the sequence numbers: ask for the missing packets.
    const KelUint16 seq = header->sequenceNumber;
    if (!d->haveLast) {
        d->haveLast = true;
        d->lastSequence = seq;
    } else if (const KelUint16 ahead = static_cast<KelUint16>(seq - d->lastSequence); ahead != 0 && ahead < 0x8000) {
        // Newer than anything seen (a repeat or a retransmission is not).
        for (KelUint16 missing = static_cast<KelUint16>(d->lastSequence + 1); missing != seq; ++missing) {
            KelDecoderSendNack(decoder, missing);
        }
        d->lastSequence = seq;
    }
    const KelUint8 *p = KelMediaDescriptionGetDataPtrConst(pkt);
    const KelUint32 length = KelMediaDescriptionGetDataLen(pkt);
    const KelUint32 index = static_cast<KelUint32>(p[5]) << 8 | p[6];
    const KelUint32 count = static_cast<KelUint32>(p[7]) << 8 | p[8];
    const KelUint32 sequence = GetU32(p);
    const KelUint32 size = GetU32(p + 9);
    const bool intra = p[4] != 0;
    bool ok;
    if (index == 0 && count == 1 && !d->pending.contains(header->timestamp)) {
        // A one-packet picture: checked where it lies.
        ok = TestVideoCheckPart(p, length, sequence, 0) && length - kTestVideoHeader == size;
    } else {
        auto &parts = d->pending[header->timestamp];
        parts[index].assign(p, p + length);
        if (parts.size() != count) {
            return true;
        }
        // A whole picture: check it, deliver it, forget it.
        KelUint32 offset = 0;
        ok = true;
        for (auto &[i, bytes] : parts) {
            ok = ok && TestVideoCheckPart(bytes.data(), bytes.size(), sequence, offset);
            offset += static_cast<KelUint32>(bytes.size() - kTestVideoHeader);
        }
        ok = ok && offset == size;
        d->pending.erase(header->timestamp);  // older pictures may still be completed by retransmissions
    }
    if (!ok) {
        ++d->stats->corrupt;
        return false;
    }
    KelUint8 flag = intra ? 1 : 0;
    KelVideoFrame frame;
    if (KelVideoFrameConstructFromContiguousBuffer(
            &frame, &flag, 1, kTestVideoFormat, static_cast<KelInt32>(sequence), static_cast<KelInt32>(size), 1, 1,
            KelDecoderGetElapsedTime(decoder, header->timestamp),
            KelDecoderGetNtpTimestamp(decoder, header->timestamp), d->allocator) == nullptr) {
        return false;
    }
    if (intra) {
        KelDecoderClearFir(decoder);  // the request, if any, is answered
    }
    KelDecoderFrameReady(decoder, KelVideoFrameGetBase(&frame));
    KelVideoFrameDestruct(&frame);
    return true;
}

inline KelUint32 TestVideoDecoderVersion(KelDecoder *) { return 1; }
inline void TestVideoDecoderSetVersion(KelDecoder *, KelUint32) {}
inline KelUint32 TestVideoNackWindow(KelDecoder *) { return 64; }

inline const KelDecoderPlugIn *TestVideoDecoderPlugIn() {
    static const KelDecoderPlugIn table = {TestVideoDecoderCreate, TestVideoDecoderDestroy,    TestVideoDecode,
                                           nullptr,                TestVideoDecoderVersion,    TestVideoDecoderSetVersion,
                                           TestVideoNackWindow};
    return &table;
}

}  // namespace keltest

#endif
