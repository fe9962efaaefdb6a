// ULP FEC beside GStreamer's rtpulpfecenc / rtpulpfecdec on the same packets
// in the same run, and the XOR kernel beside memcpy.
//
//   BM_UlpFecSendEncode/<role>/<n>: one group of n media packets of 1,200
//     bytes through the sender, and its FEC packet encoded (ours), or the same
//     packets pushed through rtpulpfecenc set to one FEC packet per group and
//     everything it outputs pulled (anchor). Items: media packets.
//   BM_UlpFecReceive/<role>/<n>: one group with one media packet lost: n - 1
//     media packets and the FEC packet into the receiver, which rebuilds the
//     lost one (ours); or the same into rtpstorage ! rtpulpfecdec, followed by
//     the packet-lost event that makes it rebuild (anchor). Items: recoveries.
//   BM_UlpFecXor/<role>/<bytes>: dst ^= src through the installed kernel
//     (ours), the portable kernel (ours_portable), memcpy (anchor).
//
// Both sides start from wire bytes. Ours copies each packet into a buffer of
// its own and parses its header inside the timed work, as a packet from the
// network or the packetiser arrives. The anchor's harness (a buffer copy per
// packet, the push, the pull, the caps) is not FEC work: each round pushes
// the same packets through an identity element too, and its time is taken
// off the anchor's. Both sides therefore report their time by hand
// (manual_time).
#include <benchmark/benchmark.h>

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelUlpFecInOrderSender.h"
#include "Kel/MediaPayload/KelUlpFecPacket.h"
#include "Kel/MediaPayload/KelUlpFecReceiver.h"
#include "Kel/MediaPayload/KelUlpFecXor.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Rtp/KelRtpHeader.h"

namespace {

using Bytes = std::vector<KelUint8>;

constexpr KelUint32 kSsrc = 0x22446688;
constexpr KelSizeT kPacketLength = 1200;
constexpr KelUint kFecPt = 122;
constexpr KelUint32 kTimestampStep = 3000;
const char *const kCaps =
    "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96,ssrc=(uint)574908040";

struct Setup {
    Setup() {
        KelMediaPayloadInitialize();
        gst_init(nullptr, nullptr);
    }
};
void TheSetup() { static Setup s; }

KelAllocator *Alloc() { return KelMallocAllocatorGetDefault(); }

// The wire bytes of media packet i of a group starting at seq, 1,200 bytes.
Bytes MediaBytes(KelUint16 seq, KelUint32 timestamp, bool marker, int i) {
    Bytes b(kPacketLength);
    b[0] = 0x80;
    b[1] = static_cast<KelUint8>((marker ? 0x80 : 0) | 96);
    b[2] = static_cast<KelUint8>(seq >> 8);
    b[3] = static_cast<KelUint8>(seq);
    for (int k = 0; k < 4; ++k) {
        b[4 + k] = static_cast<KelUint8>(timestamp >> (24 - 8 * k));
        b[8 + k] = static_cast<KelUint8>(kSsrc >> (24 - 8 * k));
    }
    for (size_t k = 12; k < b.size(); ++k) {
        b[k] = static_cast<KelUint8>(k * 7 + i * 13);
    }
    return b;
}

// A group of n parsed media packets sharing one storage each.
struct Group {
    std::vector<KelRtpHeader> headers;
    std::vector<KelDataBuffer> payloads;
    explicit Group(int n) : headers(n), payloads(n) {
        for (int i = 0; i < n; ++i) {
            const Bytes wire = MediaBytes(static_cast<KelUint16>(i), 0, i == n - 1, i);
            KelDataBuffer b;
            KelDataBufferConstruct(&b, wire.size(), Alloc());
            std::memcpy(KelDataBufferGetData(&b), wire.data(), wire.size());
            KelDataBufferSetLength(&b, wire.size());
            KelRtpHeaderConstruct(&headers[i], Alloc());
            KelDataBufferConstruct(&payloads[i], 0, Alloc());
            KelRtpHeaderFromBuf(&headers[i], &b, &payloads[i]);
            KelDataBufferDestruct(&b);
        }
    }
    ~Group() {
        for (size_t i = 0; i < headers.size(); ++i) {
            KelDataBufferDestruct(&payloads[i]);
            KelRtpHeaderDestruct(&headers[i]);
        }
    }
    void Renumber(KelUint16 first, KelUint32 timestamp) {
        for (size_t i = 0; i < headers.size(); ++i) {
            headers[i].sequenceNumber = static_cast<KelUint16>(first + i);
            headers[i].timestamp = timestamp;
        }
    }
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A packet as it comes off the wire: copied into a buffer of its own and its
// header parsed, the payload sharing that buffer.
void Receive(const Bytes &wire, KelRtpHeader *header, KelDataBuffer *payload) {
    KelDataBuffer b;
    KelDataBufferConstruct(&b, wire.size(), Alloc());
    std::memcpy(KelDataBufferGetData(&b), wire.data(), wire.size());
    KelDataBufferSetLength(&b, wire.size());
    KelRtpHeaderFromBuf(header, &b, payload);
    KelDataBufferDestruct(&b);
}

void SetSequenceNumber(Bytes *wire, KelUint16 seq) {
    (*wire)[2] = static_cast<KelUint8>(seq >> 8);
    (*wire)[3] = static_cast<KelUint8>(seq);
}

// Pushes copies of the packets through a harness and pulls everything out:
// the anchor's per-packet cost that is not FEC work.
double HarnessSeconds(GstHarness *identity, const std::vector<const Bytes *> &packets, GstClockTime pts);

void BM_SendEncodeOurs(benchmark::State &state) {
    TheSetup();
    const int n = static_cast<int>(state.range(0));
    Group group(n);
    std::vector<Bytes> wires;
    for (int i = 0; i < n; ++i) {
        wires.push_back(MediaBytes(static_cast<KelUint16>(i), 0, i == n - 1, i));
    }
    KelUlpFecInOrderSender sender;
    KelUlpFecInOrderSenderConstruct(&sender, Alloc());
    KelVector_KelUlpFecPacketPtr completed;
    KelVectorConstructDefault(&completed, Alloc());
    KelDataBuffer out;
    KelDataBufferConstruct(&out, 0, Alloc());
    KelUint16 seq = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            SetSequenceNumber(&wires[i], seq++);
        }
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < n; ++i) {
            Receive(wires[i], &group.headers[i], &group.payloads[i]);
            KelUlpFecInOrderSenderProcessPacket(&sender, &group.headers[i], &group.payloads[i], i == n - 1, nullptr,
                                                &completed);
        }
        KelUlpFecPacketEncodePayload(KelSharedPtrGet(completed.begin), &out, Alloc());
        benchmark::DoNotOptimize(KelDataBufferGetData(&out));
        KelVectorClear(&completed);
        state.SetIterationTime(Seconds(start, Clock::now()));
    }
    state.SetItemsProcessed(state.iterations() * n);
    KelDataBufferDestruct(&out);
    KelVectorDestruct(&completed);
    KelUlpFecInOrderSenderDestruct(&sender);
}

