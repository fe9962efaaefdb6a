// The caller's side of the H.264 encoder plug-in in tests: lavfi testsrc2
// clips made by ffmpeg, an encoder plug-in on a payload collector (the
// packet-ready delegate), frames fed as "*420" images, and the payloads read
// back (their units, layers and slice starts).
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_TESTS_KELH264ENCODERPLUGINTESTSUPPORT_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_TESTS_KELH264ENCODERPLUGINTESTSUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/Payload/KelH264SvcHeader.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

namespace kelh264plugin {

using Frame = std::vector<KelUint8>;  // packed I420

// n pictures of lavfi's testsrc2, w x h, made once per size.
inline std::vector<Frame> Clip(KelUint32 w, KelUint32 h, int n) {
    // The cache lives for the whole process and is keyed by size alone. A shorter request is
    // served from the front of a longer clip, and a longer one makes the clip again from the
    // start.
    static std::map<std::pair<KelUint32, KelUint32>, std::vector<Frame>> made;
    std::vector<Frame> &all = made[{w, h}];
    if (all.size() < static_cast<size_t>(n)) {
        all.clear();
        const std::string ffmpeg = KelTestFindProgram("ffmpeg");
        // With no ffmpeg the result is an empty vector and the cache entry stays empty, so a later
        // call looks for the program again.
        if (ffmpeg.empty()) return {};
        const keltest::RunResult r = keltest::RunToEnd(
            {ffmpeg, "-v", "error", "-f", "lavfi", "-i",
             "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=30", "-frames:v",
             std::to_string(n), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
            "", keltest::PeerOptions::Quiet());
        // An I420 picture has a full-size luma plane and two quarter-size chroma planes: 64 x 64
        // gives 4096 + 2 * 1024 = 6144 bytes. This needs even sizes.
        const size_t size = static_cast<size_t>(w) * h * 3 / 2;
        // A non-zero exit status keeps no pictures at all, and a partial picture at the end of the
        // output is dropped.
        for (size_t at = 0; r.status == 0 && at + size <= r.output.size(); at += size)
            all.emplace_back(r.output.begin() + static_cast<long>(at), r.output.begin() + static_cast<long>(at + size));
    }
    // Callers get exactly n pictures or none, so testing for an empty result is enough.
    if (all.size() < static_cast<size_t>(n)) return {};
    return std::vector<Frame>(all.begin(), all.begin() + n);
}

// Owns copies of the bytes and the metadata, so it stays usable after the delivery that made it
// has returned.
struct Packet {
    std::vector<KelUint8> bytes;
    KelEncoderPacketMetaData meta;
    bool resolutionChanged;
};

// The payloads of one plug-in, as its packet-ready delegate receives them.
struct Collector {
    std::mutex mutex;
    std::vector<Packet> packets;
    std::atomic<int> calls{0};
    // A gate the first delivery waits at until the test opens it.
    std::atomic<bool> holdFirst{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};

    // The collector comes from the plug-in's user data, which must therefore be set before any
    // packet is delivered.
    static KelUint32 Deliver(KelEncoder *encoder, KelDataBuffer *payload, const KelEncoderPacketMetaData *meta, void *,
                             KelBool recompute) {
        auto *c = static_cast<Collector *>(
            KelH264SvcEncoderPlugInGetUserData(KelEncoderCastToH264SvcEncoderPlugIn(encoder)));
        if (c->holdFirst && c->calls.fetch_add(1) == 0) {
            // Set before the wait, so a test can see that a delivery is inside the gate and act
            // while it is held there.
            c->entered = true;
            keltest::WaitFor([c] { return c->open.load(); });
        } else {
            ++c->calls;
        }
        const KelUint8 *p = KelDataBufferGetDataConst(payload);
        // Locked only after the gate, so Take() does not block while the first delivery is being
        // held.
        std::lock_guard<std::mutex> lock(c->mutex);
        c->packets.push_back({std::vector<KelUint8>(p, p + KelDataBufferGetLength(payload)), *meta, recompute != 0});
        // Reports 12 bytes more than the payload: a 100-byte payload returns 112.
        return static_cast<KelUint32>(KelDataBufferGetLength(payload)) + 12;
    }
    std::vector<Packet> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Packet> out;
        // Swapping empties the list under the lock, so each packet is handed out once and the next
        // call sees only later ones.
        out.swap(packets);
        return out;
    }
};

// The NAL unit types of a payload (a STAP-A's units in order).
inline std::vector<int> UnitTypes(const std::vector<KelUint8> &bytes, KelAllocator *a) {
    KelDataBuffer b;
    KelDataBufferConstruct(&b, bytes.size(), a);
    KelDataBufferWriteBytes(&b, bytes.data(), bytes.size());
    std::vector<int> types;
    // The low five bits of the first byte are the unit type: 0x67 & 0x1F is 7.
    if (!bytes.empty() && (bytes[0] & 0x1F) == kelH264NalTypeStapA) {
        KelH264RtpPacketForEachStapAUnit_(&b, [&](const KelDataBuffer *u, KelSizeT) {
            types.push_back(KelH264RtpPacketGetNalUnitType(u));
            return true;
        });
    } else if (!bytes.empty()) {
        // Any other payload gives one entry, its own first-byte type; a fragment shows the
        // fragment type and not that of the unit it carries. An empty payload gives none.
        types.push_back(bytes[0] & 0x1F);
    }
    KelDataBufferDestruct(&b);
    return types;
}

// first_mb_in_slice of every slice unit of a payload (after the NAL header,
// and the 3-byte extension of type 20).
inline std::vector<KelUint32> SliceStarts(const std::vector<KelUint8> &bytes, KelAllocator *a) {
    std::vector<std::vector<KelUint8>> units;
    KelDataBuffer b;
    KelDataBufferConstruct(&b, bytes.size(), a);
    KelDataBufferWriteBytes(&b, bytes.data(), bytes.size());
    if (!bytes.empty() && (bytes[0] & 0x1F) == kelH264NalTypeStapA) {
        KelH264RtpPacketForEachStapAUnit_(&b, [&](const KelDataBuffer *u, KelSizeT) {
            // Copied because the units are parsed after the buffer is destructed.
            units.emplace_back(u->start, u->start + u->length);
            return true;
        });
    } else {
        units.push_back(bytes);
    }
    KelDataBufferDestruct(&b);
    std::vector<KelUint32> starts;
    for (const auto &u : units) {
        const int type = u.empty() ? 0 : (u[0] & 0x1F);
        if (type != 1 && type != 5 && type != 20) continue;
        // Counted in bits: the slice header starts at bit 8, or at bit 32 for type 20.
        size_t bit = 8 * (type == 20 ? 4 : 1);
        auto bitAt = [&u](size_t i) { return static_cast<KelUint32>((u[i / 8] >> (7 - i % 8)) & 1); };
        int zeros = 0;
        // first_mb_in_slice is an unsigned Exp-Golomb code: count the leading zeros, skip the 1
        // that ends them, then read as many bits as there were zeros.
        while (bit < 8 * u.size() && bitAt(bit) == 0) {
            ++zeros;
            ++bit;
        }
        ++bit;
        KelUint32 value = 0;
        for (int i = 0; i < zeros && bit < 8 * u.size(); ++i, ++bit) value = (value << 1) | bitAt(bit);
        // Bits 00101 have two zeros and then the value 01, giving 4 - 1 + 1 = 4. A lone 1 bit
        // gives 0, a slice that starts the picture.
        starts.push_back((1u << zeros) - 1 + value);
    }
    return starts;
}

// The layer (did) and temporal level of a payload.
inline std::pair<int, int> Layer(const std::vector<KelUint8> &bytes, KelAllocator *a) {
    KelDataBuffer b;
    KelDataBufferConstruct(&b, bytes.size(), a);
    KelDataBufferWriteBytes(&b, bytes.data(), bytes.size());
    KelUint8 tid = 0, did = 0, qid = 0;
    const bool found = KelH264SvcRtpPacketGetLayerInfo(&b, &tid, &did, &qid);
    KelDataBufferDestruct(&b);
    // The pair is did first, then tid. A payload without layer information gives (0, 0), the same
    // as the lowest layer.
    return found ? std::make_pair(static_cast<int>(did), static_cast<int>(tid)) : std::make_pair(0, 0);
}

// A plug-in made through the codec's table on a collector, started modules
// around it.
class PlugIn {
  public:
    // allocator: the plug-in's own (the heap when null).
    PlugIn(const char *mime, KelSourceType type = KEL_SOURCETYPE_VIDEO, bool synchronous = true,
           KelAllocator *allocator = nullptr) {
        // Constructed first because the source, the media and, by default, the encoder all use it.
        KelMallocAllocatorConstruct(&heap_);
        KelSourceConstruct(&source_, type, 7, &heap_);
        KelMediaConstruct(&media_, 96, mime, &heap_);
        KelMediaSetClockRate(&media_, 90000);
        encoder_ = KelEncoderCreate(KelH264SvcEncoderPlugInGetPlugIn(), &source_, &media_, nullptr, nullptr,
                                    allocator ? allocator : &heap_);
        // Creation can fail and leave the encoder null, so tests of refused set-ups check
        // Encoder().
        if (encoder_ != nullptr) {
            // Set before the delegate, since Deliver reads it on every call.
            KelH264SvcEncoderPlugInSetUserData(Get(), &collector);
            KelEncoderSetPacketReadyDelegate(encoder_, Collector::Deliver);
            KelH264SvcEncoderPlugInSetSynchronous(Get(), synchronous);
        }
    }
    ~PlugIn() {
        // Opens the gate before the encoder is released, so a delivery still held there can
        // finish.
        collector.open = true;
        // Released while the collector, media, source and heap still exist; the rest go in reverse
        // order of construction.
        if (encoder_ != nullptr) KelEncoderRemoveReference(encoder_);
        KelMediaDestruct(&media_);
        KelSourceDestruct(&source_);
        KelMallocAllocatorDestruct(&heap_);
    }
    // The encoder holds the address of this object's collector, so a copy would share an encoder
    // that still delivers to the first object.
    PlugIn(const PlugIn &) = delete;
    PlugIn &operator=(const PlugIn &) = delete;

