// RTP header and RTCP compound packet reading and writing, each beside
// GStreamer's GstRTPBuffer / GstRTCPBuffer doing the same work on the same
// bytes in the same run.
#include <benchmark/benchmark.h>

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Rtp/KelRtcpPacket.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Rtp/KelRtpHeader.h"

namespace {

using Bytes = std::vector<KelUint8>;

struct Setup {
    Setup() {
        KelRtpInitialize();
        gst_init(nullptr, nullptr);
    }
};
// The function-local static starts both libraries once, on the first call, and later calls only
// return it. Every benchmark calls this first, so it works whichever of them a filter selects.
Setup &TheSetup() {
    static Setup s;
    return s;
}

// Big-endian, the byte order RTP and RTCP use on the wire: 0x11223344 becomes 11 22 33 44 whatever
// the host's own order.
Bytes U32(KelUint32 v) {
    return {static_cast<KelUint8>(v >> 24), static_cast<KelUint8>(v >> 16), static_cast<KelUint8>(v >> 8),
            static_cast<KelUint8>(v)};
}

// SR with two report blocks, SDES with a CNAME, two generic NACKs and a PLI:
// what a video receiver and sender put in one datagram.
Bytes Compound() {
    // 0x82 is version 2 with a count of 2 report blocks, and 200 is the type SR. The length field
    // counts 32-bit words less one: 6 words of sender data and 2 blocks of 6 make 18, so this
    // packet takes 76 bytes.
    Bytes b = {0x82, 200, 0, 18};
    for (KelUint32 v : {0x11223344u, 1u, 2u, 3u, 4u, 5u}) {
        Bytes w = U32(v);
        b.insert(b.end(), w.begin(), w.end());
    }
    for (int block = 0; block < 2; ++block) {
        // The second word packs two fields, fraction lost 1 in the top byte and cumulative loss 2
        // below it. BM_GstRtcpWrite passes them separately.
        for (KelUint32 v : {0xAABB0000u + block, 0x01000002u, 70000u, 12u, 13u, 14u}) {
            Bytes w = U32(v);
            b.insert(b.end(), w.begin(), w.end());
        }
    }
    // One chunk, 28 bytes or 7 words in all, hence the length 6. After the 15 characters of the
    // CNAME, three zero bytes end the item list and fill the chunk up to a word boundary.
    const Bytes sdes = {0x81, 202, 0, 6, 0x11, 0x22, 0x33, 0x44, 1, 15, 't', 'a', 'l', 'v', 'o', '@',
                        '1', '2', '7', '.', '0', '.', '0', '.', '1', 0, 0, 0};
    b.insert(b.end(), sdes.begin(), sdes.end());
    for (KelUint32 pid : {1000u, 1040u}) {
        Bytes n = {0x81, 205, 0, 3};
        // The last word holds a lost sequence number and a bitmap of the 16 after it: 5 sets bits
        // 0 and 2, so 1000 also asks for 1001 and 1003.
        for (KelUint32 v : {0x11223344u, 0xAABB0000u, pid << 16 | 5u}) {
            Bytes w = U32(v);
            n.insert(n.end(), w.begin(), w.end());
        }
        b.insert(b.end(), n.begin(), n.end());
    }
    // 0x81CE0002 is a whole header in one word: version 2 with format 1, type 206, length 2. It
    // brings the compound to 76 + 28 + 2 * 16 + 12 = 148 bytes, the size both RTCP write
    // benchmarks expect.
    for (KelUint32 v : {0x81CE0002u, 0x11223344u, 0xAABB0000u}) {
        Bytes w = U32(v);
        b.insert(b.end(), w.begin(), w.end());
    }
    return b;
}

Bytes RtpPacket() {
    // 0x91 means version 2, an extension and one contributing source; 0x60 is payload type 96 with
    // the marker clear. The 12 fixed bytes are followed by source 9, then extension 0xBEDE with a
    // length of one word and its four bytes, 24 in all.
    static constexpr KelUint8 kHeader[] = {0x91, 0x60, 0x12, 0x34, 0,    1,    0, 0, 0x11, 0x22, 0x33, 0x44,
                                           0,    0,    0,    9,    0xBE, 0xDE, 0, 1, 1,    2,    3,    4};
    Bytes b(sizeof kHeader + 1000, 0x5A);
    std::memcpy(b.data(), kHeader, sizeof kHeader);
    return b;
}

// The input string and the packet are built once outside the loop, so their set-up is not timed.
// Each round after the first parses into a packet that was already filled by the round before.
void BM_KelRtcpParse(benchmark::State &state) {
    TheSetup();
    KelAllocator *a = KelMallocAllocatorGetDefault();
    const Bytes bytes = Compound();
    KelString s;
    KelStringConstructCStrLen(&s, reinterpret_cast<const char *>(bytes.data()), bytes.size(), a);
    KelRtcpPacket p;
    KelRtcpPacketConstructDefault(&p, a);
    for (auto _ : state) {
        if (!KelRtcpPacketParseNetworkPacket(&p, &s)) {
            // SkipWithError only marks the run as failed, so the break is needed to leave the
            // loop; the destructors below still run.
            state.SkipWithError("parse failed");
            break;
        }
        // Read what a receiver reads: every subpacket's type and SSRCs.
        KelUint32 sum = 0;
        for (KelRtcpSubpacket *sp = p.subpackets.begin; sp != p.subpackets.end; ++sp) {
            sum += KelRtcpSubpacketGetType(sp);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
    KelRtcpPacketDestruct(&p);
    KelStringDestruct(&s);
}
BENCHMARK(BM_KelRtcpParse)->Name("BM_RtcpParse/ours");

void BM_GstRtcpParse(benchmark::State &state) {
    TheSetup();
    const Bytes bytes = Compound();
    GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    for (auto _ : state) {
        // Validation is timed too, since GStreamer checks the compound's structure in this
        // separate call and then reads the fields in place, where the other side has a single
        // parse call.
        if (!gst_rtcp_buffer_validate(buffer)) {
            state.SkipWithError("validate failed");
            break;
        }
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp);
        GstRTCPPacket packet;
        KelUint32 sum = 0;
        for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
             more = gst_rtcp_packet_move_to_next(&packet)) {
            const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
            sum += type;
            if (type == GST_RTCP_TYPE_SR) {
                guint32 ssrc, rtptime, packets, octets;
                guint64 ntp;
                gst_rtcp_packet_sr_get_sender_info(&packet, &ssrc, &ntp, &rtptime, &packets, &octets);
                for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&packet); ++i) {
                    guint32 s, seq, jitter, lsr, dlsr;
                    guint8 fraction;
                    gint32 lost;
                    gst_rtcp_packet_get_rb(&packet, i, &s, &fraction, &lost, &seq, &jitter, &lsr, &dlsr);
                    sum += seq;
                }
            } else if (type == GST_RTCP_TYPE_SDES) {
                for (gboolean item = gst_rtcp_packet_sdes_first_item(&packet); item;
                     item = gst_rtcp_packet_sdes_next_item(&packet)) {
                    for (gboolean entry = gst_rtcp_packet_sdes_first_entry(&packet); entry;
                         entry = gst_rtcp_packet_sdes_next_entry(&packet)) {
                        GstRTCPSDESType t;
                        guint8 len;
                        guint8 *data;
                        gst_rtcp_packet_sdes_get_entry(&packet, &t, &len, &data);
                        sum += len;
                    }
                }
            } else if (type == GST_RTCP_TYPE_RTPFB || type == GST_RTCP_TYPE_PSFB) {
                sum += gst_rtcp_packet_fb_get_media_ssrc(&packet);
                // The FCI length is in 32-bit words: 1 for each NACK, 0 for the PLI.
                sum += gst_rtcp_packet_fb_get_fci_length(&packet);
            }
        }
        gst_rtcp_buffer_unmap(&rtcp);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtcpParse)->Name("BM_RtcpParse/anchor");

