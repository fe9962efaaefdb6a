// The decoder plug-in's test rig: a receiver that records what the decoder
// asks of it (FIR, NACK, frames with their digests), the shared SVC streams
// cut into access units and layer representations and packetised the way a
// sender does (single units, STAP-A with a PACSI in front, FU-A), and a
// decoder made through the plug-in table that a test feeds packet by packet
// and waits on until every queued task has run.
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_TESTS_KELSVCDECODERTESTSUPPORT_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_TESTS_KELSVCDECODERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Kel/Client/PlugIn/KelCodecOwner.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Security/KelMd5.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Testing/KelTestSvcStreams.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Utils/KelBitstream.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"
#include "Kel/Video/H264/Payload/KelH264Packetizer.h"
#include "Kel/Video/H264/Payload/KelH264PayloadModule.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacsi.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderFrame.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"

namespace svcdectest {

using Bytes = std::vector<KelUint8>;

// Starts the modules the decoder uses, once per program.
inline void StartModules() {
    // The function-local static runs the three initialisers at most once, in this order, and &&
    // stops at the first that fails. Later calls see the stored result, so after one failure each
    // caller's test fails here again. ASSERT_TRUE returns from this function only; the caller
    // carries on.
    static const bool started = KelH264DecoderInitialize() && KelH264PayloadInitialize() && KelSvcDecoderLogInit();
    ASSERT_TRUE(started);
}

// A copy of what the test checks, taken while the decoder's frame is at hand, so it can be read
// after that frame is gone. The record stays zeroed when the frame carried no codec data.
struct Frame {
    KelUint32 width = 0;
    KelUint32 height = 0;
    std::string md5;
    KelH264SvcDecoderFrame record{};
    std::string codec;
};

// Digest of the visible pixels only: planes in the order y, u, v, each row by row. Changing the
// order or the row length would change every digest, and the results would no longer compare with
// stored ones.
inline std::string PictureMd5(const KelYuv420Image *image) {
    KelMd5Ctx ctx;
    KelMd5CtxConstruct(&ctx);
    for (const KelPlane *p : {&image->y, &image->u, &image->v}) {
        const KelUint8 *row = KelPlaneGetStartPixel(p);
        // The step between rows is the pitch, but only the width is hashed. With width 320 and
        // pitch 384, the last 64 bytes of a row are padding whose content must not affect the
        // digest.
        for (KelUint32 y = 0; y < KelPlaneGetHeight(p); ++y, row += KelPlaneGetPitch(p)) {
            KelMd5CtxUpdate(&ctx, row, KelPlaneGetWidth(p));
        }
    }
    KelUint8 sum[kelMd5DigestLength];
    KelMd5CtxFinal(&ctx, sum);
    KelMd5CtxDestruct(&ctx);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (KelUint8 b : sum) {
        // High half first, in lower case: byte 0xA7 becomes "a7".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The call engine as the decoder sees it. The decoder calls in from its
// pool threads, so every record is guarded.
struct Receiver {
    // Must stay the first member. Get and Self cast between Receiver and KelClientReceiver, so the
    // decoder finds the ops table at the very address it was given.
    KelClientReceiverCodecHead head{&kOps};
    std::mutex mutex;
    std::vector<Frame> frames;
    std::set<KelUint16> nacks;  // asked for and not withdrawn
    // Each request in the order it came, repeats included. Unlike nacks, ClearNack takes nothing
    // out of it, so a test can still see a request that has been withdrawn.
    std::vector<KelUint16> nacksSent;
    int firs = 0;
    int firsCleared = 0;
    int notHandedUp = 0;  // pictures counted as decoded that the decoder kept
    // Pool hands this to the decoder as it stands: null unless the test sets it, which has to
    // happen before the decoder asks.
    KelThreadPool *codecPool = nullptr;
    KelString description{};
    KelAllocator heap{};

    Receiver() {
        // The heap comes first because the description is allocated from it. The destructor body
        // frees the string while the heap member still exists.
        KelMallocAllocatorConstruct(&heap);
        KelStringConstructCStr(&description, "source 7", &heap);
    }
    ~Receiver() { KelStringDestruct(&description); }
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;

    KelClientReceiver *Get() { return reinterpret_cast<KelClientReceiver *>(this); }
    static Receiver *Self(KelClientReceiver *r) { return reinterpret_cast<Receiver *>(r); }

    // The counters are read under the same lock the callbacks write them under. A test that reads
    // frames, nacks or nacksSent directly must take the mutex itself, or be sure that no callback
    // can still run.
    int Firs() {
        std::lock_guard<std::mutex> lock(mutex);
        return firs;
    }
    size_t FrameCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    int NotHandedUp() {
        std::lock_guard<std::mutex> lock(mutex);
        return notHandedUp;
    }

    // Stands in for the engine taking a picture. A frame that is not video fails the test and is
    // refused with false, since nothing below could be read from it.
    static KelBool Process(KelClientReceiver *r, KelMediaFrame *f) {
        KelVideoFrame *video = KelVideoFrameCastFromMediaFrame(f);
        EXPECT_NE(video, nullptr);
        if (video == nullptr) {
            return false;
        }
        Frame out;
        const auto *image = static_cast<const KelYuv420Image *>(KelVideoFrameGetFrame(video));
        out.width = KelPlaneGetWidth(&image->y);
        out.height = KelPlaneGetHeight(&image->y);
        out.md5 = PictureMd5(image);
        // Codec data is optional here: without it the picture is still recorded, with the zeroed
        // record.
        if (const auto *record = static_cast<const KelH264SvcDecoderFrame *>(KelVideoFrameGetCodecData(video))) {
            out.record = *record;
        }
        out.codec = KelStringGetCStr(KelVideoFrameGetCodecMimeType(video));
        // Taken only now, after the digest is made, so hashing a whole picture does not hold up
        // other decoder threads that report FIRs or NACKs.
        std::lock_guard<std::mutex> lock(Self(r)->mutex);
        Self(r)->frames.push_back(out);
        return true;
    }
    static void DecodedRate(KelClientReceiver *r, KelBool) {
        std::lock_guard<std::mutex> lock(Self(r)->mutex);
        ++Self(r)->notHandedUp;
    }
    static void ByteStats(KelClientReceiver *, KelUint32, KelUint32) {}
    static KelThreadPool *Pool(KelClientReceiver *r) { return Self(r)->codecPool; }
    static void SendFir(KelClientReceiver *r) {
        std::lock_guard<std::mutex> lock(Self(r)->mutex);
        ++Self(r)->firs;
    }
    static void ClearFir(KelClientReceiver *r) {
        std::lock_guard<std::mutex> lock(Self(r)->mutex);
        ++Self(r)->firsCleared;
    }
    // Asking twice for one number leaves a single entry in nacks but two in nacksSent. The answer
    // is true either way.
    static KelBool SendNack(KelClientReceiver *r, KelUint16 seq) {
        std::lock_guard<std::mutex> lock(Self(r)->mutex);
        Self(r)->nacks.insert(seq);
        Self(r)->nacksSent.push_back(seq);
        return true;
    }
    // True only if the number was outstanding, so a second withdrawal of the same number returns
    // false.
    static KelBool ClearNack(KelClientReceiver *r, KelUint16 seq) {
        std::lock_guard<std::mutex> lock(Self(r)->mutex);
        return Self(r)->nacks.erase(seq) != 0;
    }
    static KelBool IsSendingNack(KelClientReceiver *r, KelUint16 seq) {
        std::lock_guard<std::mutex> lock(Self(r)->mutex);
        return Self(r)->nacks.count(seq) != 0;
    }
    // Turns 90 kHz ticks into nanoseconds, counted from timestamp 0. Multiplying before dividing
    // keeps the fraction: 3000 ticks give 33333333, where dividing first would give 0.
    static KelTime Ntp(KelClientReceiver *, KelUint32 ts) { return static_cast<KelTime>(ts) * 1000000000 / 90000; }
    // As Ntp, but with the caller's clock rate; a rate of 0 yields 0 instead of a division by
    // zero.
    static KelTime Elapsed(KelClientReceiver *, KelUint32 ts, KelUint32 rate) {
        return rate ? static_cast<KelTime>(ts) * 1000000000 / rate : 0;
    }
    static void Lost(KelClientReceiver *, KelUint32) {}
    static void Concealed(KelClientReceiver *, KelUint32) {}
    static const KelDecoderPlugIn *Find(KelClientReceiver *, KelUint32, KelMedia *, void **) { return nullptr; }
    static const KelString *Description(KelClientReceiver *r) { return &Self(r)->description; }
    // Filled by position, so the order must match the fields of KelClientReceiverCodecOps. Several
    // entries share a signature (SendFir and ClearFir, or the three NACK calls), and swapping
    // those would still compile.
    static constexpr KelClientReceiverCodecOps kOps{Process, DecodedRate, ByteStats, Pool,    SendFir,
                                                    ClearFir, SendNack,   ClearNack, IsSendingNack, Ntp,
                                                    Elapsed,  Lost,       Concealed, Find,    Description};
};

// One RTP packet as the receive path hands it over, with the layer it
// carries (as the packetiser knew it).
struct Packet {
    // Only the number, timestamp and payload reach the decoder. The layer ids stay with the test,
    // which can use them to pick packets to drop or hold back without parsing the payload.
    KelUint16 seq;
    KelUint32 timestamp;
    Bytes payload;
    KelUint8 did = 0;
    KelUint8 tid = 0;
};

// A decoder made through the plug-in table, fed and drained by the test.
class Rig {
  public:
    // Prepares the source and media but makes no decoder, so a test can set up the receiver first
    // and then call Create. The defaults describe SVC video; other values let a test see how the
    // plug-in answers a different codec, source type or clock rate.
    explicit Rig(const char *codec = "H264-SVC", KelSourceType type = KEL_SOURCETYPE_VIDEO, KelUint clockRate = 90000) {
        StartModules();
        KelSourceConstruct(&source_, type, 7, alloc_.Get());
        KelMediaConstruct(&media_, 96, codec, alloc_.Get());
        KelMediaSetClockRate(&media_, clockRate);
    }
    ~Rig() {
        // The decoder goes first, because it was created with pointers to the source and media
        // destructed after it.
        Destroy();
        KelMediaDestruct(&media_);
        KelSourceDestruct(&source_);
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // False means the plug-in refused. The rig holds one reference at a time, so call Destroy
    // before creating again: a second Create overwrites the pointer.
    bool Create() {
        decoder_ = KelDecoderCreate(KelH264SvcDecoderPlugInGetPlugIn(), &source_, &media_, receiver.Get(), nullptr,
                                    alloc_.Get());
        return decoder_ != nullptr;
    }
    // Gives up the rig's reference and clears the pointer, which lets a test call it early and the
    // destructor call it again.
    void Destroy() {
        if (decoder_ != nullptr) {
            KelDecoderRemoveReference(decoder_);
            decoder_ = nullptr;
        }
    }
    KelDecoder *Decoder() { return decoder_; }
    KelSvcDecoder *Svc() { return KelDecoderCastToSvcDecoder(decoder_); }

    // Through the Decode slot (tracker, then intake), or (intakeOnly) straight
    // to the decoder's intake.
    KelBool Feed(const Packet &p, bool intakeOnly = false) {
        // Builds the header and payload anew for each packet and tears them down before returning.
        // Needs a decoder from a successful Create.
        KelRtpHeader header;
        KelRtpHeaderConstruct(&header, alloc_.Get());
        KelRtpHeaderSetSequenceNumber(&header, p.seq);
        KelRtpHeaderSetTimestamp(&header, p.timestamp);
        KelMediaPayload payload;
        KelMediaPayloadConstructDefault(&payload, alloc_.Get());
        KelMediaDescription d;
        KelMediaDescriptionConstructFromBuffer(&d, kelMediaFormatKeyPacket, p.payload.data(), p.payload.size(),
                                               alloc_.Get());
        KelMediaPayloadInsertMediaDescriptionByFormat(&payload, kelMediaFormatKeyPacket, &d);
        KelMediaDescriptionDestruct(&d);
        const KelBool ok = intakeOnly ? KelSvcDecoderProcessPacket(Svc(), &header, &payload)
                                      : KelDecoderDecode(decoder_, &header, &payload);
        KelMediaPayloadDestruct(&payload);
        KelRtpHeaderDestruct(&header);
        return ok;
    }
    // Feeds and waits until the packet and whatever it started has run.
    KelBool FeedAndDrain(const Packet &p, bool intakeOnly = false) {
        // This is the answer of the feeding call itself. What the queued work made of the packet
        // shows only in the receiver or in the decoder's state.
        const KelBool ok = Feed(p, intakeOnly);
        Drain();
        return ok;
    }
    void Drain() {
        KelSvcDecoder *d = Svc();
        // Both counters are read under one lock, so a packet moving from pending to decoding
        // cannot slip between two reads and look finished. If the wait runs out, the test is
        // marked failed but goes on.
        EXPECT_TRUE(keltest::WaitFor([d] {
            KelMutexLocker lock(&d->mutex);
            return d->packetsPending == 0 && d->packetsDecoding == 0;
        }));
    }
    // Runs f with the decoder's state locked.
    template <typename F>
    auto Locked(F f) {
        // The lock is held until f has returned. The return type is plain auto, so a reference
        // returned by f becomes a copy made under the lock; a pointer into the state would outlive
        // the lock.
        KelMutexLocker lock(&Svc()->mutex);
        return f(Svc());
    }

    Receiver receiver;

  private:
    KelTestAllocator alloc_;
    KelSource source_;
    KelMedia media_;
    KelDecoder *decoder_ = nullptr;
};

// ---- Streams ----

inline std::filesystem::path StreamDir() { return KelTestSvcStreamDir(); }

// A file that cannot be opened gives an empty vector, not an error.
inline Bytes ReadFile(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reads records of four fields (index, width, height, digest) and keeps the digest. Reading stops
// at the first incomplete record, and a missing file gives an empty list.
inline std::vector<std::string> ReadMd5s(const std::filesystem::path &p) {
    std::vector<std::string> out;
    std::ifstream f(p);
    std::string index, width, height, md5;
    while (f >> index >> width >> height >> md5) {
        out.push_back(md5);
    }
    return out;
}

// Cuts at the three-byte start code and returns units without it. From 00 00 00 01 67 42 00 00 01
// 68 the starts are 4 and 9, giving the units 67 42 and 68. Bytes before the first start code are
// dropped.
inline std::vector<Bytes> SplitAnnexB(const Bytes &s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        // Removes the extra zero of a following four-byte start code and any zero padding. No
        // payload is lost, since a NAL unit never ends in a zero byte.
        while (end > starts[k] && s[end - 1] == 0) {
            --end;
        }
        units.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
    }
    return units;
}

// The type is the low five bits of the first byte, so the unit must not be empty.
inline int NalType(const Bytes &u) { return u[0] & 0x1F; }
inline bool IsVcl(const Bytes &u) { return NalType(u) == 1 || NalType(u) == 5 || NalType(u) == 20; }

// The layer of a unit with an SVC header (prefix 14, slice extension 20).
inline KelH264SvcHeader SvcHeaderOf(const Bytes &u, KelAllocator *a) {
    KelH264SvcHeader h;
    KelH264SvcHeaderConstruct(&h);
    KelDataBuffer b;
    KelDataBufferConstruct(&b, u.size(), a);
    KelDataBufferWriteBytes(&b, u.data(), u.size());
    KelH264SvcHeaderConstructFromBuffer(&h, &b);
    KelDataBufferDestruct(&b);
    return h;
}

// Access units: a new one starts at a non-VCL unit or a base slice with
// first_mb_in_slice 0 after a slice.
inline std::vector<std::vector<Bytes>> AccessUnits(const std::vector<Bytes> &units) {
    std::vector<std::vector<Bytes>> out;
    bool afterVcl = true;
    for (const Bytes &u : units) {
        const int t = NalType(u);
        // first_mb_in_slice is Exp-Golomb coded right after the NAL byte, and a leading 1 bit
        // codes the value 0, hence the 0x80 test. For types 7, 8, 5, 20, 14, 1 the second access
        // unit starts at 14; the 1 stays with it because the unit before it is not a slice. Type
        // 20 never starts one.
        const bool starts = afterVcl && (!IsVcl(u) || ((t == 1 || t == 5) && u.size() > 1 && (u[1] & 0x80)));
        if (out.empty() || starts) {
            out.emplace_back();
        }
        out.back().push_back(u);
        afterVcl = IsVcl(u);
    }
    return out;
}

// A scalability information SEI unit listing the layers (temporal,
// dependency, quality id) in order, layer ids counting from 0; the layers
// from notPresentFrom on are named in a layers-not-present message behind it.
inline Bytes ScalabilityInfoNal(const std::vector<std::array<KelUint8, 3>> &layers, KelAllocator *a,
                                size_t notPresentFrom = SIZE_MAX) {
    KelH264SvcScalabilityInfoSei sei;
    EXPECT_NE(KelH264SvcScalabilityInfoSeiConstruct(&sei, static_cast<KelUint>(layers.size()), a), nullptr);
    for (size_t i = 0; i < layers.size(); ++i) {
        KelH264SvcScalabilityInfoSeiLyrCfg *l = KelH264SvcScalabilityInfoSeiGetLyrCfg(&sei, static_cast<KelUint>(i));
        KelH264SvcScalabilityInfoSeiLyrCfgSetTId(l, layers[i][0]);
        KelH264SvcScalabilityInfoSeiLyrCfgSetDId(l, layers[i][1]);
        KelH264SvcScalabilityInfoSeiLyrCfgSetQId(l, layers[i][2]);
        KelH264SvcScalabilityInfoSeiLyrCfgSetLyrId(l, static_cast<KelUint16>(i));
    }
    Bytes out(4096);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, out.data(), out.size());
    KelPutNalUnitHeader(&bs, 0, 6);
    // SEI payload type 24 is scalability information; 28 below is layers not present. Both
    // messages share one SEI NAL unit (type 6).
    KelPutBits(&bs, 24, 8);
    EXPECT_NE(KelH264SvcScalabilityInfoSeiSetRbsp(&bs, &sei), 0u);
    // The default SIZE_MAX never passes this test, so no second message is written. With five
    // layers and notPresentFrom 3, it names layer ids 3 and 4 at positions 0 and 1.
    if (notPresentFrom < layers.size()) {
        KelH264SvcScalabilityInfoLyrsNotPresentSei lnp;
        KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(&lnp, 0, nullptr);
        KelH264SvcScalabilityInfoLyrsNotPresentSeiSetNumLyrs(&lnp,
                                                             static_cast<KelUint>(layers.size() - notPresentFrom));
        for (size_t i = notPresentFrom; i < layers.size(); ++i) {
            KelH264SvcScalabilityInfoLyrsNotPresentSeiSetLyrId(&lnp, static_cast<KelUint>(i - notPresentFrom),
                                                               static_cast<KelUint16>(i));
        }
        KelPutBits(&bs, 28, 8);
        EXPECT_NE(KelH264SvcScalabilityInfoLyrsNotPresentSeiSetRbsp(&bs, &lnp), 0u);
        KelH264SvcScalabilityInfoLyrsNotPresentSeiDestruct(&lnp);
    }
    KelPutTrailingBits(&bs);
    EXPECT_EQ(KelMakeRbsp(&bs), KEL_H264_STATUS_Success);
    out.resize(bs.bitPosition / 8);
    KelH264SvcScalabilityInfoSeiDestruct(&sei);
    return out;
}

// The stream with a scalability information SEI in front of its first slice
// that lists every layer the stream's SVC headers name, by temporal id, then
// dependency and quality id, and then the extra layers, announced but not
// present.
inline Bytes WithScalabilityInfo(const Bytes &annexB, KelAllocator *a,
                                 const std::vector<std::array<KelUint8, 3>> &extra = {}) {
    const std::vector<Bytes> units = SplitAnnexB(annexB);
    // The set drops repeats and sorts by the first element, then the second, then the third.
    // Storing tid first therefore gives the promised order: {0, 1, 0} comes before {1, 0, 0}.
    std::set<std::array<KelUint8, 3>> found;
    for (const Bytes &u : units) {
        if ((NalType(u) == 14 || NalType(u) == 20) && u.size() >= 4) {
            const KelH264SvcHeader h = SvcHeaderOf(u, a);
            found.insert({h.tid, h.did, h.qid});
        }
    }
    std::vector<std::array<KelUint8, 3>> layers(found.begin(), found.end());
    // Taken before the extra layers are appended, so it is the id of the first absent layer.
    // Without extras it equals the list size and no layers-not-present message is made.
    const size_t present = layers.size();
    layers.insert(layers.end(), extra.begin(), extra.end());
    const Bytes sei = ScalabilityInfoNal(layers, a, present);
    Bytes out;
    bool inserted = false;
    for (const Bytes &u : units) {
        // A prefix unit (14) counts as the start of the slice it belongs to, so the SEI does not
        // come between the two. Parameter sets ahead of the first slice stay ahead of the SEI.
        if (!inserted && (NalType(u) == 14 || IsVcl(u))) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), sei.begin(), sei.end());
            inserted = true;
        }
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

struct Packetised {
    std::vector<Packet> packets;
    size_t accessUnits = 0;
};

// Each layer representation of each access unit (its non-VCL units and
// slices) through the packetiser; every STAP-A gets a PACSI in front that
// describes the representation (S on its first packet, E on its last).
inline Packetised Packetise(const Bytes &stream, KelUint16 firstSeq, KelUint32 firstTimestamp, size_t mtu,
                            KelAllocator *a) {
    Packetised out;
    KelUint16 seq = firstSeq;
    KelUint32 ts = firstTimestamp;
    // Starts at -1 so that the first access unit at temporal level 0 gets index 0. The cast to
    // eight bits further down wraps it after 255.
    int tl0 = -1;
    struct Sink {
        std::vector<Bytes> payloads;
        static KelBool Send(void *self, const KelDataBuffer *p, KelBool) {
            const KelUint8 *b = KelDataBufferGetDataConst(p);
            // The bytes are copied because the packets are used after the packetiser has been
            // destructed.
            static_cast<Sink *>(self)->payloads.emplace_back(b, b + KelDataBufferGetLength(p));
            return true;
        }
    };
    for (const std::vector<Bytes> &au : AccessUnits(SplitAnnexB(stream))) {
        ++out.accessUnits;
        // Layer representations: units up to and including each run of slices of one layer.
        std::vector<std::vector<Bytes>> reps(1);
        int lastDq = -1;
        for (const Bytes &u : au) {
            if (IsVcl(u)) {
                // Combines both ids into one number to compare: did 1 and qid 2 give 18, and a
                // base slice gives 0. The quality id is below 16, so two layers never share a
                // value.
                const int dq = NalType(u) == 20 ? SvcHeaderOf(u, a).did * 16 + SvcHeaderOf(u, a).qid : 0;
                if (lastDq != -1 && dq != lastDq) {
                    // A new layer: move the non-VCL units after the last slice along.
                    std::vector<Bytes> carry;
                    while (!reps.back().empty() && !IsVcl(reps.back().back())) {
                        carry.insert(carry.begin(), reps.back().back());
                        reps.back().pop_back();
                    }
                    reps.push_back(carry);
                }
                lastDq = dq;
            }
            reps.back().push_back(u);
        }
        // An access unit can hold several layer representations with tid 0, for example did 0 and
        // did 1. They belong to one picture and must carry the same index, so it advances once.
        bool tl0Counted = false;
        for (const std::vector<Bytes> &rep : reps) {
            KelH264SvcHeader h;
            KelH264SvcHeaderConstruct(&h);
            for (const Bytes &u : rep) {
                if ((NalType(u) == 14 || NalType(u) == 20) && u.size() >= 4) {
                    // A prefix header is kept provisionally and the search goes on; a slice
                    // extension is decisive and ends it. A base slice without a prefix leaves the
                    // constructed defaults, apart from the IDR flag that type 5 sets below.
                    h = SvcHeaderOf(u, a);
                    if (NalType(u) == 20) {
                        break;
                    }
                }
                if (NalType(u) == 5) {
                    KelH264SvcHeaderSetI(&h, 1);
                }
            }
            if (h.tid == 0 && !tl0Counted) {
                ++tl0;
                tl0Counted = true;
            }
            Sink sink;
            KelH264Packetizer packetizer;
            // A new packetiser for each representation keeps units of different layers out of a
            // common STAP-A, so one PACSI can describe the whole packet.
            KelH264PacketizerConstruct(&packetizer, mtu, true, Sink::Send, &sink, a);
            KelVector_KelDataBuffer nals;
            KelVectorConstructDefault(&nals, a);
            for (const Bytes &u : rep) {
                KelDataBuffer b;
                KelDataBufferConstruct(&b, u.size(), a);
                KelDataBufferWriteBytes(&b, u.data(), u.size());
                KelVectorPushBack(&nals, &b);
                KelDataBufferDestruct(&b);
            }
            EXPECT_TRUE(KelH264PacketizerSendAccessUnit(&packetizer, &nals));
            KelVectorDestruct(&nals);
            KelH264PacketizerDestruct(&packetizer);
            // Runs after the packetiser is done, because the E flag needs the number of packets.
            for (size_t k = 0; k < sink.payloads.size(); ++k) {
                Bytes payload = sink.payloads[k];
                // Type 24 is STAP-A. Single units and FU-A packets pass through unchanged, so S or
                // E appears only where the first or last packet is a STAP-A.
                if ((payload[0] & 0x1F) == 24) {
                    KelH264SvcPacsi pacsi;
                    KelH264SvcPacsiConstruct(&pacsi, a);
                    KelH264SvcPacsiSetFromSvcHeader(&pacsi, &h);
                    // Y announces that the TL0PICIDX and IDRPICID fields are present; both are set
                    // below.
                    KelH264SvcPacsiSetY(&pacsi, 1);
                    KelH264SvcPacsiSetS(&pacsi, k == 0);
                    KelH264SvcPacsiSetE(&pacsi, k + 1 == sink.payloads.size());
                    KelH264SvcPacsiSetTl0PicIdx(&pacsi, static_cast<KelUint8>(tl0));
                    KelH264SvcPacsiSetIdrPicId(&pacsi, 0);
                    KelDataBuffer pb;
                    KelDataBufferConstruct(&pb, 0, a);
                    EXPECT_TRUE(KelH264SvcPacsiEncodeToBuffer(&pacsi, &pb, a));
                    KelH264SvcPacsiDestruct(&pacsi);
                    KelDataBuffer stap;
                    KelDataBufferConstruct(&stap, payload.size(), a);
                    KelDataBufferWriteBytes(&stap, payload.data(), payload.size());
                    KelVector_KelDataBuffer units;
                    KelVectorConstructDefault(&units, a);
                    // The packet is taken apart and built again because the PACSI has to be the
                    // first unit in the aggregate. The mtu bounds what the packetiser made; the
                    // rebuilt packet is longer by the PACSI and its size field.
                    KelH264RtpPacketParseStapA(&stap, &units);
                    KelVector_KelDataBuffer all;
                    KelVectorConstructDefault(&all, a);
                    KelVectorPushBack(&all, &pb);
                    for (KelDataBuffer *u = units.begin; u != units.end; ++u) {
                        KelVectorPushBack(&all, u);
                    }
                    KelDataBuffer rebuilt;
                    KelDataBufferConstruct(&rebuilt, 0, a);
                    EXPECT_TRUE(KelH264RtpPacketBuildStapA(&all, &rebuilt, a));
                    const KelUint8 *r = KelDataBufferGetDataConst(&rebuilt);
                    payload.assign(r, r + KelDataBufferGetLength(&rebuilt));
                    KelDataBufferDestruct(&rebuilt);
                    KelVectorDestruct(&all);
                    KelVectorDestruct(&units);
                    KelDataBufferDestruct(&stap);
                    KelDataBufferDestruct(&pb);
                }
                // Numbers run on across representations and access units and wrap from 65535 to 0.
                // All packets of an access unit share one timestamp.
                out.packets.push_back({seq++, ts, payload, h.did, h.tid});
            }
        }
        // One frame at 30 per second on the 90 kHz clock. The step is the same after every access
        // unit, whatever its temporal level.
        ts += 3000;
    }
    return out;
}

}  // namespace svcdectest

#endif
