// Stand-ins for the call engine's sender and receiver as codecs see them
// (the owner operations of Kel/Client/PlugIn/KelCodecOwner.h): a sender that
// keeps every packet an encoder sends, and a receiver that hands every
// decoded frame to the test, counts lost and concealed packets, derives the
// elapsed and NTP times from the RTP timestamp, and serves the registry
// look-ups of codecs that nest others (RED) from a codec list and a media list.
#ifndef KEL_TESTING_KELTESTCODECOWNER_H
#define KEL_TESTING_KELTESTCODECOWNER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Client/PlugIn/KelCodecOwner.h"
#include "Kel/Client/PlugIn/KelCodecPlugInInfo.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace keltest {

// Owns a codec list and a media list on the given allocator.
class CodecRegistry {
  public:
    explicit CodecRegistry(KelAllocator *allocator) {
        KelVectorConstructDefault(&codecs_, allocator);
        KelVectorConstructDefault(&media_, allocator);
        allocator_ = allocator;
    }
    ~CodecRegistry() {
        KelVectorDestruct(&codecs_);
        KelVectorDestruct(&media_);
    }
    CodecRegistry(const CodecRegistry &) = delete;
    CodecRegistry &operator=(const CodecRegistry &) = delete;

    void Register(const char *name, const KelEncoderPlugIn *encoder, const KelDecoderPlugIn *decoder) {
        KelCodecPlugInInfo info;
        ASSERT_NE(KelCodecPlugInInfoConstruct(&info, name, allocator_), nullptr);
        KelCodecPlugInInfoSetEncoder(&info, encoder, nullptr);
        KelCodecPlugInInfoSetDecoder(&info, decoder, nullptr);
        ASSERT_TRUE(KelVectorPushBack(&codecs_, &info));
        KelCodecPlugInInfoDestruct(&info);
    }
    // A payload type of the negotiated list; a "RED" entry always has a
    // binding list, empty or not.
    void AddMedia(KelUint payloadType, const char *name, KelUint clockRate, KelUint channels = 1,
                  const std::vector<KelUint> &bindings = {}) {
        KelMedia m;
        ASSERT_NE(KelMediaConstruct(&m, payloadType, name, allocator_), nullptr);
        KelMediaSetClockRate(&m, clockRate);
        KelMediaSetNumberOfChannels(&m, channels);
        if (!bindings.empty() || std::string(name) == "RED") {
            KelVector_KelUint list;
            KelVectorConstructDefault(&list, allocator_);
            for (KelUint b : bindings) {
                ASSERT_TRUE(KelVectorPushBack(&list, &b));
            }
            ASSERT_TRUE(KelMediaSetBindings(&m, &list));
            KelVectorDestruct(&list);
        }
        ASSERT_TRUE(KelVectorPushBack(&media_, &m));
        KelMediaDestruct(&m);
    }
    KelVector_KelCodecPlugInInfo *Codecs() { return &codecs_; }
    KelVector_KelMedia *Media() { return &media_; }
    // The listed media of payloadType (null when absent).
    const KelMedia *MediaOf(KelUint payloadType) const {
        for (const KelMedia *m = media_.begin; m != media_.end; ++m) {
            if (KelMediaGetPayloadType(m) == payloadType) {
                return m;
            }
        }
        return nullptr;
    }

  private:
    KelAllocator *allocator_;
    KelVector_KelCodecPlugInInfo codecs_;
    KelVector_KelMedia media_;
};

struct SentPacket {
    std::vector<uint8_t> bytes;
    KelEncoderPacketMetaData metaData;
    void *data;
};

// The first member is the codec head, so a pointer to this is a sender.
struct FakeSender {
    KelClientSenderCodecHead head{&kOps};
    std::vector<SentPacket> packets;
    CodecRegistry *registry = nullptr;
    KelUint32 bitRate = 0;
    KelUint32 cacheSize = 0;

    KelClientSender *Get() { return reinterpret_cast<KelClientSender *>(this); }

