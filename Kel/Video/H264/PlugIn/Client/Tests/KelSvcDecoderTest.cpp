// The H.264 SVC decoder plug-in: the shared SVC and AVC streams packetised
// as a sender does and decoded through the Decode slot (in order, and
// reordered within the cache window with duplicates), the receive cache and
// scheduling rules on hand-made packets, repair requests, the settings, and
// destruction while tasks are queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderInternal_.h"
#include "Kel/Video/H264/PlugIn/Client/Tests/KelSvcDecoderTestSupport.h"

namespace {

using namespace svcdectest;

class SvcDecoder : public ::testing::Test {
  protected:
    void SetUp() override {
        StartModules();
        KelH264SvcDecoderPlugInResetSettings_();
    }
    void TearDown() override { KelH264SvcDecoderPlugInResetSettings_(); }
};

// The test clock for the scope.
struct TestClock {
    TestClock() { KelTimeSetTestClock_(true, KelTimeSecs(1000)); }
    ~TestClock() { KelTimeSetTestClock_(false, 0); }
};

// ---- Creation, the table and the settings ----

TEST_F(SvcDecoder, CreationFollowsTheMedia) {
    struct Case {
        const char *codec;
        KelUint clockRate;
        bool created;
        KelUint32 nackWindow;
        KelUint32 maxSLayers;
    };
    const Case cases[] = {
        {"H264-SVC", 90000, true, 1024, 6},
        {"H264", 90000, true, 0, 1},
        {"H264-SVC", 8000, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.clockRate));
        Rig rig(c.codec, KEL_SOURCETYPE_VIDEO, c.clockRate);
        ASSERT_EQ(rig.Create(), c.created);
        if (!c.created) {
            continue;
        }
        EXPECT_EQ(KelDecoderGetNackWindowSize(rig.Decoder()), c.nackWindow);
        EXPECT_EQ(rig.Svc()->maxSLayers, c.maxSLayers);
        EXPECT_EQ(KelDecoderGetVersion(rig.Decoder()), KelH264DecoderGetCodecVersion());
        EXPECT_EQ(KelDecoderGetPlugIn(rig.Decoder())->getDebug, nullptr);
    }
}

TEST_F(SvcDecoder, SettingsStoreOnlyTheLevelsAndSourcesTheyName) {
    KelH264SvcDecoderPlugInSetDecodeAgeLimit(0, KelTimeMsecs(5));
    KelH264SvcDecoderPlugInSetDecodeAgeLimit(4, KelTimeMsecs(5));
    KelH264SvcDecoderPlugInSetDecodeAgeLimit(2, KelTimeMsecs(5));
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDecodeAgeLimit(0), KEL_TIME_INFINITE);
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDecodeAgeLimit(4), KEL_TIME_INFINITE);
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDecodeAgeLimit(1), KelTimeMsecs(70));
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDecodeAgeLimit(2), KelTimeMsecs(5));
    KelH264SvcDecoderPlugInSetDisplayAgeLimit(KEL_SOURCETYPE_AUDIO, KelTimeMsecs(5));
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDisplayAgeLimit(KEL_SOURCETYPE_AUDIO), KEL_TIME_INFINITE);
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDisplayAgeLimit(KEL_SOURCETYPE_VIDEO), KelTimeMsecs(350));
    EXPECT_EQ(KelH264SvcDecoderPlugInGetDisplayAgeLimit(KEL_SOURCETYPE_APPLICATION), KelTimeSecs(1));
}

// ---- The shared streams through the Decode slot ----

struct StreamCase {
    const char *stream;
    const char *op;  // the highest operating point
    const char *codec;
};

const StreamCase kStreams[] = {
    {"avc_baseline_cavlc_slices4", "d0", "H264"},
    {"avc_high_cabac_8x8_wp", "d0", "H264"},
    {"oh_s2t1_cavlc", "d1", "H264-SVC"},
    {"jsvm_s2_cavlc", "d1", "H264-SVC"},
    {"jsvm_cgs3_cavlc", "d2", "H264-SVC"},
    {"oh_s3t1_cabac_720p", "d2", "H264-SVC"},
};