GstBuffer *GstPacket(const Bytes &wire, GstClockTime pts) {
    GstBuffer *b = gst_buffer_new_memdup(wire.data(), wire.size());
    GST_BUFFER_PTS(b) = pts;
    GST_BUFFER_DTS(b) = pts;
    return b;
}

GstHarness *IdentityHarness() {
    GstHarness *h = gst_harness_new_parse("identity");
    gst_harness_set_src_caps_str(h, kCaps);
    return h;
}

double HarnessSeconds(GstHarness *identity, const std::vector<const Bytes *> &packets, GstClockTime pts) {
    const Clock::time_point start = Clock::now();
    for (const Bytes *p : packets) {
        gst_harness_push(identity, GstPacket(*p, pts));
    }
    while (GstBuffer *b = gst_harness_try_pull(identity)) {
        gst_buffer_unref(b);
    }
    return Seconds(start, Clock::now());
}

// The anchor's time for a round: its pipeline's less the identity's, never
// below zero.
void SetAnchorTime(benchmark::State &state, double pipeline, double harness) {
    state.SetIterationTime(pipeline > harness ? pipeline - harness : 0.0);
}

// rtpulpfecenc's overhead percentage that gives one FEC packet per group of n.
unsigned EncoderPercentage(int n) { return static_cast<unsigned>(100 / n); }

void BM_SendEncodeGst(benchmark::State &state) {
    TheSetup();
    const int n = static_cast<int>(state.range(0));
    GstHarness *h = gst_harness_new_parse("rtpulpfecenc pt=122 multipacket=true");
    GstElement *enc = gst_harness_find_element(h, "rtpulpfecenc");
    g_object_set(enc, "percentage", EncoderPercentage(n), nullptr);
    gst_harness_set_src_caps_str(h, kCaps);
    GstHarness *identity = IdentityHarness();
    std::vector<Bytes> wires;
    for (int i = 0; i < n; ++i) {
        wires.push_back(MediaBytes(static_cast<KelUint16>(i), 0, i == n - 1, i));
    }
    KelUint16 seq = 0;
    GstClockTime pts = 0;
    size_t fec = 0;
    std::vector<const Bytes *> all;
    for (const Bytes &w : wires) {
        all.push_back(&w);
    }
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            SetSequenceNumber(&wires[i], seq++);
        }
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < n; ++i) {
            gst_harness_push(h, GstPacket(wires[i], pts));
        }
        while (GstBuffer *b = gst_harness_try_pull(h)) {
            fec += gst_buffer_get_size(b) > 1 && [&] {
                KelUint8 second = 0;
                gst_buffer_extract(b, 1, &second, 1);
                return (second & 0x7F) == kFecPt;
            }();
            gst_buffer_unref(b);
        }
        const double pipeline = Seconds(start, Clock::now());
        SetAnchorTime(state, pipeline, HarnessSeconds(identity, all, pts));
        pts += 33 * GST_MSECOND;
    }
    // Its overhead budget carries over from group to group: at 10 % a group
    // of 10 gets one FEC packet, at 2 % a group of 48 gets one most of the
    // time (0.96 on average).
    const double perGroup = static_cast<double>(fec) / static_cast<double>(state.iterations());
    state.counters["fec_per_group"] = perGroup;
    if (state.iterations() >= 100 && (perGroup < 0.9 || perGroup > 1.05)) {
        state.SkipWithError("rtpulpfecenc did not give about one FEC packet per group");
    }
    state.SetItemsProcessed(state.iterations() * n);
    gst_object_unref(enc);
    gst_harness_teardown(identity);
    gst_harness_teardown(h);
}

