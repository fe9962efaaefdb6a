// The codec contract: every wrapper reaches its own slot with its arguments,
// the slots that may be null read as their documented answers, references
// destroy the object on the last release, the services reach the owner
// unless a delegate takes their place, and the registry finds tables by
// payload type through the negotiated media list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/Client/PlugIn/KelCodecPlugInInfo.h"
#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestCodecOwner.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// Every slot call of the recording codecs, as "slot:arguments".
std::vector<std::string> calls;
int destroyed = 0;

void Note(int slot, const std::string &args = "") { calls.push_back(std::to_string(slot) + ":" + args); }

struct RecEncoder {
    KelEncoder head;
    KelAllocator *allocator;
};

KelEncoder *ECreate(const KelSource *source, const KelMedia *media, KelClientSender *sender, void *userData,
                    KelAllocator *allocator);
void EDestroy(KelEncoder *e) {
    ++destroyed;
    auto *r = reinterpret_cast<RecEncoder *>(e);
    KelEncoderDestruct(e);
    KelAllocatorDeallocate(r->allocator, r, sizeof *r);
}
KelBool EEncode(KelEncoder *, KelMediaFrame *f) { Note(2, std::to_string(f->size)); return true; }
KelBool EPreferred(KelEncoder *, KelVector_KelMediaFormat *) { Note(3); return true; }
KelBool EFormats(KelEncoder *, KelVector_KelMediaFormat *) { Note(4); return false; }
void EResolution(KelEncoder *, const KelEncoderResolution *r) { Note(5, std::to_string(r->width) + "x" + std::to_string(r->height)); }
void EFrameRate(KelEncoder *, KelUint32 v) { Note(6, std::to_string(v)); }
void EBitRate(KelEncoder *, KelUint32 v) { Note(7, std::to_string(v)); }
KelUint32 EInputRate(KelEncoder *) { Note(8); return 8; }
KelUint32 ENominal(KelEncoder *) { Note(9); return 9; }
KelUint32 EPreferredRate(KelEncoder *) { Note(10); return 10; }
void ERange(KelEncoder *, KelUint32 *lo, KelUint32 *hi) { Note(11); *lo = 110; *hi = 111; }
KelUint32 ECache(KelEncoder *) { Note(12); return 12; }
KelBool ENack(KelEncoder *, KelUint16 s) { Note(13, std::to_string(s)); return true; }
void EFir(KelEncoder *) { Note(14); }
void EReport(KelEncoder *, KelUint32 ssrc, const KelRtcpReportBlock *) { Note(15, std::to_string(ssrc)); }
void EReset(KelEncoder *) { Note(16); }
void EStop(KelEncoder *) { Note(17); }
void ELeaky(KelEncoder *, KelUint8 v) { Note(18, std::to_string(v)); }
KelUint32 EVersion(KelEncoder *) { Note(19); return 19; }
void ESetVersion(KelEncoder *, KelUint32 v) { Note(20, std::to_string(v)); }
void EPause(KelEncoder *) { Note(21); }
void EResume(KelEncoder *) { Note(22); }
KelBool ERtx(const KelMedia *m) { Note(23, KelMediaGetCodecMimeTypeCStr(m)); return true; }
void EPace(KelEncoder *, const KelEncoderResolution *lo, const KelEncoderResolution *hi, KelUint32 a, KelUint32 b,
           KelUint32 c, KelUint32 d, KelUint32 e, KelUint32 f) {
    Note(24, std::to_string(lo->width) + "," + std::to_string(hi->height) + "," + std::to_string(a) + "," +
                 std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d) + "," + std::to_string(e) +
                 "," + std::to_string(f));
}
KelUint32 EQuality(KelEncoder *) { Note(25); return 25; }

KelEncoderPlugIn encoderTable;
KelEncoderPlugIn encoderTableNoStop;

KelEncoder *ECreate(const KelSource *source, const KelMedia *media, KelClientSender *sender, void *userData,
                    KelAllocator *allocator) {
    Note(0, std::to_string(KelSourceGetId(source)) + "," + std::to_string(reinterpret_cast<uintptr_t>(userData)));
    auto *r = static_cast<RecEncoder *>(KelAllocatorAllocate(allocator, sizeof(RecEncoder)));
    if (r == nullptr) {
        return nullptr;
    }
    if (KelEncoderConstructBase(&r->head, &encoderTable, media, sender) == nullptr) {
        KelAllocatorDeallocate(allocator, r, sizeof *r);
        return nullptr;
    }
    r->allocator = allocator;
    return &r->head;
}