// Returns how many displayed pictures differ from the digests.
// codecPool: the call engine's codec pool (intake and decode tasks run
// there, several at once), else the decoder's own one-thread pool.
void DecodeAndCompare(const StreamCase &c, const std::vector<Packet> &arrivals, size_t accessUnits,
                      KelThreadPool *codecPool = nullptr, bool noRequests = false) {
    const std::vector<std::string> want = ReadMd5s(StreamDir() / (std::string(c.stream) + "." + c.op + ".md5"));
    ASSERT_EQ(want.size(), accessUnits);
    Rig rig(c.codec);
    rig.receiver.codecPool = codecPool;
    ASSERT_TRUE(rig.Create());
    // Frames arrive at the stream's own pace (30 per second) on the test
    // clock, so fast-forward suppression leaves them alone.
    TestClock clock;
    KelUint32 lastTimestamp = arrivals.empty() ? 0 : arrivals[0].timestamp;
    bool first = true;
    for (const Packet &p : arrivals) {
        if (p.timestamp != lastTimestamp) {
            rig.Drain();
            KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
            lastTimestamp = p.timestamp;
        }
        EXPECT_TRUE(rig.Feed(p));
        // The first packet carries the parameter sets. A decoder that has
        // seen nothing yet cannot tell that a slice taken before it came too
        // early (a sender repairs that start with an intra picture on
        // request), so on the codec threads it is taken alone.
        if (first && codecPool != nullptr) {
            rig.Drain();
        }
        first = false;
    }
    rig.Drain();
    std::vector<Frame> frames;
    {
        std::lock_guard<std::mutex> lock(rig.receiver.mutex);
        frames = rig.receiver.frames;
    }
    // Every access unit but possibly the last intra one is shown once.
    ASSERT_GE(frames.size() + 1, want.size());
    size_t differing = 0;
    for (size_t i = 0; i < frames.size() && i < want.size(); ++i) {
        if (frames[i].md5 != want[i] && differing++ < 3) {
            ADD_FAILURE() << "picture " << i << " differs";
        }
        EXPECT_EQ(frames[i].codec, c.codec);
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(rig.receiver.Firs(), 0);
    if (noRequests) {
        // Nothing was lost and the layer table is known from the first
        // packet on: no packet is asked for again, whatever its packet type
        // (single units and FU-A carry no PACSI).
        std::lock_guard<std::mutex> lock(rig.receiver.mutex);
        EXPECT_TRUE(rig.receiver.nacksSent.empty()) << rig.receiver.nacksSent.size() << " NACKs, the first for "
                                                    << rig.receiver.nacksSent.front();
    }
}

TEST_F(SvcDecoder, SharedStreamsInOrderGiveTheReferencePictures) {
    for (const StreamCase &c : kStreams) {
        SCOPED_TRACE(c.stream);
        const Bytes stream = ReadFile(StreamDir() / (std::string(c.stream) + ".264"));
        if (stream.empty()) {
            KEL_TEST_SVC_STREAMS_MISSING() << "no " << (StreamDir() / c.stream).string() << ".264";
        }
        KelTestAllocator alloc;
        const Packetised p = Packetise(stream, 65000, 0xFFFFFFFFu - 9000, 1200, alloc.Get());
        DecodeAndCompare(c, p.packets, p.accessUnits);
    }
}

// With a scalability information SEI the decoder keeps its layer table:
// layers are decoded in order, one frame at a time, and a packet that
// arrives late or twice (reordered within the cache window) still finds its
// place.
TEST_F(SvcDecoder, SharedSvcStreamsWithLayerTableSurviveReorderingAndDuplicates) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 random(seed);
    for (const StreamCase &c : kStreams) {
        if (std::string(c.codec) == "H264") {
            continue;
        }
        SCOPED_TRACE(c.stream);
        const Bytes stream = ReadFile(StreamDir() / (std::string(c.stream) + ".264"));
        if (stream.empty()) {
            KEL_TEST_SVC_STREAMS_MISSING() << "no " << (StreamDir() / c.stream).string() << ".264";
        }
        KelTestAllocator alloc;
        const Packetised p = Packetise(WithScalabilityInfo(stream, alloc.Get()), 65000, 0xFFFFFFFFu - 9000, 1200,
                                       alloc.Get());
        {
            SCOPED_TRACE("in order");
            DecodeAndCompare(c, p.packets, p.accessUnits, nullptr, true);
        }
        // Within each access unit: swap neighbours and repeat some packets.
        std::vector<Packet> arrivals;
        for (size_t i = 0; i < p.packets.size(); ++i) {
            arrivals.push_back(p.packets[i]);
            if (random() % 5 == 0) {
                arrivals.push_back(p.packets[i]);
            }
        }
        for (size_t i = 0; i + 1 < arrivals.size(); ++i) {
            if (arrivals[i].timestamp == arrivals[i + 1].timestamp && random() % 3 == 0) {
                std::swap(arrivals[i], arrivals[i + 1]);
                ++i;
            }
        }
        {
            SCOPED_TRACE("reordered, duplicated");
            DecodeAndCompare(c, arrivals, p.accessUnits);
        }
        // Intake and decode tasks on four codec threads: packets are taken
        // in whatever order the threads run them.
        KelThreadPool pool;
        ASSERT_NE(KelThreadPoolConstruct(&pool, "codec", 0, 0, 4, 1024, alloc.Get()), nullptr);
        {
            SCOPED_TRACE("codec pool of 4 threads");
            DecodeAndCompare(c, p.packets, p.accessUnits, &pool, true);
        }
        KelThreadPoolDestruct(&pool);
    }
}

// ---- The serialized decoder actions ----

std::mutex serializedMutex;
Bytes serialized;
void Serialize(KelSvcDecoder *, const void *bytes, KelSizeT length) {
    std::lock_guard<std::mutex> lock(serializedMutex);
    const auto *b = static_cast<const KelUint8 *>(bytes);
    serialized.insert(serialized.end(), b, b + length);
}

// Reads a value of the record stream at *at; false past its end.
template <typename T>
bool Take(const Bytes &b, size_t *at, T *value) {
    if (*at + sizeof(T) > b.size()) {
        return false;
    }
    std::memcpy(value, b.data() + *at, sizeof(T));
    *at += sizeof(T);
    return true;
}

// The records replayed on a decoder of the plug-in's configuration: the
// digests of the pictures the records say were displayed; empty at a record
// that does not read.
std::vector<std::string> Replay(const Bytes &records, KelAllocator *a) {
    KelH264DecCfg cfg;
    KelH264DecCfgConstruct(&cfg);
    KelH264DecCfgSetDecLoopMode(&cfg, 1);
    KelH264DecCfgSetMaxSLyrs(&cfg, 6);
    KelH264DecCfgSetAnnexB(&cfg, false);
    KelH264DecCfgSetMaxThreads(&cfg, kelH264DecMaxThreads);
    KelH264Decoder decoder;
    EXPECT_NE(KelH264DecoderConstruct(&decoder, &cfg, a), nullptr);
    KelH264DecCfgDestruct(&cfg);
    std::vector<std::string> shown;
    std::string fetched;
    size_t at = 0;
    bool ok = true;
    KelUint32 action = 0;
    while (ok && at < records.size() && Take(records, &at, &action)) {
        if (action == 0) {
            KelUint32 length = 0;
            ok = Take(records, &at, &length) && at + length + 4 + 4 + 4 <= records.size();
            if (!ok) {
                break;
            }
            KelDataBuffer nal;
            KelDataBufferConstruct(&nal, length, a);
            KelDataBufferWriteBytes(&nal, records.data() + at, length);
            at += length;
            const KelUint8 rFlag = records[at];
            at += 4 + 4;  // flags, then the sequence number twice
            KelUint32 timestamp = 0;
            Take(records, &at, &timestamp);
            KelUint32 layers = 0;
            KelH264DecoderDecode(&decoder, &nal, rFlag, timestamp, &layers);
            KelDataBufferDestruct(&nal);
        } else if (action == 1) {
            KelUint32 layer = 0;
            ok = Take(records, &at, &layer);
            KelYuv420Image image;
            KelYuv420ImageConstructDefault(&image, a);
            KelH264DecodedImageInfo info;
            KelH264DecodedImageInfoConstructDefault(&info);
            KelBool interpolated = false;
            fetched = KelH264DecoderGetYuv420Image(&decoder, layer, &image, &info, &interpolated) ==
                              KEL_H264_STATUS_Success
                          ? PictureMd5(&image)
                          : "";
            KelH264DecodedImageInfoDestruct(&info);
            KelYuv420ImageDestruct(&image);
        } else if (action == 2) {
            KelH264DecoderFrameReset(&decoder);
        } else if (action == 3) {
            shown.push_back(fetched);
        } else if (action == 4) {
            KelUint32 count = 0, mode = 0;
            ok = Take(records, &at, &count) && Take(records, &at, &mode);
            KelH264DecoderSetNumSLyrsToDecode(&decoder, count, mode);
        } else {
            ok = false;
        }
    }
    KelH264DecoderDestruct(&decoder);
    EXPECT_TRUE(ok) << "record at byte " << at << " does not read (action " << action << ")";
    return ok ? shown : std::vector<std::string>{};
}