// The group's FEC payload from our sender, to feed both receivers.
Bytes FecPayload(Group &group) {
    KelUlpFecPacket fec;
    KelUlpFecPacketConstruct(&fec, Alloc());
    for (size_t i = 0; i < group.headers.size(); ++i) {
        KelUlpFecPacketAddMediaPacket(&fec, &group.headers[i], &group.payloads[i]);
    }
    KelDataBuffer out;
    KelDataBufferConstruct(&out, 0, Alloc());
    KelUlpFecPacketEncodePayload(&fec, &out, Alloc());
    Bytes bytes(KelDataBufferGetData(&out), KelDataBufferGetData(&out) + KelDataBufferGetLength(&out));
    KelDataBufferDestruct(&out);
    KelUlpFecPacketDestruct(&fec);
    return bytes;
}

void CountRebuilt(KelUlpFecReceiver *, void *userData, const KelRtpHeader *, const KelDataBuffer *) {
    ++*static_cast<size_t *>(userData);
}

void BM_ReceiveOurs(benchmark::State &state) {
    TheSetup();
    const int n = static_cast<int>(state.range(0));
    const int lostIndex = n / 2;
    Group group(n);
    group.Renumber(0, 0);
    Bytes fecPayload = FecPayload(group);
    std::vector<Bytes> wires;
    for (int i = 0; i < n; ++i) {
        wires.push_back(MediaBytes(static_cast<KelUint16>(i), 0, i == n - 1, i));
    }
    size_t rebuilt = 0;
    KelUlpFecReceiver receiver;
    KelUlpFecReceiverConstruct(&receiver, kSsrc, 256, CountRebuilt, &rebuilt, Alloc());
    KelDataBuffer fec;
    KelUint16 seq = 0;
    for (auto _ : state) {
        // Each group has its own numbers; only the SN base of the FEC payload
        // and the packets' numbers change (timestamps are protected, so they
        // stay those the FEC payload was made with).
        for (int i = 0; i < n; ++i) {
            SetSequenceNumber(&wires[i], static_cast<KelUint16>(seq + i));
        }
        SetSequenceNumber(&fecPayload, seq);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (i != lostIndex) {
                Receive(wires[i], &group.headers[i], &group.payloads[i]);
                KelUlpFecReceiverMediaPacketReceived(&receiver, &group.headers[i], &group.payloads[i]);
            }
        }
        KelDataBufferConstruct(&fec, fecPayload.size(), Alloc());
        std::memcpy(KelDataBufferGetData(&fec), fecPayload.data(), fecPayload.size());
        KelDataBufferSetLength(&fec, fecPayload.size());
        KelUlpFecReceiverFecPacketReceived(&receiver, &fec);
        KelDataBufferDestruct(&fec);
        state.SetIterationTime(Seconds(start, Clock::now()));
        seq = static_cast<KelUint16>(seq + n);
    }
    if (rebuilt != static_cast<size_t>(state.iterations())) {
        state.SkipWithError("not every group was rebuilt");
    }
    state.SetItemsProcessed(state.iterations());
    KelUlpFecReceiverDestruct(&receiver);
}