    static FakeSender *Self(KelClientSender *s) { return reinterpret_cast<FakeSender *>(s); }
    static KelUint32 Send(KelClientSender *s, KelDataBuffer *payload, const KelEncoderPacketMetaData *m, void *data,
                          KelBool) {
        const KelUint8 *p = KelDataBufferGetDataConst(payload);
        Self(s)->packets.push_back({std::vector<uint8_t>(p, p + KelDataBufferGetLength(payload)), *m, data});
        return static_cast<KelUint32>(KelDataBufferGetLength(payload));
    }
    static KelUint32 BitRate(KelClientSender *s) { return Self(s)->bitRate; }
    static KelBool SetCache(KelClientSender *s, KelUint32 n) {
        Self(s)->cacheSize = n;
        return true;
    }
    static const KelEncoderPlugIn *Find(KelClientSender *s, KelUint32 pt, KelMedia *media, void **userData) {
        CodecRegistry *r = Self(s)->registry;
        return r ? KelCodecPlugInInfoVectorFindEncoder(r->Codecs(), r->Media(), pt, media, userData) : nullptr;
    }
    static constexpr KelClientSenderCodecOps kOps{Send, BitRate, SetCache, Find};
};

struct FakeReceiver {
    KelClientReceiverCodecHead head{&kOps};
    std::function<void(KelMediaFrame *)> onFrame;
    CodecRegistry *registry = nullptr;
    KelUint32 lost = 0;
    KelUint32 concealed = 0;
    KelUint32 firsSent = 0;
    bool hasFirst = false;
    KelUint32 firstTimestamp = 0;
    KelString description{};
    // The sender's wall clock at the stream's first timestamp.
    static constexpr KelTime kNtpBase = 1'700'000'000'000'000'000;

    KelAllocator heap{};

    explicit FakeReceiver(const char *text = "source 7") {
        KelMallocAllocatorConstruct(&heap);
        KelStringConstructCStr(&description, text, &heap);
    }
    ~FakeReceiver() { KelStringDestruct(&description); }
    FakeReceiver(const FakeReceiver &) = delete;
    FakeReceiver &operator=(const FakeReceiver &) = delete;

    KelClientReceiver *Get() { return reinterpret_cast<KelClientReceiver *>(this); }

    static FakeReceiver *Self(KelClientReceiver *r) { return reinterpret_cast<FakeReceiver *>(r); }
    // Signed distance from the first timestamp, so frames before it read negative.
    KelTime Elapsed(KelUint32 timestamp, KelUint32 clockRate) {
        if (!hasFirst) {
            hasFirst = true;
            firstTimestamp = timestamp;
        }
        const auto ticks = static_cast<KelInt32>(timestamp - firstTimestamp);
        return clockRate ? static_cast<KelTime>(ticks) * 1'000'000'000 / clockRate : 0;
    }
    static KelBool Process(KelClientReceiver *r, KelMediaFrame *f) {
        if (Self(r)->onFrame) {
            Self(r)->onFrame(f);
        }
        return true;
    }
    static void DecodedRate(KelClientReceiver *, KelBool) {}
    static void ByteStats(KelClientReceiver *, KelUint32, KelUint32) {}
    static KelThreadPool *Pool(KelClientReceiver *) { return nullptr; }
    static void SendFir(KelClientReceiver *r) { ++Self(r)->firsSent; }
    static void ClearFir(KelClientReceiver *) {}
    static KelBool Nack(KelClientReceiver *, KelUint16) { return false; }
    static KelTime Ntp(KelClientReceiver *r, KelUint32 ts) { return kNtpBase + Self(r)->Elapsed(ts, 8000); }
    static KelTime ElapsedOp(KelClientReceiver *r, KelUint32 ts, KelUint32 rate) { return Self(r)->Elapsed(ts, rate); }
    static void Lost(KelClientReceiver *r, KelUint32 n) { Self(r)->lost += n; }
    static void Concealed(KelClientReceiver *r, KelUint32 n) { Self(r)->concealed += n; }
    static const KelDecoderPlugIn *Find(KelClientReceiver *r, KelUint32 pt, KelMedia *media, void **userData) {
        CodecRegistry *reg = Self(r)->registry;
        return reg ? KelCodecPlugInInfoVectorFindDecoder(reg->Codecs(), reg->Media(), pt, media, userData) : nullptr;
    }
    static const KelString *Description(KelClientReceiver *r) { return &Self(r)->description; }
    static constexpr KelClientReceiverCodecOps kOps{Process, DecodedRate, ByteStats, Pool,      SendFir,
                                                    ClearFir, Nack,       Nack,      Nack,      Ntp,
                                                    ElapsedOp, Lost,      Concealed, Find,      Description};
};

}  // namespace keltest

#endif