// With the serialize callback the decoder writes down every action it takes
// on its H.264 decoder (NAL units, layer settings, resets, fetches and
// displays): replayed on a decoder of its own, they give the very pictures
// the plug-in showed, also where packets arrived reordered.
TEST_F(SvcDecoder, SerializedActionsReplayToTheShownPictures) {
    const StreamCase &c = kStreams[2];  // two spatial layers
    const Bytes stream = ReadFile(StreamDir() / (std::string(c.stream) + ".264"));
    if (stream.empty()) {
        KEL_TEST_SVC_STREAMS_MISSING() << "no " << (StreamDir() / c.stream).string() << ".264";
    }
    KelTestAllocator alloc;
    const Packetised p = Packetise(WithScalabilityInfo(stream, alloc.Get()), 100, 0, 1200, alloc.Get());
    std::vector<Packet> arrivals = p.packets;
    for (size_t i = 3; i + 1 < arrivals.size(); i += 7) {
        if (arrivals[i].timestamp == arrivals[i + 1].timestamp) {
            std::swap(arrivals[i], arrivals[i + 1]);
        }
    }
    {
        std::lock_guard<std::mutex> lock(serializedMutex);
        serialized.clear();
    }
    Rig rig(c.codec);
    ASSERT_TRUE(rig.Create());
    KelSvcDecoderRegisterSerializeBitstreamCallback(rig.Svc(), Serialize);
    TestClock clock;
    KelUint32 lastTimestamp = arrivals[0].timestamp;
    for (const Packet &packet : arrivals) {
        if (packet.timestamp != lastTimestamp) {
            rig.Drain();
            KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
            lastTimestamp = packet.timestamp;
        }
        rig.Feed(packet);
    }
    rig.Drain();
    std::vector<std::string> want;
    {
        std::lock_guard<std::mutex> lock(rig.receiver.mutex);
        for (const Frame &f : rig.receiver.frames) {
            want.push_back(f.md5);
        }
    }
    ASSERT_GE(want.size() + 1, p.accessUnits);
    Bytes records;
    {
        std::lock_guard<std::mutex> lock(serializedMutex);
        records = serialized;
    }
    EXPECT_EQ(Replay(records, alloc.Get()), want);
}

}  // namespace

