// A GStreamer pipeline as an independent peer for the payload tests, run as a
// process of its own. The pipeline (argv[1], gst-launch syntax) must have an
// appsrc named "in" and an appsink named "out". Each further argument
// "element:id:uri" gives the named (de)payloader the RTP header extension of
// that URI under that id. Commands come on stdin, each a
// kind byte, a 32-bit big-endian length and that many bytes:
//   'B' bytes        push a buffer into "in"
//   'L' level vad b  push a buffer carrying an audio level meta (level, voice activity)
//   'R' seq ssrc     send a retransmission request (two 32-bit big-endian
//                    values) upstream from "out", as a jitter buffer does
//   'W' n            wait until n buffers in all have come out of "out"
// At the end of stdin the stream ends and every buffer that comes out is
// written to stdout as 'O', a 32-bit big-endian length, then: has-level byte,
// level, voice activity, the buffer's bytes. Exit status 0, or 2 after a
// pipeline error (printed on stderr).
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool ReadExactly(void *to, size_t n) { return n == 0 || std::fread(to, 1, n, stdin) == n; }

uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBe32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    std::fwrite(b, 1, 4, stdout);
}

struct Peer {
    GstElement *pipeline = nullptr;
    GstAppSrc *in = nullptr;
    GstAppSink *out = nullptr;
    uint32_t pulled = 0;
    uint64_t pushed = 0;
    bool failed = false;

    void Write(GstSample *sample) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            GstAudioLevelMeta *meta = gst_buffer_get_audio_level_meta(buffer);
            std::fputc('O', stdout);
            PutBe32(static_cast<uint32_t>(map.size + 3));
            std::fputc(meta != nullptr ? 1 : 0, stdout);
            std::fputc(meta != nullptr ? meta->level : 0, stdout);
            std::fputc(meta != nullptr && meta->voice_activity ? 1 : 0, stdout);
            std::fwrite(map.data, 1, map.size, stdout);
            gst_buffer_unmap(buffer, &map);
        }
        ++pulled;
    }

    // Pulls what is ready within timeout; false at the end of the stream.
    bool PullOne(GstClockTime timeout) {
        GstSample *sample = gst_app_sink_try_pull_sample(out, timeout);
        if (sample == nullptr) {
            return !gst_app_sink_is_eos(out);
        }
        Write(sample);
        gst_sample_unref(sample);
        return true;
    }

    void CheckBus() {
        GstBus *bus = gst_element_get_bus(pipeline);
        while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError *error = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(m, &error, &debug);
            std::fprintf(stderr, "gst peer: %s (%s)\n", error ? error->message : "error", debug ? debug : "");
            g_clear_error(&error);
            g_free(debug);
            gst_message_unref(m);
            failed = true;
        }
        gst_object_unref(bus);
    }

    void Push(const uint8_t *bytes, size_t n, int level, bool vad) {
        GstBuffer *b = gst_buffer_new_allocate(nullptr, n, nullptr);
        gst_buffer_fill(b, 0, bytes, n);
        GST_BUFFER_PTS(b) = pushed * 20 * GST_MSECOND;
        GST_BUFFER_DURATION(b) = 20 * GST_MSECOND;
        ++pushed;
        if (level >= 0) {
            gst_buffer_add_audio_level_meta(b, static_cast<guint8>(level), vad);
        }
        gst_app_src_push_buffer(in, b);  // takes the buffer
    }

    void Request(uint32_t seq, uint32_t ssrc) {
        GstStructure *s = gst_structure_new("GstRTPRetransmissionRequest", "seqnum", G_TYPE_UINT, seq, "ssrc",
                                            G_TYPE_UINT, ssrc, nullptr);
        gst_element_send_event(GST_ELEMENT(out), gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, s));
    }

    // Waits, on progress, for n buffers in all; gives up after 30 s without one.
    void WaitFor(uint32_t n) {
        int idle = 0;
        while (pulled < n && idle < 300) {
            const uint32_t before = pulled;
            if (!PullOne(100 * GST_MSECOND)) {
                break;
            }
            idle = pulled == before ? idle + 1 : 0;
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s '<pipeline with appsrc name=in and appsink name=out>'\n", argv[0]);
        return 1;
    }
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    Peer peer;
    peer.pipeline = gst_parse_launch(argv[1], &error);
    if (peer.pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "gst peer: cannot build the pipeline: %s\n", error ? error->message : "?");
        return 2;
    }
    peer.in = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(peer.pipeline), "in"));
    peer.out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(peer.pipeline), "out"));
    if (peer.in == nullptr || peer.out == nullptr) {
        std::fprintf(stderr, "gst peer: the pipeline needs appsrc name=in and appsink name=out\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t a = arg.find(':');
        const size_t b = a == std::string::npos ? a : arg.find(':', a + 1);
        GstElement *element =
            b == std::string::npos ? nullptr : gst_bin_get_by_name(GST_BIN(peer.pipeline), arg.substr(0, a).c_str());
        GstRTPHeaderExtension *ext =
            element == nullptr ? nullptr : gst_rtp_header_extension_create_from_uri(arg.substr(b + 1).c_str());
        if (ext == nullptr) {
            std::fprintf(stderr, "gst peer: cannot add the extension %s\n", arg.c_str());
            return 2;
        }
        gst_rtp_header_extension_set_id(ext, static_cast<guint>(std::stoul(arg.substr(a + 1, b - a - 1))));
        g_signal_emit_by_name(element, "add-extension", ext);
        gst_object_unref(ext);
        gst_object_unref(element);
    }
    g_object_set(peer.in, "format", GST_FORMAT_TIME, nullptr);
    g_object_set(peer.out, "sync", FALSE, nullptr);
    gst_element_set_state(peer.pipeline, GST_STATE_PLAYING);

    for (;;) {
        uint8_t head[5];
        if (!ReadExactly(head, sizeof head)) {
            break;
        }
        Bytes body(Be32(head + 1));
        if (!ReadExactly(body.data(), body.size())) {
            break;
        }
        switch (head[0]) {
            case 'B':
                peer.Push(body.data(), body.size(), -1, false);
                break;
            case 'L':
                if (body.size() >= 2) {
                    peer.Push(body.data() + 2, body.size() - 2, body[0], body[1] != 0);
                }
                break;
            case 'R':
                if (body.size() == 8) {
                    peer.Request(Be32(body.data()), Be32(body.data() + 4));
                }
                break;
            case 'W':
                if (body.size() == 4) {
                    peer.WaitFor(Be32(body.data()));
                }
                break;
            default:
                std::fprintf(stderr, "gst peer: unknown command %c\n", head[0]);
                break;
        }
        peer.CheckBus();
    }
    gst_app_src_end_of_stream(peer.in);
    int idle = 0;
    while (idle < 300) {
        const uint32_t before = peer.pulled;
        if (!peer.PullOne(100 * GST_MSECOND)) {
            break;
        }
        idle = peer.pulled == before ? idle + 1 : 0;
        peer.CheckBus();
        if (peer.failed) {
            break;
        }
    }
    peer.CheckBus();
    std::fflush(stdout);
    gst_element_set_state(peer.pipeline, GST_STATE_NULL);
    gst_object_unref(peer.in);
    gst_object_unref(peer.out);
    gst_object_unref(peer.pipeline);
    return peer.failed ? 2 : 0;
}