void BM_ReceiveGst(benchmark::State &state) {
    TheSetup();
    const int n = static_cast<int>(state.range(0));
    const int lostIndex = n / 2;
    GstHarness *h = gst_harness_new_parse("rtpstorage size-time=1000000000 ! rtpulpfecdec pt=122");
    GstElement *storageElement = gst_harness_find_element(h, "rtpstorage");
    GstElement *dec = gst_harness_find_element(h, "rtpulpfecdec");
    GObject *storage = nullptr;
    g_object_get(storageElement, "internal-storage", &storage, nullptr);
    g_object_set(dec, "storage", storage, nullptr);
    gst_harness_set_src_caps_str(h, kCaps);
    GstHarness *identity = IdentityHarness();

    Group group(n);
    group.Renumber(0, 0);
    Bytes fecPacket = MediaBytes(0, 0, false, 0);
    fecPacket.resize(12);
    fecPacket[1] = kFecPt;
    const Bytes fecPayload = FecPayload(group);
    fecPacket.insert(fecPacket.end(), fecPayload.begin(), fecPayload.end());
    std::vector<Bytes> wires;
    for (int i = 0; i < n; ++i) {
        wires.push_back(MediaBytes(static_cast<KelUint16>(i), 0, i == n - 1, i));
    }
    KelUint16 seq = 0;
    GstClockTime pts = 0;
    std::vector<const Bytes *> arriving;
    for (int i = 0; i < n; ++i) {
        if (i != lostIndex) {
            arriving.push_back(&wires[i]);
        }
    }
    arriving.push_back(&fecPacket);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            SetSequenceNumber(&wires[i], static_cast<KelUint16>(seq + i));
        }
        // The FEC packet takes the number after the group, as rtpulpfecenc sends it.
        SetSequenceNumber(&fecPacket, static_cast<KelUint16>(seq + n));
        fecPacket[12 + 2] = static_cast<KelUint8>(seq >> 8);
        fecPacket[12 + 3] = static_cast<KelUint8>(seq);
        const Clock::time_point start = Clock::now();
        for (const Bytes *p : arriving) {
            gst_harness_push(h, GstPacket(*p, pts));
        }
        const KelUint16 lostSeq = static_cast<KelUint16>(seq + lostIndex);
        gst_harness_push_event(
            h, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM,
                                    gst_structure_new("GstRTPPacketLost", "seqnum", G_TYPE_UINT, static_cast<guint>(lostSeq),
                                                      "timestamp", G_TYPE_UINT64, static_cast<guint64>(pts), "duration",
                                                      G_TYPE_UINT64, static_cast<guint64>(0), "might-have-been-fec",
                                                      G_TYPE_BOOLEAN, FALSE, nullptr)));
        while (GstBuffer *b = gst_harness_try_pull(h)) {
            gst_buffer_unref(b);
        }
        while (GstEvent *e = gst_harness_try_pull_event(h)) {
            gst_event_unref(e);
        }
        const double pipeline = Seconds(start, Clock::now());
        SetAnchorTime(state, pipeline, HarnessSeconds(identity, arriving, pts));
        pts += 33 * GST_MSECOND;
        seq = static_cast<KelUint16>(seq + n + 1);
    }
    guint recovered = 0;
    g_object_get(dec, "recovered", &recovered, nullptr);
    if (recovered != static_cast<guint>(state.iterations())) {
        state.SkipWithError("rtpulpfecdec did not rebuild every group");
    }
    state.SetItemsProcessed(state.iterations());
    g_object_unref(storage);
    gst_object_unref(dec);
    gst_object_unref(storageElement);
    gst_harness_teardown(identity);
    gst_harness_teardown(h);
}

void Xor(benchmark::State &state, KelUlpFecRtpXorBytesFn fn) {
    TheSetup();
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<KelUint8> dst(n + 1, 1);
    std::vector<KelUint8> src(n + 1, 2);
    for (auto _ : state) {
        if (fn != nullptr) {
            fn(dst.data(), src.data(), n);
        } else {
            std::memcpy(dst.data(), src.data(), n);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_XorOurs(benchmark::State &state) { Xor(state, kelUlpFecRtpXorBytes_Fn.load()); }
void BM_XorPortable(benchmark::State &state) { Xor(state, KelUlpFecRtpXorBytes_C_); }
void BM_XorMemcpy(benchmark::State &state) { Xor(state, nullptr); }

}  // namespace

BENCHMARK(BM_SendEncodeOurs)->Name("BM_UlpFecSendEncode/ours")->Arg(10)->Arg(48)->UseManualTime();
BENCHMARK(BM_SendEncodeGst)->Name("BM_UlpFecSendEncode/anchor")->Arg(10)->Arg(48)->UseManualTime();
BENCHMARK(BM_ReceiveOurs)->Name("BM_UlpFecReceive/ours")->Arg(10)->Arg(48)->UseManualTime();
BENCHMARK(BM_ReceiveGst)->Name("BM_UlpFecReceive/anchor")->Arg(10)->Arg(48)->UseManualTime();
BENCHMARK(BM_XorOurs)->Name("BM_UlpFecXor/ours")->Arg(1200)->Arg(65536);
BENCHMARK(BM_XorPortable)->Name("BM_UlpFecXor/ours_portable")->Arg(1200)->Arg(65536);
BENCHMARK(BM_XorMemcpy)->Name("BM_UlpFecXor/anchor")->Arg(1200)->Arg(65536);