struct RecDecoder {
    KelDecoder head;
    KelAllocator *allocator;
};

KelDecoderPlugIn decoderTable;
KelDecoderPlugIn decoderTableNulls;

KelDecoder *DCreate(const KelSource *, const KelMedia *media, KelClientReceiver *receiver, void *,
                    KelAllocator *allocator) {
    Note(0);
    auto *r = static_cast<RecDecoder *>(KelAllocatorAllocate(allocator, sizeof(RecDecoder)));
    if (r == nullptr) {
        return nullptr;
    }
    if (KelDecoderConstructBase(&r->head, &decoderTable, media, receiver) == nullptr) {
        KelAllocatorDeallocate(allocator, r, sizeof *r);
        return nullptr;
    }
    r->allocator = allocator;
    return &r->head;
}
void DDestroy(KelDecoder *d) {
    ++destroyed;
    auto *r = reinterpret_cast<RecDecoder *>(d);
    KelDecoderDestruct(d);
    KelAllocatorDeallocate(r->allocator, r, sizeof *r);
}
KelBool DDecode(KelDecoder *, const KelRtpHeader *h, KelMediaPayload *) { Note(2, std::to_string(h->sequenceNumber)); return true; }
KelBool DDebug(KelDecoder *, KelDecoderDebugInfo *) { Note(3); return true; }
KelUint32 DVersion(KelDecoder *) { Note(4); return 4; }
void DSetVersion(KelDecoder *, KelUint32 v) { Note(5, std::to_string(v)); }
KelUint32 DNack(KelDecoder *) { Note(6); return 64; }

class CodecPlugInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCodecPlugInInitialize());
        KelEncoderPlugInConstruct(&encoderTable, ECreate, EDestroy, EEncode, EPreferred, EFormats, EResolution,
                                  EFrameRate, EBitRate, EInputRate, ENominal, EPreferredRate, ERange, ECache, ENack,
                                  EFir, EReport, EReset, EStop, ELeaky, EVersion, ESetVersion, EPause, EResume, ERtx,
                                  EPace, EQuality);
        encoderTableNoStop = encoderTable;
        encoderTableNoStop.stop = nullptr;
        KelDecoderPlugInConstruct(&decoderTable, DCreate, DDestroy, DDecode, DDebug, DVersion, DSetVersion, DNack);
        decoderTableNulls = decoderTable;
        decoderTableNulls.getDebug = nullptr;
        decoderTableNulls.getNackWindowSize = nullptr;
        calls.clear();
        destroyed = 0;
        ASSERT_NE(KelSourceConstruct(&source, KEL_SOURCETYPE_AUDIO, 77, alloc.Get()), nullptr);
        ASSERT_NE(KelMediaConstruct(&media, 96, "TEST", alloc.Get()), nullptr);
        KelMediaSetClockRate(&media, 16000);
    }
    void TearDown() override {
        KelMediaDestruct(&media);
        KelSourceDestruct(&source);
        KelCodecPlugInUninitialize();
    }
    KelEncoder *NewEncoder(KelClientSender *sender) {
        return KelEncoderCreate(&encoderTable, &source, &media, sender, reinterpret_cast<void *>(5), alloc.Get());
    }

    KelTestAllocator alloc;
    KelSource source;
    KelMedia media;
};

TEST_F(CodecPlugInTest, TablesKeepTheirSlotOrder) {
    // The struct is the wire between separately built codecs and the engine:
    // its slots are pointers in declared order, nothing else.
    static_assert(sizeof(KelEncoderPlugIn) == 26 * sizeof(void (*)()));
    static_assert(sizeof(KelDecoderPlugIn) == 7 * sizeof(void (*)()));
    EXPECT_EQ(reinterpret_cast<void *>(encoderTable.setVersion), reinterpret_cast<void *>(ESetVersion));
    EXPECT_EQ(reinterpret_cast<void *>(encoderTable.getCurrentQuality), reinterpret_cast<void *>(EQuality));
    EXPECT_EQ(reinterpret_cast<void *>(decoderTable.getNackWindowSize), reinterpret_cast<void *>(DNack));
}