namespace {

using namespace svcdectest;

// ---- The receive cache on hand-made packets ----

// A STAP-A of a PACSI (base layer, temporal level 0, S and E) and a filler
// data unit: cached, never intra, never decoded before an intra frame, and
// (having a PACSI) no reason for an intra request of its own.
Packet Filler(KelUint16 seq, KelUint32 ts) {
    KelTestAllocator alloc;
    KelAllocator *a = alloc.Get();
    KelH264SvcPacsi pacsi;
    KelH264SvcPacsiConstruct(&pacsi, a);
    KelH264SvcPacsiSetNri(&pacsi, 3);
    KelH264SvcPacsiSetY(&pacsi, 1);
    KelH264SvcPacsiSetS(&pacsi, 1);
    KelH264SvcPacsiSetE(&pacsi, 1);
    KelDataBuffer pb, filler, stap;
    KelDataBufferConstruct(&pb, 0, a);
    EXPECT_TRUE(KelH264SvcPacsiEncodeToBuffer(&pacsi, &pb, a));
    KelH264SvcPacsiDestruct(&pacsi);
    const KelUint8 fillerBytes[] = {0x0C, 0xFF, 0xFF, 0x80};
    KelDataBufferConstruct(&filler, sizeof fillerBytes, a);
    KelDataBufferWriteBytes(&filler, fillerBytes, sizeof fillerBytes);
    KelVector_KelDataBuffer units;
    KelVectorConstructDefault(&units, a);
    KelVectorPushBack(&units, &pb);
    KelVectorPushBack(&units, &filler);
    KelDataBufferConstruct(&stap, 0, a);
    EXPECT_TRUE(KelH264RtpPacketBuildStapA(&units, &stap, a));
    const KelUint8 *b = KelDataBufferGetDataConst(&stap);
    Packet out{seq, ts, Bytes(b, b + KelDataBufferGetLength(&stap))};
    KelDataBufferDestruct(&stap);
    KelVectorDestruct(&units);
    KelDataBufferDestruct(&filler);
    KelDataBufferDestruct(&pb);
    return out;
}
// A FU-A fragment of a non-IDR slice.
Packet FuA(KelUint16 seq, KelUint32 ts, bool start, bool end) {
    return {seq, ts, {0x7C, static_cast<KelUint8>((start ? 0x80 : 0) | (end ? 0x40 : 0) | 1), 0xAA, 0xBB}};
}

struct CacheStep {
    Packet packet;
};

struct CacheCase {
    const char *name;
    std::vector<Packet> packets;
    std::vector<KelUint16> held;     // sequence numbers the cache holds at the end
    std::vector<KelUint16> notHeld;  // and those it does not
    KelUint16 latest;
    int firs;
};

TEST_F(SvcDecoder, ReceiveCacheTable) {
    const KelUint32 t = 1000;
    const CacheCase cases[] = {
        {"10, 12, 11", {Filler(10, t), Filler(12, t), Filler(11, t)}, {10, 11, 12}, {}, 12, 0},
        {"a gap is marked not valid", {Filler(10, t), Filler(12, t)}, {10, 12}, {11}, 12, 0},
        {"1,023 behind is cached", {Filler(3000, t), Filler(1977, t)}, {3000, 1977}, {}, 3000, 0},
        {"1,024 behind is too old (temporal level 0: intra)", {Filler(3000, t), Filler(1976, t)}, {3000}, {1976},
         3000, 1},
        {"65535 then 0 is one step on", {Filler(65535, t), Filler(0, t)}, {65535, 0}, {}, 0, 0},
        // Half the sequence space away is neither before nor after: too old.
        {"32,768 away is too old", {Filler(100, t), Filler(32868, t)}, {100}, {32868}, 100, 1},
        {"32,767 ahead is after", {Filler(100, t), Filler(32867, t)}, {32867}, {100}, 32867, 0},
        {"a jump far ahead purges at most the whole cache", {Filler(1, t), Filler(30001, t)}, {30001}, {1}, 30001, 0},
        {"timestamp 5,400,000 on keeps the cache", {Filler(1, t), Filler(2, t + 5400000)}, {1, 2}, {}, 2, 0},
        {"one sample more resets and asks for intra", {Filler(1, t), Filler(2, t + 5400000), Filler(3, t + 10800001)},
         {3}, {1, 2}, 3, 1},
        {"FU-A with start and end is refused (intra at TL0)", {FuA(5, t, true, true)}, {}, {5}, 0, 1},
        {"a middle fragment waits for its start", {FuA(6, t, false, false), FuA(7, t, false, true)}, {6, 7}, {}, 7,
         0},
        {"a duplicate is ignored", {Filler(8, t), Filler(8, t)}, {8}, {}, 8, 0},
        {"an empty payload is refused (intra at TL0)", {Filler(8, t), {9, t, {}}}, {8}, {9}, 8, 1},
        {"a STAP-B is refused", {{9, t, {0x19, 0, 1, 2}}}, {}, {9}, 0, 1},
    };
    for (const CacheCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.Create());
        // Straight to intake: the tracker in front would take a packet far
        // behind for a retransmission.
        for (const Packet &p : c.packets) {
            rig.FeedAndDrain(p, true);
        }
        rig.Locked([&](KelSvcDecoder *d) {
            for (KelUint16 s : c.held) {
                EXPECT_TRUE(KelSvcDecoderInternal_::SlotHolds(d, s)) << s;
            }
            for (KelUint16 s : c.notHeld) {
                EXPECT_FALSE(KelSvcDecoderInternal_::SlotHolds(d, s)) << s;
            }
            if (!c.held.empty()) {
                EXPECT_EQ(d->latestReceivedSeq, c.latest);
            }
            return 0;
        });
        EXPECT_EQ(rig.receiver.Firs(), c.firs);
    }
}

TEST_F(SvcDecoder, SkipDecodeAcceptsEverythingAndCachesNothing) {
    Rig rig;
    ASSERT_TRUE(rig.Create());
    KelH264SvcDecoderPlugInSkipDecode(true);
    EXPECT_TRUE(rig.FeedAndDrain(Filler(1, 0)));
    EXPECT_TRUE(rig.FeedAndDrain({2, 0, {}}));
    rig.Locked([](KelSvcDecoder *d) {
        EXPECT_FALSE(d->haveLatestReceived);
        return 0;
    });
    EXPECT_EQ(rig.receiver.Firs(), 0);
}

// ---- A plain H.264 stream: fragments, duplicates and stalls ----

class AvcStream : public SvcDecoder {
  protected:
    void SetUp() override {
        SvcDecoder::SetUp();
        const Bytes stream = ReadFile(StreamDir() / "avc_baseline_cavlc_slices4.264");
        if (stream.empty()) {
            KEL_TEST_SVC_STREAMS_MISSING() << "no avc_baseline_cavlc_slices4.264";
        }
        packets = Packetise(stream, 100, 90000, 1200, alloc.Get()).packets;
        want = ReadMd5s(StreamDir() / "avc_baseline_cavlc_slices4.d0.md5");
    }
    // The packets of the access unit with this timestamp index.
    std::vector<Packet> Unit(size_t index) {
        std::vector<Packet> out;
        for (const Packet &p : packets) {
            if (p.timestamp == 90000 + 3000 * index) {
                out.push_back(p);
            }
        }
        return out;
    }
    KelTestAllocator alloc;
    std::vector<Packet> packets;
    std::vector<std::string> want;
};

TEST_F(AvcStream, AFragmentBeforeItsStartIsKeptAndDecodedWithIt) {
    Rig rig("H264");
    ASSERT_TRUE(rig.Create());
    TestClock clock;
    std::vector<Packet> first = Unit(0);
    // The IDR slices go as FU-A; hold back the first fragment of the first one.
    auto start = std::find_if(first.begin(), first.end(), [](const Packet &p) {
        return (p.payload[0] & 0x1F) == 28 && (p.payload[1] & 0x80);
    });
    ASSERT_NE(start, first.end());
    const Packet held = *start;
    first.erase(start);
    for (const Packet &p : first) {
        rig.FeedAndDrain(p);
    }
    EXPECT_EQ(rig.Locked([](KelSvcDecoder *d) { return d->haveLastDecodedSeq; }), KelBool(true))
        << "the parameter sets decode";
    const KelUint16 next = static_cast<KelUint16>(held.seq + 1);
    EXPECT_TRUE(rig.Locked([&](KelSvcDecoder *d) {
        return KelSvcDecoderInternal_::SlotHolds(d, next) &&
               KelDataBufferGetLength(&KelSvcDecoderInternal_::Slot(d, next)->data) != 0;
    })) << "the fragment after the missing start stays cached";
    rig.FeedAndDrain(held);
    EXPECT_EQ(rig.Locked([&](KelSvcDecoder *d) {
                  return KelDataBufferGetLength(&KelSvcDecoderInternal_::Slot(d, next)->data);
              }),
              0u);
    // The duplicate of a decoded packet is not decoded again.
    rig.FeedAndDrain(held);
    EXPECT_EQ(rig.Locked([&](KelSvcDecoder *d) {
                  return KelDataBufferGetLength(&KelSvcDecoderInternal_::Slot(d, held.seq)->data);
              }),
              0u);
    KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
    for (const Packet &p : Unit(1)) {
        rig.FeedAndDrain(p);
    }
    // The first picture shows when the second starts, the second once complete.
    ASSERT_EQ(rig.receiver.FrameCount(), 2u);
    EXPECT_EQ(rig.receiver.frames[0].md5, want[0]);
    EXPECT_EQ(rig.receiver.frames[1].md5, want[1]);
}