void BM_KelRtcpWrite(benchmark::State &state) {
    TheSetup();
    KelAllocator *a = KelMallocAllocatorGetDefault();
    const Bytes bytes = Compound();
    KelString s, out;
    KelStringConstructCStrLen(&s, reinterpret_cast<const char *>(bytes.data()), bytes.size(), a);
    KelStringConstructDefault(&out, a);
    KelRtcpPacket p;
    KelRtcpPacketConstructDefault(&p, a);
    KelRtcpPacketParseNetworkPacket(&p, &s);
    for (auto _ : state) {
        // The output string is reused, so the length check also shows that a round replaces the
        // old text: appending would give 296 bytes in the second round instead of 148.
        if (!KelRtcpPacketGetNetworkPacket(&p, &out) || out.length != bytes.size()) {
            state.SkipWithError("write failed");
            break;
        }
        benchmark::DoNotOptimize(out.text);
    }
    state.SetItemsProcessed(state.iterations());
    KelRtcpPacketDestruct(&p);
    KelStringDestruct(&out);
    KelStringDestruct(&s);
}
BENCHMARK(BM_KelRtcpWrite)->Name("BM_RtcpWrite/ours");

void BM_GstRtcpWrite(benchmark::State &state) {
    TheSetup();
    // One buffer for the whole run, as ours reuses its output string: each
    // round gives it back its full size and clears what the last round wrote
    // (the writer reads on past a cleared first header alone), so the packets
    // are added from the start again.
    const KelSizeT expected = Compound().size();
    GstBuffer *buffer = gst_rtcp_buffer_new(1400);
    for (auto _ : state) {
        // Must be read before the size goes back to 1400: it tells how many bytes the last round
        // left, 148 once a round has succeeded. A buffer still at its full 1400 gets no clearing.
        const gsize written = gst_buffer_get_size(buffer);
        gst_buffer_set_size(buffer, 1400);
        gst_buffer_memset(buffer, 0, 0, written < 1400 ? written : 0);
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
        GstRTCPPacket packet;
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &packet);
        // The arguments repeat Compound's values, with its words 1 and 2 joined into the 64-bit
        // NTP time. Change both places together, or the two sides no longer do the same work.
        gst_rtcp_packet_sr_set_sender_info(&packet, 0x11223344, 0x0000000100000002ull, 3, 4, 5);
        for (guint32 block = 0; block < 2; ++block) {
            gst_rtcp_packet_add_rb(&packet, 0xAABB0000 + block, 1, 2, 70000, 12, 13, 14);
        }
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &packet);
        gst_rtcp_packet_sdes_add_item(&packet, 0x11223344);
        gst_rtcp_packet_sdes_add_entry(&packet, GST_RTCP_SDES_CNAME, 15, reinterpret_cast<const guint8 *>("talvo@127.0.0.1"));
        for (guint32 pid : {1000u, 1040u}) {
            gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &packet);
            gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_RTPFB_TYPE_NACK);
            gst_rtcp_packet_fb_set_sender_ssrc(&packet, 0x11223344);
            gst_rtcp_packet_fb_set_media_ssrc(&packet, 0xAABB0000);
            // Room for the FCI must be added before asking for the pointer to write through; one
            // word holds the lost number and its bitmap.
            gst_rtcp_packet_fb_set_fci_length(&packet, 1);
            guint8 *fci = gst_rtcp_packet_fb_get_fci(&packet);
            GST_WRITE_UINT32_BE(fci, pid << 16 | 5u);
        }
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
        gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_PLI);
        gst_rtcp_packet_fb_set_sender_ssrc(&packet, 0x11223344);
        gst_rtcp_packet_fb_set_media_ssrc(&packet, 0xAABB0000);
        // Unmapping a writable RTCP buffer shrinks it to the bytes written, so its size can only
        // be compared after this.
        gst_rtcp_buffer_unmap(&rtcp);
        if (gst_buffer_get_size(buffer) != expected) {
            static std::string why;
            why = "write failed: " + std::to_string(gst_buffer_get_size(buffer)) + " bytes, not " + std::to_string(expected);
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtcpWrite)->Name("BM_RtcpWrite/anchor");