    KelEncoder *Encoder() { return encoder_; }
    KelH264SvcEncoderPlugIn *Get() { return KelEncoderCastToH264SvcEncoderPlugIn(encoder_); }
    KelAllocator *Heap() { return &heap_; }

    // One frame as a "*420" image at elapsed time elapsedNs.
    KelBool Feed(const Frame &f, KelUint32 w, KelUint32 h, KelTime elapsedNs) {
        KelYuv420Image image;
        if (KelYuv420ImageConstruct(&image, w, h, KelPlanarAllocatorGetDefault(), &heap_) == nullptr) return false;
        // f must hold at least w * h * 3 / 2 bytes. A failed copy marks the test as failed but
        // carries on, so the clean-up below still runs.
        EXPECT_TRUE(KelYuv420ImageCopyFromI420(&image, f.data(), w, h));
        KelVideoFrame frame;
        // The two times differ by a fixed 1000: elapsed 0 is paired with 1000.
        KelVideoFrameConstruct(&frame, &image, 1, 1, elapsedNs, 1000 + elapsedNs, &heap_);
        // The result is kept so that the frame, then the image it was built on, can be destructed
        // before returning.
        const KelBool ok = KelEncoderEncode(encoder_, KelVideoFrameGetBase(&frame));
        KelVideoFrameDestruct(&frame);
        KelYuv420ImageDestruct(&image);
        return ok;
    }

    Collector collector;

  private:
    KelAllocator heap_{};
    KelSource source_{};
    KelMedia media_{};
    KelEncoder *encoder_ = nullptr;
};

// The plug-in's modules started around a test.
class Started : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body. A PlugIn local to the body is gone
    // before TearDown stops the modules.
    void SetUp() override { ASSERT_TRUE(KelH264ClientPlugInInitialize()); }
    void TearDown() override { KelH264ClientPlugInUninitialize(); }
};

}  // namespace kelh264plugin

#endif