TEST_F(AvcStream, AStallFiveBehindAsksForIntra) {
    Rig rig("H264");
    ASSERT_TRUE(rig.Create());
    TestClock clock;
    for (const Packet &p : Unit(0)) {
        rig.FeedAndDrain(p);
    }
    // Lose the first packet of the next unit; every later one stops behind it.
    std::vector<Packet> later = Unit(1);
    for (const Packet &p : Unit(2)) {
        later.push_back(p);
    }
    ASSERT_GE(later.size(), 6u);
    const KelUint16 lost = later[0].seq;
    for (size_t i = 1; i < later.size(); ++i) {
        rig.FeedAndDrain(later[i]);
        const int behind = static_cast<KelUint16>(later[i].seq - lost);
        EXPECT_EQ(rig.receiver.Firs() > 0, behind >= 5) << "packet " << behind << " after the lost one";
    }
}

// A FU-A fragment of an IDR slice with `bytes` bytes of the slice.
Packet IdrFragment(KelUint16 seq, bool start, bool end, size_t bytes = 2) {
    Packet p{seq, 5000, {0x7C, static_cast<KelUint8>((start ? 0x80 : 0) | (end ? 0x40 : 0) | 5)}};
    p.payload.resize(2 + bytes, 0xAB);
    return p;
}

// Fragments the walk must give up without reassembling them: a second start
// bit, and a unit larger than the decoder takes. The first fragment keeps its
// data (nothing was decoded) and an intra frame is asked for.
TEST_F(AvcStream, FragmentedUnitsThatCannotBeDecodedAreGivenUp) {
    struct Case {
        const char *name;
        std::vector<Packet> packets;
    };
    std::vector<Packet> oversized{IdrFragment(10, true, false, 1198)};
    for (KelUint16 s = 11; s < 95; ++s) {
        oversized.push_back(IdrFragment(s, false, false, 1198));
    }
    oversized.push_back(IdrFragment(95, false, true, 1198));
    const Case cases[] = {
        {"start, end, then a second start between them",
         {IdrFragment(10, true, false), IdrFragment(12, false, true), IdrFragment(11, true, false)}},
        {"85 fragments of 1,198 bytes", oversized},
    };
    const std::vector<Bytes> units = SplitAnnexB(ReadFile(StreamDir() / "avc_baseline_cavlc_slices4.264"));
    ASSERT_EQ(NalType(units[0]), 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.Create());
        // The sequence parameter set decodes: decoding has started.
        rig.FeedAndDrain({9, 5000, units[0]});
        ASSERT_TRUE(rig.Locked([](KelSvcDecoder *d) { return d->haveLastDecodedSeq; }));
        for (const Packet &p : c.packets) {
            rig.FeedAndDrain(p, true);
        }
        EXPECT_NE(rig.Locked([](KelSvcDecoder *d) {
                      return KelDataBufferGetLength(&KelSvcDecoderInternal_::Slot(d, 10)->data);
                  }),
                  0u);
        EXPECT_GE(rig.receiver.Firs(), 1);
    }
}

// ---- Display ----

TEST_F(AvcStream, DisplayAgeLimitIs31500Samples) {
    for (const KelUint32 age : {31500u, 31501u}) {
        SCOPED_TRACE(age);
        Rig rig("H264");
        ASSERT_TRUE(rig.Create());
        TestClock clock;
        for (size_t unit = 0; unit < 2; ++unit) {
            for (const Packet &p : Unit(unit)) {
                rig.FeedAndDrain(p);
            }
            KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
        }
        ASSERT_EQ(rig.receiver.FrameCount(), 2u);
        std::vector<Packet> third = Unit(2);
        const Packet last = third.back();
        third.pop_back();
        for (const Packet &p : third) {
            rig.FeedAndDrain(p);
        }
        // A packet from further on makes the picture that old.
        rig.FeedAndDrain(Filler(static_cast<KelUint16>(last.seq + 20), last.timestamp + age));
        rig.FeedAndDrain(last);
        EXPECT_EQ(rig.receiver.FrameCount(), age <= 31500 ? 3u : 2u);
        // Each decoded picture is counted once: the receiver counts what it
        // takes, the decoder only the one it keeps.
        EXPECT_EQ(rig.receiver.NotHandedUp(), age <= 31500 ? 0 : 1);
    }
}

TEST_F(AvcStream, FastForwardIsSuppressedFromTheThirdFastPicture) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        KelH264SvcDecoderPlugInEnableFastForwardSuppression(enabled);
        Rig rig("H264");
        ASSERT_TRUE(rig.Create());
        TestClock clock;
        for (size_t unit = 0; unit < 6; ++unit) {
            for (const Packet &p : Unit(unit)) {
                rig.FeedAndDrain(p);
            }
            // 3000 samples a millisecond: far above twice the clock rate.
            KelTimeAdvanceTestClock_(KelTimeMsecs(1));
        }
        // The first two pictures have no measured rate (no sample before the
        // first; the second shows at the same instant), the next two are
        // fast, the third fast one and the rest are not shown.
        EXPECT_EQ(rig.receiver.FrameCount(), enabled ? 4u : 6u);
        EXPECT_EQ(rig.receiver.NotHandedUp(), enabled ? 2 : 0);
        for (size_t i = 0; i < rig.receiver.FrameCount(); ++i) {
            EXPECT_EQ(rig.receiver.frames[i].md5, want[i]) << i;
        }
    }
}