void BM_KelRtpParse(benchmark::State &state) {
    TheSetup();
    KelAllocator *a = KelMallocAllocatorGetDefault();
    const Bytes bytes = RtpPacket();
    KelDataBuffer packet, payload;
    KelDataBufferConstruct(&packet, bytes.size(), a);
    std::memcpy(KelDataBufferGetData(&packet), bytes.data(), bytes.size());
    KelDataBufferSetLength(&packet, bytes.size());
    KelDataBufferConstruct(&payload, 0, a);
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, a);
    for (auto _ : state) {
        // On success payload covers bytes inside packet, which the fuzz target checks too, so
        // packet is kept until the reads of payload are done.
        if (!KelRtpHeaderFromBuf(&h, &packet, &payload)) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(KelRtpHeaderGetSequenceNumber(&h) + KelRtpHeaderGetTimestamp(&h) +
                                 KelDataBufferGetLength(&payload) + KelRtpHeaderGetContributingSource(&h, 0));
    }
    state.SetItemsProcessed(state.iterations());
    KelRtpHeaderDestruct(&h);
    KelDataBufferDestruct(&payload);
    KelDataBufferDestruct(&packet);
}
BENCHMARK(BM_KelRtpParse)->Name("BM_RtpParse/ours");

void BM_GstRtpParse(benchmark::State &state) {
    TheSetup();
    const Bytes bytes = RtpPacket();
    GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    for (auto _ : state) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        // Mapping an RTP buffer also parses and checks its header, which makes this the
        // counterpart of KelRtpHeaderFromBuf.
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
            state.SkipWithError("map failed");
            break;
        }
        guint16 bits;
        gpointer ext;
        guint wordlen;
        gst_rtp_buffer_get_extension_data(&rtp, &bits, &ext, &wordlen);
        benchmark::DoNotOptimize(gst_rtp_buffer_get_seq(&rtp) + gst_rtp_buffer_get_timestamp(&rtp) +
                                 gst_rtp_buffer_get_payload_len(&rtp) + gst_rtp_buffer_get_csrc(&rtp, 0) + wordlen);
        gst_rtp_buffer_unmap(&rtp);
    }
    state.SetItemsProcessed(state.iterations());
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtpParse)->Name("BM_RtpParse/anchor");

