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
//     GStreamer takes its buffers by ownership, so the anchor copies each
//     packet into a new buffer; our receiver shares the caller's bytes.
//   BM_UlpFecXor/<role>/<bytes>: dst ^= src through the installed kernel
//     (ours), the portable kernel (ours_portable), memcpy (anchor).
#include <benchmark/benchmark.h>

#include <gst/check/gstharness.h>
#include <gst/gst.h>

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

void BM_SendEncodeOurs(benchmark::State &state) {
    TheSetup();
    const int n = static_cast<int>(state.range(0));
    Group group(n);
    KelUlpFecInOrderSender sender;
    KelUlpFecInOrderSenderConstruct(&sender, Alloc());
    KelVector_KelUlpFecPacketPtr completed;
    KelVectorConstructDefault(&completed, Alloc());
    KelDataBuffer out;
    KelDataBufferConstruct(&out, 0, Alloc());
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            KelUlpFecInOrderSenderProcessPacket(&sender, &group.headers[i], &group.payloads[i], i == n - 1, nullptr,
                                                &completed);
        }
        KelUlpFecPacketEncodePayload(KelSharedPtrGet(completed.begin), &out, Alloc());
        benchmark::DoNotOptimize(KelDataBufferGetData(&out));
        KelVectorClear(&completed);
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

// rtpulpfecenc's overhead percentage that gives one FEC packet per group of n.
unsigned EncoderPercentage(int n) { return static_cast<unsigned>(100 / n); }

void BM_SendEncodeGst(benchmark::State &state) {
    TheSetup();
    const int n = static_cast<int>(state.range(0));
    GstHarness *h = gst_harness_new_parse("rtpulpfecenc pt=122 multipacket=true");
    GstElement *enc = gst_harness_find_element(h, "rtpulpfecenc");
    g_object_set(enc, "percentage", EncoderPercentage(n), nullptr);
    gst_harness_set_src_caps_str(h, kCaps);
    std::vector<Bytes> wires;
    for (int i = 0; i < n; ++i) {
        wires.push_back(MediaBytes(static_cast<KelUint16>(i), 0, i == n - 1, i));
    }
    KelUint16 seq = 0;
    GstClockTime pts = 0;
    size_t fec = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            Bytes &w = wires[i];
            w[2] = static_cast<KelUint8>(seq >> 8);
            w[3] = static_cast<KelUint8>(seq++);
            gst_harness_push(h, GstPacket(w, pts));
        }
        pts += 33 * GST_MSECOND;
        while (GstBuffer *b = gst_harness_try_pull(h)) {
            GstMapInfo map;
            gst_buffer_map(b, &map, GST_MAP_READ);
            fec += map.size > 1 && (map.data[1] & 0x7F) == kFecPt;
            gst_buffer_unmap(b, &map);
            gst_buffer_unref(b);
        }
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
    const Bytes fecBytes = FecPayload(group);
    KelDataBuffer fec;
    KelDataBufferConstruct(&fec, fecBytes.size(), Alloc());
    std::memcpy(KelDataBufferGetData(&fec), fecBytes.data(), fecBytes.size());
    KelDataBufferSetLength(&fec, fecBytes.size());
    size_t rebuilt = 0;
    KelUlpFecReceiver receiver;
    KelUlpFecReceiverConstruct(&receiver, kSsrc, 256, CountRebuilt, &rebuilt, Alloc());
    KelUint16 seq = 0;
    KelUint32 timestamp = 0;
    for (auto _ : state) {
        // Each group has its own numbers; only the SN base of the FEC payload
        // and the headers' numbers change (timestamps are protected, so they
        // stay those the FEC payload was made with).
        group.Renumber(seq, timestamp);
        KelDataBufferGetData(&fec)[2] = static_cast<KelUint8>(seq >> 8);
        KelDataBufferGetData(&fec)[3] = static_cast<KelUint8>(seq);
        for (int i = 0; i < n; ++i) {
            if (i != lostIndex) {
                KelUlpFecReceiverMediaPacketReceived(&receiver, &group.headers[i], &group.payloads[i]);
            }
        }
        KelUlpFecReceiverFecPacketReceived(&receiver, &fec);
        seq = static_cast<KelUint16>(seq + n);
    }
    if (rebuilt != static_cast<size_t>(state.iterations())) {
        state.SkipWithError("not every group was rebuilt");
    }
    state.SetItemsProcessed(state.iterations());
    KelUlpFecReceiverDestruct(&receiver);
    KelDataBufferDestruct(&fec);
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
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            if (i != lostIndex) {
                Bytes &w = wires[i];
                const KelUint16 s = static_cast<KelUint16>(seq + i);
                w[2] = static_cast<KelUint8>(s >> 8);
                w[3] = static_cast<KelUint8>(s);
                gst_harness_push(h, GstPacket(w, pts));
            }
        }
        // The FEC packet takes the number after the group, as rtpulpfecenc sends it.
        const KelUint16 fecSeq = static_cast<KelUint16>(seq + n);
        fecPacket[2] = static_cast<KelUint8>(fecSeq >> 8);
        fecPacket[3] = static_cast<KelUint8>(fecSeq);
        fecPacket[12 + 2] = static_cast<KelUint8>(seq >> 8);
        fecPacket[12 + 3] = static_cast<KelUint8>(seq);
        gst_harness_push(h, GstPacket(fecPacket, pts));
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

BENCHMARK(BM_SendEncodeOurs)->Name("BM_UlpFecSendEncode/ours")->Arg(10)->Arg(48);
BENCHMARK(BM_SendEncodeGst)->Name("BM_UlpFecSendEncode/anchor")->Arg(10)->Arg(48);
BENCHMARK(BM_ReceiveOurs)->Name("BM_UlpFecReceive/ours")->Arg(10)->Arg(48);
BENCHMARK(BM_ReceiveGst)->Name("BM_UlpFecReceive/anchor")->Arg(10)->Arg(48);
BENCHMARK(BM_XorOurs)->Name("BM_UlpFecXor/ours")->Arg(1200)->Arg(65536);
BENCHMARK(BM_XorPortable)->Name("BM_UlpFecXor/ours_portable")->Arg(1200)->Arg(65536);
BENCHMARK(BM_XorMemcpy)->Name("BM_UlpFecXor/anchor")->Arg(1200)->Arg(65536);