// The newest timestamp may move on by up to 5,400,000 a packet without a
// reset; after enough such steps a picture still in progress lies "after" it
// modulo 2^32. It is too old to show, and nothing asserts.
TEST_F(AvcStream, APictureOvertakenByTheTimestampSpaceIsNotShown) {
    Rig rig("H264");
    ASSERT_TRUE(rig.Create());
    TestClock clock;
    for (const Packet &p : Unit(0)) {
        rig.FeedAndDrain(p);
    }
    KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
    std::vector<Packet> second = Unit(1);
    const Packet last = second.back();
    second.pop_back();
    for (const Packet &p : second) {
        rig.FeedAndDrain(p);
    }
    ASSERT_EQ(rig.receiver.FrameCount(), 1u);
    KelUint32 ts = last.timestamp;
    for (KelUint16 k = 0; k < 400; ++k) {
        ts += 5400000;
        rig.FeedAndDrain(Filler(static_cast<KelUint16>(last.seq + 10 + k), ts), true);
    }
    ASSERT_TRUE(rig.Locked([&](KelSvcDecoder *d) {
        return KelSvcDecoderInternal_::TimestampLess(d->latestReceivedTimestamp, last.timestamp);
    }));
    rig.FeedAndDrain(last, true);
    EXPECT_EQ(rig.receiver.FrameCount(), 1u);
    EXPECT_TRUE(rig.Locked([](KelSvcDecoder *d) { return !d->frameInProgress; }));
}

// ---- SVC layers: concealment on shared content, the record's eight layer
// slots, packets overtaken by the timestamp space ----

// The stream (with its layer table in front) cut into packets from
// sequence number 1 and timestamp 0, 3000 samples a picture; empty without
// the shared streams.
std::vector<Packet> SvcPackets(const char *name, KelAllocator *a,
                               const std::vector<std::array<KelUint8, 3>> &extraLayers = {}) {
    const Bytes stream = ReadFile(StreamDir() / (std::string(name) + ".264"));
    if (stream.empty()) {
        return {};
    }
    return Packetise(WithScalabilityInfo(stream, a, extraLayers), 1, 0, 1200, a).packets;
}
size_t UnitIndex(const Packet &p) { return p.timestamp / 3000; }