TEST_F(CodecPlugInTest, EveryEncoderWrapperReachesItsSlot) {
    keltest::FakeSender sender;
    KelEncoder *e = NewEncoder(sender.Get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"0:77,5"}));
    EXPECT_EQ(KelEncoderGetPayloadType(e), 96);
    EXPECT_STREQ(KelStringGetCStr(KelEncoderGetMimeType(e)), "TEST");
    EXPECT_EQ(KelEncoderGetSender(e), sender.Get());

    KelVector_KelMediaFormat formats;
    KelVectorConstructDefault(&formats, alloc.Get());
    KelMediaFrame frame{};
    frame.size = 42;
    KelEncoderResolution lo{160, 120}, hi{1280, 720};
    KelRtcpReportBlock report{};
    KelUint32 min = 0, max = 0;
    calls.clear();
    struct Case {
        std::function<KelUint32()> call;
        std::string expected;
        KelUint32 result;
    };
    const Case cases[] = {
        {[&] { return KelEncoderEncode(e, &frame); }, "2:42", 1},
        {[&] { return KelEncoderGetPreferredMediaFormats(e, &formats); }, "3:", 1},
        {[&] { return KelEncoderGetMediaFormats(e, &formats); }, "4:", 0},
        {[&] { KelEncoderSetTargetResolution(e, &hi); return 0u; }, "5:1280x720", 0},
        {[&] { KelEncoderSetTargetFrameRate(e, 30); return 0u; }, "6:30", 0},
        {[&] { KelEncoderSetTargetBitRate(e, 64000); return 0u; }, "7:64000", 0},
        {[&] { return KelEncoderGetInputFrameRate(e); }, "8:", 8},
        {[&] { return KelEncoderGetNominalBitRate(e); }, "9:", 9},
        {[&] { return KelEncoderGetPreferredBitRate(e); }, "10:", 10},
        {[&] { KelEncoderGetBitRateRange(e, &min, &max); return min * 1000 + max; }, "11:", 110111},
        {[&] { return KelEncoderGetCacheSize(e); }, "12:", 12},
        {[&] { return KelEncoderProcessNack(e, 65535); }, "13:65535", 1},
        {[&] { KelEncoderSendIntra(e); return 0u; }, "14:", 0},
        {[&] { KelEncoderProcessReceiverReport(e, 0xDEADBEEF, &report); return 0u; }, "15:3735928559", 0},
        {[&] { KelEncoderReset(e); return 0u; }, "16:", 0},
        {[&] { KelEncoderStop(e); return 0u; }, "17:", 0},
        {[&] { KelEncoderProcessLeakyBucketThresholdNotification(e, 200); return 0u; }, "18:200", 0},
        {[&] { return KelEncoderGetVersion(e); }, "19:", 19},
        {[&] { KelEncoderSetDecoderVersion(e, 3); return 0u; }, "20:3", 0},
        {[&] { KelEncoderPause(e); return 0u; }, "21:", 0},
        {[&] { KelEncoderResume(e); return 0u; }, "22:", 0},
        {[&] { return KelUint32(encoderTable.doesRtx(&media)); }, "23:TEST", 1},
        {[&] { KelEncoderSetPaceParams(e, &lo, &hi, 1, 2, 3, 4, 5, 6); return 0u; }, "24:160,720,1,2,3,4,5,6", 0},
        {[&] { return KelEncoderGetCurrentEncodedQuality(e); }, "25:", 25},
    };
    for (const Case &c : cases) {
        calls.clear();
        EXPECT_EQ(c.call(), c.result) << c.expected;
        EXPECT_EQ(calls, (std::vector<std::string>{c.expected}));
    }
    KelVectorDestruct(&formats);
    KelEncoderRemoveReference(e);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(CodecPlugInTest, EveryDecoderWrapperReachesItsSlotAndNullSlotsReadAsNothing) {
    keltest::FakeReceiver receiver;
    KelDecoder *d = KelDecoderCreate(&decoderTable, &source, &media, receiver.Get(), nullptr, alloc.Get());
    ASSERT_NE(d, nullptr);
    KelRtpHeader h{};
    h.sequenceNumber = 9;
    calls.clear();
    EXPECT_TRUE(KelDecoderDecode(d, &h, nullptr));
    EXPECT_TRUE(KelDecoderGetDebug(d, nullptr));
    EXPECT_EQ(KelDecoderGetVersion(d), 4u);
    KelDecoderSetEncoderVersion(d, 11);
    EXPECT_EQ(KelDecoderGetNackWindowSize(d), 64u);
    EXPECT_EQ(calls, (std::vector<std::string>{"2:9", "3:", "4:", "5:11", "6:"}));
    EXPECT_EQ(KelDecoderGetPayloadType(d), 96u);

    d->plugIn = &decoderTableNulls;
    calls.clear();
    EXPECT_FALSE(KelDecoderGetDebug(d, nullptr));
    EXPECT_EQ(KelDecoderGetNackWindowSize(d), 0u);
    EXPECT_TRUE(calls.empty());
    KelDecoderRemoveReference(d);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(CodecPlugInTest, ANullStopCallsNothingAndTheLastReferenceStillDestroys) {
    KelEncoder *e = NewEncoder(nullptr);
    ASSERT_NE(e, nullptr);
    e->plugIn = &encoderTableNoStop;
    KelEncoderAddReference(e);
    calls.clear();
    KelEncoderStop(e);
    EXPECT_TRUE(calls.empty());
    KelEncoderRemoveReference(e);
    EXPECT_EQ(destroyed, 0);
    KelEncoderRemoveReference(e);
    EXPECT_EQ(destroyed, 1);
}

KelUint32 delegatedBytes = 0;
KelUint32 Delegate(KelEncoder *, KelDataBuffer *payload, const KelEncoderPacketMetaData *, void *, KelBool) {
    delegatedBytes += static_cast<KelUint32>(KelDataBufferGetLength(payload));
    return 1000;
}
KelUint32 DelegatedRate(KelEncoder *, void *argument) { return *static_cast<KelUint32 *>(argument); }

TEST_F(CodecPlugInTest, ServicesReachTheSenderUnlessADelegateTakesTheirPlace) {
    keltest::FakeSender sender;
    sender.bitRate = 48000;
    KelEncoder *e = NewEncoder(sender.Get());
    ASSERT_NE(e, nullptr);
    KelDataBuffer payload;
    ASSERT_NE(KelDataBufferConstruct(&payload, 3, alloc.Get()), nullptr);
    KelDataBufferSetLength(&payload, 3);
    KelEncoderPacketMetaData m;
    KelEncoderPacketMetaDataConstructAudio(&m, 160, true, 5);
    int tag = 0;

    EXPECT_EQ(KelEncoderPacketReady(e, &payload, &m, &tag, false), 3u);
    ASSERT_EQ(sender.packets.size(), 1u);
    EXPECT_EQ(sender.packets[0].metaData.timestampIncrement, 160u);
    EXPECT_EQ(sender.packets[0].metaData.precedenceClass, 1u);
    EXPECT_EQ(sender.packets[0].data, &tag);
    KelUint32 argument = 7;
    EXPECT_EQ(KelEncoderGetBitRate(e, &argument), 48000u);
    EXPECT_TRUE(KelEncoderSetCacheSize(e, 64));
    EXPECT_EQ(sender.cacheSize, 64u);

    KelEncoderSetPacketReadyDelegate(e, Delegate);
    KelEncoderSetGetBitRateDelegate(e, DelegatedRate);
    EXPECT_EQ(KelEncoderPacketReady(e, &payload, &m, &tag, false), 1000u);
    EXPECT_EQ(sender.packets.size(), 1u);  // nothing more reached the send path
    EXPECT_EQ(delegatedBytes, 3u);
    EXPECT_EQ(KelEncoderGetBitRate(e, &argument), 7u);

    KelEncoderSetPacketReadyDelegate(e, nullptr);
    EXPECT_EQ(KelEncoderPacketReady(e, &payload, &m, &tag, false), 3u);
    EXPECT_EQ(sender.packets.size(), 2u);
    KelDataBufferDestruct(&payload);
    KelEncoderRemoveReference(e);
}

TEST_F(CodecPlugInTest, AnEncoderWithoutSenderRefusesTheCacheSize) {
    KelEncoder *e = NewEncoder(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(KelEncoderSetCacheSize(e, 64));
    EXPECT_EQ(KelEncoderGetBitRate(e, nullptr), 0u);
    KelEncoderRemoveReference(e);
}

struct CountingReceiver : keltest::FakeReceiver {
    std::vector<std::pair<KelUint32, KelUint32>> byteStats;
};
void CountStats(KelClientReceiver *r, KelUint32 index, KelUint32 bytes) {
    reinterpret_cast<CountingReceiver *>(r)->byteStats.push_back({index, bytes});
}

TEST_F(CodecPlugInTest, DecoderServicesReachTheReceiver) {
    CountingReceiver receiver;
    KelClientReceiverCodecOps ops = keltest::FakeReceiver::kOps;
    ops.updateCodecSpecificByteStats = CountStats;
    receiver.head.ops = &ops;
    KelDecoder *d = KelDecoderCreate(&decoderTable, &source, &media, receiver.Get(), nullptr, alloc.Get());
    ASSERT_NE(d, nullptr);
    for (KelUint32 index : {0u, 2u, 3u, 100u}) {
        KelDecoderUpdateCodecSpecificByteStats(d, index, 10 + index);
    }
    EXPECT_EQ(receiver.byteStats, (std::vector<std::pair<KelUint32, KelUint32>>{{0, 10}, {2, 12}}));
    KelDecoderPacketsLost(d, 3);
    KelDecoderPacketsConcealed(d, 2);
    KelDecoderSendFir(d);
    EXPECT_EQ(receiver.lost, 3u);
    EXPECT_EQ(receiver.concealed, 2u);
    EXPECT_EQ(receiver.firsSent, 1u);
    // Elapsed time runs at the decoder media's clock rate (16 kHz here).
    EXPECT_EQ(KelDecoderGetElapsedTime(d, 1000), 0);
    EXPECT_EQ(KelDecoderGetElapsedTime(d, 1000 + 16000), 1'000'000'000);
    EXPECT_STREQ(KelStringGetCStr(KelClientReceiverGetDescription(receiver.Get())), "source 7");
    KelDecoderRemoveReference(d);
}

TEST_F(CodecPlugInTest, RegistryFindsTablesThroughTheMediaList) {
    keltest::LogCapture log("error@KelClient");
    keltest::CodecRegistry registry(alloc.Get());
    registry.Register("TEST", &encoderTable, &decoderTable);
    registry.Register("DECODEONLY", nullptr, &decoderTable);
    registry.AddMedia(96, "TEST", 16000);
    registry.AddMedia(97, "DECODEONLY", 8000);
    registry.AddMedia(98, "NOBODY", 8000);
    struct Case {
        KelUint32 payloadType;
        bool encoder;
        bool found;
        const char *error;
    };
    const Case cases[] = {
        {96, true, true, nullptr},
        {96, false, true, nullptr},
        {97, false, true, nullptr},
        {97, true, false, "No encoder plug-in registered for codec DECODEONLY"},
        {98, false, false, "No decoder plug-in registered for codec NOBODY"},
        {99, true, false, "Payload type 99 not registered"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payloadType);
        log.Clear();
        KelMedia out;
        void *userData = reinterpret_cast<void *>(1);
        const void *table =
            c.encoder ? static_cast<const void *>(KelCodecPlugInInfoVectorFindEncoder(
                            registry.Codecs(), registry.Media(), c.payloadType, &out, &userData))
                      : static_cast<const void *>(KelCodecPlugInInfoVectorFindDecoder(
                            registry.Codecs(), registry.Media(), c.payloadType, &out, &userData));
        EXPECT_EQ(table != nullptr, c.found);
        if (table != nullptr) {
            EXPECT_EQ(KelMediaGetPayloadType(&out), c.payloadType);
            EXPECT_EQ(userData, nullptr);
            KelMediaDestruct(&out);
            EXPECT_TRUE(log.Messages("ERROR").empty());
        } else {
            EXPECT_EQ(log.Messages("ERROR"), (std::vector<std::string>{c.error}));
        }
    }
}

TEST_F(CodecPlugInTest, HeadConstructionUndoesItsWorkOnEveryRefusedAllocation) {
    KelVector_KelUint bindings;
    KelVectorConstructDefault(&bindings, alloc.Get());
    for (KelUint b : {100u, 101u}) {
        KelVectorPushBack(&bindings, &b);
    }
    KelMediaSetBindings(&media, &bindings);
    KelVectorDestruct(&bindings);
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelEncoder *e = NewEncoder(nullptr);
        if (e == nullptr) {
            return false;
        }
        KelEncoderRemoveReference(e);
        return true;
    });
}

}  // namespace