void BM_KelRtpWrite(benchmark::State &state) {
    TheSetup();
    KelAllocator *a = KelMallocAllocatorGetDefault();
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, a);
    // The constant fields are set once here and the loop changes only the sequence number and
    // timestamp. BM_GstRtpWrite stores every field again each round, directly in the mapped
    // packet.
    KelRtpHeaderSetPayloadType(&h, 96);
    KelRtpHeaderSetSourceId(&h, 0x11223344);
    KelRtpHeaderAddContributingSource(&h, 9);
    KelDataBuffer ext;
    KelDataBufferConstruct(&ext, 4, a);
    std::memcpy(KelDataBufferGetData(&ext), "\x01\x02\x03\x04", 4);
    KelDataBufferSetLength(&ext, 4);
    KelRtpHeaderSetExtension(&h, 0xBEDE, &ext);
    // 12 fixed bytes, 4 for the source, 4 for the extension header and 4 of its data make 24, so
    // 64 leaves room. More sources or extension data must still fit.
    KelUint8 out[64];
    for (auto _ : state) {
        KelRtpHeaderIncrementSequenceNumber(&h);
        KelRtpHeaderAdvanceTimestamp(&h, 3000);
        benchmark::DoNotOptimize(KelRtpHeaderToBuf(&h, out));
    }
    state.SetItemsProcessed(state.iterations());
    KelDataBufferDestruct(&ext);
    KelRtpHeaderDestruct(&h);
}
BENCHMARK(BM_KelRtpWrite)->Name("BM_RtpWrite/ours");

void BM_GstRtpWrite(benchmark::State &state) {
    TheSetup();
    // 1000 bytes of payload, no padding and one contributing source. The source count is fixed
    // here, so index 0 is the only one that can be set below.
    GstBuffer *buffer = gst_rtp_buffer_new_allocate(1000, 0, 1);
    guint16 seq = 0;
    guint32 ts = 0;
    for (auto _ : state) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
        gst_rtp_buffer_set_payload_type(&rtp, 96);
        gst_rtp_buffer_set_ssrc(&rtp, 0x11223344);
        gst_rtp_buffer_set_csrc(&rtp, 0, 9);
        gst_rtp_buffer_set_seq(&rtp, ++seq);
        gst_rtp_buffer_set_timestamp(&rtp, ts += 3000);
        // The 1 counts 32-bit words, matching the 4 extension bytes in BM_KelRtpWrite. The call
        // sets the extension header and its length, not the data bytes.
        gst_rtp_buffer_set_extension_data(&rtp, 0xBEDE, 1);
        gst_rtp_buffer_unmap(&rtp);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtpWrite)->Name("BM_RtpWrite/anchor");

}  // namespace