// A picture whose upper layer is lost is closed by the next one (multiple
// concealment lets that start): video shows it concealed, shared content
// never shows it.
TEST_F(SvcDecoder, ApplicationPicturesMissingALayerAreNotShown) {
    KelTestAllocator alloc;
    const std::vector<Packet> packets = SvcPackets("oh_s2t1_cavlc", alloc.Get());
    if (packets.empty()) {
        KEL_TEST_SVC_STREAMS_MISSING() << "no oh_s2t1_cavlc.264";
    }
    KelH264SvcDecoderPlugInEnableMultipleConcealment(true);
    struct Case {
        KelSourceType type;
        size_t shown;
    };
    const Case cases[] = {{KEL_SOURCETYPE_VIDEO, 4}, {KEL_SOURCETYPE_APPLICATION, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Rig rig("H264-SVC", c.type);
        ASSERT_TRUE(rig.Create());
        TestClock clock;
        size_t lastUnit = 0;
        for (const Packet &p : packets) {
            if (UnitIndex(p) != lastUnit) {
                KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
                lastUnit = UnitIndex(p);
            }
            if (UnitIndex(p) == 3 && p.did != 0) {
                continue;  // the fourth picture's upper layer is lost
            }
            rig.FeedAndDrain(p);
            if (UnitIndex(p) == 3) {
                EXPECT_EQ(rig.receiver.FrameCount(), 3u) << "a picture of one layer of two is not complete";
            }
            if (UnitIndex(p) == 4) {
                break;  // the fifth picture's first packet closes the fourth
            }
        }
        ASSERT_EQ(rig.receiver.FrameCount(), c.shown);
        if (c.type == KEL_SOURCETYPE_VIDEO) {
            const KelH264SvcDecoderFrame &r = rig.receiver.frames[3].record;
            EXPECT_EQ(r.activeLayers, 2);
            EXPECT_FALSE(r.layerConceal[0]);
            EXPECT_TRUE(r.layerConceal[1]);
        }
    }
}

// The layer table may announce up to 128 layers at temporal level 0; the
// record attached to each picture describes the first eight and counts
// them all.
TEST_F(SvcDecoder, TheFrameRecordDescribesAtMostEightLayers) {
    KelTestAllocator alloc;
    // Ten more layers announced at temporal level 0, none of them sent.
    std::vector<std::array<KelUint8, 3>> extra;
    for (KelUint8 did = 2; did < 8; ++did) {
        extra.push_back({0, did, 0});
    }
    for (KelUint8 qid = 1; qid < 5; ++qid) {
        extra.push_back({0, 7, qid});
    }
    const std::vector<Packet> packets = SvcPackets("oh_s2t1_cavlc", alloc.Get(), extra);
    if (packets.empty()) {
        KEL_TEST_SVC_STREAMS_MISSING() << "no oh_s2t1_cavlc.264";
    }
    const std::vector<std::string> want = ReadMd5s(StreamDir() / "oh_s2t1_cavlc.d1.md5");
    Rig rig;
    ASSERT_TRUE(rig.Create());
    TestClock clock;
    size_t lastUnit = 0;
    for (const Packet &p : packets) {
        if (UnitIndex(p) != lastUnit) {
            if (UnitIndex(p) == 3) {
                break;
            }
            KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
            lastUnit = UnitIndex(p);
        }
        rig.FeedAndDrain(p);
    }
    ASSERT_EQ(rig.receiver.FrameCount(), 3u);
    for (size_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const Frame &frame = rig.receiver.frames[f];
        EXPECT_EQ(frame.md5, want[f]) << "the two layers sent decode as without the announcement";
        const KelH264SvcDecoderFrame &r = frame.record;
        EXPECT_EQ(r.maxLayers, 12);
        EXPECT_EQ(r.activeLayers, 2);
        EXPECT_TRUE(r.layerResolutionPrecise[0]);
        EXPECT_TRUE(r.layerResolutionPrecise[1]);
        EXPECT_EQ(r.layerResolution[1].width, static_cast<KelInt32>(frame.width));
        EXPECT_EQ(r.layerResolution[1].height, static_cast<KelInt32>(frame.height));
        EXPECT_LT(r.layerResolution[0].width, r.layerResolution[1].width);
        for (KelUint32 i = 2; i < kelH264SvcDecoderFrameMaxLayers; ++i) {
            EXPECT_EQ(r.layerResolution[i].width, 0) << i;
            EXPECT_FALSE(r.layerResolutionPrecise[i]) << i;
            EXPECT_EQ(r.layerFps[i], 0) << i;
            EXPECT_FALSE(r.layerConceal[i]) << i;
        }
    }
}

// Like a picture (see display), a cached packet waiting for its TL0 picture
// can be overtaken by the newest timestamp moving on 5,400,000 samples a
// packet: once its TL0 picture arrives it lies "after" the newest timestamp.
// It is too old to decode (its data is released), and nothing asserts.
TEST_F(SvcDecoder, APacketOvertakenByTheTimestampSpaceIsNotDecoded) {
    KelTestAllocator alloc;
    const std::vector<Packet> packets = SvcPackets("jsvm_s2t2_cabac", alloc.Get());
    if (packets.empty()) {
        KEL_TEST_SVC_STREAMS_MISSING() << "no jsvm_s2t2_cabac.264";
    }
    // The lowest temporal id of each picture.
    std::vector<int> tid;
    for (const Packet &p : packets) {
        if (UnitIndex(p) >= tid.size()) {
            tid.push_back(p.tid);
        }
        tid[UnitIndex(p)] = std::min<int>(tid[UnitIndex(p)], p.tid);
    }
    // A TL0 picture after the second TL0 one, followed by a higher level one.
    size_t held = 0;
    for (size_t u = 0, tl0 = 0; u + 1 < tid.size() && held == 0; ++u) {
        tl0 += tid[u] == 0;
        if (tid[u] == 0 && tl0 >= 3 && tid[u + 1] > 0) {
            held = u;
        }
    }
    ASSERT_NE(held, 0u);
    const KelUint32 overtaken = static_cast<KelUint32>(3000 * (held + 1));
    Rig rig;
    ASSERT_TRUE(rig.Create());
    TestClock clock;
    std::vector<Packet> heldPackets;
    std::vector<KelUint16> overtakenSeqs;
    KelUint16 lastSeq = 0;
    size_t lastUnit = 0;
    for (const Packet &p : packets) {
        if (UnitIndex(p) > held + 1) {
            break;
        }
        if (UnitIndex(p) != lastUnit) {
            KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
            lastUnit = UnitIndex(p);
        }
        if (UnitIndex(p) == held) {
            heldPackets.push_back(p);
            continue;
        }
        if (UnitIndex(p) == held + 1) {
            overtakenSeqs.push_back(p.seq);
        }
        rig.FeedAndDrain(p);
        lastSeq = p.seq;
    }
    ASSERT_EQ(rig.receiver.FrameCount(), held);
    // 795 steps of 5,400,000 leave the newest timestamp 1,967,296 samples
    // short of the waiting picture, less than one step behind it.
    KelUint32 ts = overtaken;
    for (KelUint16 k = 1; k <= 795; ++k) {
        ts += 5400000;
        rig.FeedAndDrain(Filler(static_cast<KelUint16>(lastSeq + k), ts), true);
    }
    ASSERT_TRUE(rig.Locked([&](KelSvcDecoder *d) {
        return KelSvcDecoderInternal_::TimestampLess(d->latestReceivedTimestamp, overtaken);
    }));
    // The TL0 picture, close behind the newest timestamp, moves it on by less
    // than a step (no reset) and decodes; the packets waiting for it do not.
    for (const Packet &p : heldPackets) {
        rig.FeedAndDrain(p, true);
    }
    EXPECT_EQ(rig.receiver.FrameCount(), held + 1);
    // Fragments after a unit's first carry no layer of their own: they go
    // with their first one.
    const size_t checked = rig.Locked([&](KelSvcDecoder *d) {
        EXPECT_NE(d->frameTimestamp, overtaken);
        size_t n = 0;
        for (KelUint16 s : overtakenSeqs) {
            const KelSvcDecoderCacheEntry *e = KelSvcDecoderInternal_::Slot(d, s);
            EXPECT_TRUE(KelSvcDecoderInternal_::SlotHolds(d, s)) << s;
            if (e->haveLevelInfo) {
                ++n;
                EXPECT_EQ(KelDataBufferGetLength(&e->data), 0u) << s;
            }
        }
        return n;
    });
    EXPECT_GE(checked, 2u);
    EXPECT_EQ(rig.receiver.Firs(), 0);
}

// A picture above temporal level 0 waits in the cache for its TL0 picture;
// when that arrives, the waiting picture is decoded only while its packets
// are no older than its level's decode age limit (temporal level 1: 70 ms by
// default), else its data is released and it is never shown.
TEST_F(SvcDecoder, AWaitingPictureIsDecodedOnlyWithinItsLevelsAgeLimit) {
    KelTestAllocator alloc;
    const std::vector<Packet> packets = SvcPackets("jsvm_s2t2_cabac", alloc.Get());
    if (packets.empty()) {
        KEL_TEST_SVC_STREAMS_MISSING() << "no jsvm_s2t2_cabac.264";
    }
    std::vector<int> tid;
    for (const Packet &p : packets) {
        if (UnitIndex(p) >= tid.size()) {
            tid.push_back(p.tid);
        }
        tid[UnitIndex(p)] = std::min<int>(tid[UnitIndex(p)], p.tid);
    }
    // A TL0 picture after the second TL0 one, followed by a temporal level 1 one.
    size_t held = 0;
    for (size_t u = 0, tl0 = 0; u + 1 < tid.size() && held == 0; ++u) {
        tl0 += tid[u] == 0;
        if (tid[u] == 0 && tl0 >= 3 && tid[u + 1] == 1) {
            held = u;
        }
    }
    ASSERT_NE(held, 0u);
    struct Case {
        const char *name;
        KelTime waited;
        KelTime limit;  // for temporal level 1; 0: the default
        bool shown;
    } const cases[] = {
        {"69 ms of the default 70 ms", KelTimeMsecs(69), 0, true},
        {"71 ms of the default 70 ms", KelTimeMsecs(71), 0, false},
        {"51 ms of a 50 ms limit", KelTimeMsecs(51), KelTimeMsecs(50), false},
        {"an hour without a limit", KelTimeSecs(3600), KEL_TIME_INFINITE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelH264SvcDecoderPlugInResetSettings_();
        KelH264SvcDecoderPlugInEnableFastForwardSuppression(false);
        if (c.limit != 0) {
            KelH264SvcDecoderPlugInSetDecodeAgeLimit(1, c.limit);
        }
        Rig rig;
        ASSERT_TRUE(rig.Create());
        TestClock clock;
        std::vector<Packet> heldPackets;
        std::vector<KelUint16> waiting;
        size_t lastUnit = 0;
        for (const Packet &p : packets) {
            if (UnitIndex(p) > held + 1) {
                break;
            }
            if (UnitIndex(p) != lastUnit && UnitIndex(p) <= held) {
                KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
                lastUnit = UnitIndex(p);
            }
            if (UnitIndex(p) == held) {
                heldPackets.push_back(p);
                continue;
            }
            if (UnitIndex(p) == held + 1) {
                waiting.push_back(p.seq);
            }
            rig.FeedAndDrain(p);
        }
        ASSERT_EQ(rig.receiver.FrameCount(), held);
        KelTimeAdvanceTestClock_(c.waited);
        for (const Packet &p : heldPackets) {
            rig.FeedAndDrain(p);
        }
        EXPECT_EQ(rig.receiver.FrameCount(), held + (c.shown ? 2 : 1));
        if (!c.shown) {
            rig.Locked([&](KelSvcDecoder *d) {
                for (KelUint16 s : waiting) {
                    const KelSvcDecoderCacheEntry *e = KelSvcDecoderInternal_::Slot(d, s);
                    if (KelSvcDecoderInternal_::SlotHolds(d, s) && e->haveLevelInfo) {
                        EXPECT_EQ(KelDataBufferGetLength(&e->data), 0u) << s;
                    }
                }
                return 0;
            });
        }
    }
}

// ---- Repair requests ----

TEST_F(SvcDecoder, ANeededPacketLostIsAskedForAndTheRequestWithdrawnOnArrival) {
    const Bytes stream = ReadFile(StreamDir() / "jsvm_s2_cavlc.264");
    if (stream.empty()) {
        KEL_TEST_SVC_STREAMS_MISSING() << "no jsvm_s2_cavlc.264";
    }
    KelTestAllocator alloc;
    const Packetised p = Packetise(WithScalabilityInfo(stream, alloc.Get()), 1, 0, 1200, alloc.Get());
    const std::vector<std::string> want = ReadMd5s(StreamDir() / "jsvm_s2_cavlc.d1.md5");
    Rig rig;
    ASSERT_TRUE(rig.Create());
    TestClock clock;
    // Hold back the first aggregate of the fifth picture until the sixth is
    // in. The call engine withdraws a request when its packet arrives; this
    // receiver leaves that to the tracker, which sees the aggregate arrive
    // while its request still stands.
    size_t lostIndex = 0;
    while (p.packets[lostIndex].timestamp != 4 * 3000 || (p.packets[lostIndex].payload[0] & 0x1F) != 24) {
        ++lostIndex;
    }
    const Packet lost = p.packets[lostIndex];
    KelUint32 lastTimestamp = 0;
    for (size_t i = 0; i < p.packets.size(); ++i) {
        const Packet &packet = p.packets[i];
        if (packet.timestamp != lastTimestamp) {
            if (lastTimestamp == 5 * 3000) {
                {
                    std::lock_guard<std::mutex> lock(rig.receiver.mutex);
                    EXPECT_EQ(rig.receiver.nacks.count(lost.seq), 1u) << "asked for while missing";
                }
                rig.FeedAndDrain(lost);
                std::lock_guard<std::mutex> lock(rig.receiver.mutex);
                EXPECT_EQ(rig.receiver.nacks.count(lost.seq), 0u) << "withdrawn on arrival";
            }
            KelTimeAdvanceTestClock_(KelTimeUsecs(33334));
            lastTimestamp = packet.timestamp;
        }
        if (i != lostIndex) {
            rig.FeedAndDrain(packet);
        }
    }
    std::lock_guard<std::mutex> lock(rig.receiver.mutex);
    EXPECT_EQ(std::count(rig.receiver.nacksSent.begin(), rig.receiver.nacksSent.end(), lost.seq), 1);
    // The late packet still made its picture; every picture is shown.
    ASSERT_GE(rig.receiver.frames.size() + 1, want.size());
    for (size_t i = 0; i < rig.receiver.frames.size(); ++i) {
        EXPECT_EQ(rig.receiver.frames[i].md5, want[i]) << i;
    }
}

// ---- Destruction ----

TEST_F(SvcDecoder, DestroyingWithTasksQueuedReturnsAfterTheLastOne) {
    const Bytes stream = ReadFile(StreamDir() / "oh_s2t1_cavlc.264");
    if (stream.empty()) {
        KEL_TEST_SVC_STREAMS_MISSING() << "no oh_s2t1_cavlc.264";
    }
    KelTestAllocator alloc;
    const Packetised p = Packetise(stream, 1, 0, 1200, alloc.Get());
    KelThreadPool pool;
    ASSERT_NE(KelThreadPoolConstruct(&pool, "codec", 0, 0, 4, 1024, alloc.Get()), nullptr);
    for (int round = 0; round < 3; ++round) {
        Rig rig;
        rig.receiver.codecPool = &pool;
        ASSERT_TRUE(rig.Create());
        for (const Packet &packet : p.packets) {
            rig.Feed(packet);
        }
        // Destroyed with intake and decode tasks still queued on the pool:
        // returns after they ran (ASan and TSan watch the rest).
        rig.Destroy();
    }
    KelThreadPoolDestruct(&pool);
}

}  // namespace
