// An independent ICE peer for the tests: libnice in RFC 5245 mode, driven by
// its GLib main loop, talking to the test through lines on stdin and stdout.
//
//   kel_ice_nice_peer <controlling 0|1> <tcp 0|1> <components> <local ip>
//
// Out: "cred <ufrag> <pwd>", one "cand <comp> <foundation> <priority> <type>
// <transport> <ip> <port>" per local candidate, "end"; later
// "selected <comp> <local ip:port> <remote ip:port>", "recv <comp> <text>".
// In: "cred ...", "cand ...", "end" (the test's side), "send <comp> <text>",
// "quit". Every packet received is also echoed back as "echo:<text>".
//
//   kel_ice_nice_peer <controlling> 0 2 <local ip> rtpbin <ssrc>_<payload type> <rtp caps>
//
// puts GStreamer's rtpbin behind the agent instead (nicesrc on components 1
// and 2 into its receive pads, its RTCP out through nicesink on component 2):
// the far side of an ICE connection that carries RTP. No "recv" lines then.
#include <gst/gst.h>
#include <nice/agent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// These globals are the state that main sets up and the GLib callbacks share. Lines from stdin
// fill remoteUfrag, remotePwd and remote until the test's "end" hands them to the agent, while the
// agent's signals print the local side. loop, agent and streamId have to be set before the loop
// runs, because the callbacks use them directly.
GMainLoop *loop;
NiceAgent *agent;
guint streamId;
guint components;
std::string remoteUfrag;
std::string remotePwd;
// Indexed by component number minus one, since ICE components count from 1. The candidates belong
// to this table until "end" passes them on and frees them.
std::vector<std::vector<NiceCandidate *>> remote;

const char *TransportName(NiceCandidateTransport t) {
    switch (t) {
    case NICE_CANDIDATE_TRANSPORT_TCP_ACTIVE:
        return "tcp-act";
    case NICE_CANDIDATE_TRANSPORT_TCP_PASSIVE:
        return "tcp-pass";
    case NICE_CANDIDATE_TRANSPORT_TCP_SO:
        return "tcp-so";
    default:
        return "udp";
    }
}

NiceCandidateTransport TransportOf(const char *name) {
    if (std::strcmp(name, "tcp-act") == 0) {
        return NICE_CANDIDATE_TRANSPORT_TCP_ACTIVE;
    }
    if (std::strcmp(name, "tcp-pass") == 0) {
        return NICE_CANDIDATE_TRANSPORT_TCP_PASSIVE;
    }
    if (std::strcmp(name, "tcp-so") == 0) {
        return NICE_CANDIDATE_TRANSPORT_TCP_SO;
    }
    // Any name other than the three TCP ones counts as UDP, the counterpart of the default in
    // TransportName.
    return NICE_CANDIDATE_TRANSPORT_UDP;
}

const char *TypeName(NiceCandidateType t) {
    switch (t) {
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
        return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
        return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED:
        return "relay";
    default:
        return "host";
    }
}

NiceCandidateType TypeOf(const char *name) {
    if (std::strcmp(name, "srflx") == 0) {
        return NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
    }
    if (std::strcmp(name, "prflx") == 0) {
        return NICE_CANDIDATE_TYPE_PEER_REFLEXIVE;
    }
    return NICE_CANDIDATE_TYPE_HOST;
}

std::string AddressText(const NiceAddress *a) {
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(a, ip);
    std::string text = nice_address_ip_version(a) == 6 ? "[" + std::string(ip) + "]" : ip;
    return text + ":" + std::to_string(nice_address_get_port(a));
}

void GatheringDone(NiceAgent *, guint stream, gpointer) {
    gchar *ufrag = nullptr;
    gchar *pwd = nullptr;
    nice_agent_get_local_credentials(agent, stream, &ufrag, &pwd);
    std::printf("cred %s %s\n", ufrag, pwd);
    g_free(ufrag);
    g_free(pwd);
    for (guint c = 1; c <= components; ++c) {
        GSList *list = nice_agent_get_local_candidates(agent, stream, c);
        for (GSList *i = list; i != nullptr; i = i->next) {
            auto *cand = static_cast<NiceCandidate *>(i->data);
            char ip[NICE_ADDRESS_STRING_LEN];
            nice_address_to_string(&cand->addr, ip);
            std::printf("cand %u %s %u %s %s %s %u\n", c, cand->foundation, cand->priority, TypeName(cand->type),
                        TransportName(cand->transport), ip, nice_address_get_port(&cand->addr));
        }
        // The caller owns both the list and the candidates in it, so each is freed once its line
        // is printed.
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
    std::printf("end\n");
    // stdout is fully buffered when it is a pipe. Without the flush the test could wait for "end"
    // while the lines still sit in this process.
    std::fflush(stdout);
}

void Selected(NiceAgent *, guint, guint component, NiceCandidate *local, NiceCandidate *rem, gpointer) {
    std::printf("selected %u %s %s\n", component, AddressText(&local->addr).c_str(), AddressText(&rem->addr).c_str());
    std::fflush(stdout);
}

void Received(NiceAgent *, guint stream, guint component, guint length, gchar *data, gpointer) {
    std::string text(data, length);
    std::printf("recv %u %s\n", component, text.c_str());
    std::fflush(stdout);
    // Text that already starts with "echo:" is not answered, otherwise two peers that both echo
    // would bounce one packet forever. "hi" is answered with "echo:hi"; an incoming "echo:hi" is
    // only printed. Text shorter than five characters simply compares unequal.
    if (text.compare(0, 5, "echo:") != 0) {
        std::string echo = "echo:" + text;
        nice_agent_send(agent, stream, component, echo.size(), echo.data());
    }
}

// Handles one line with its line ending already removed. The sscanf count must match the full
// number of fields, so an incomplete or unknown line falls through every branch and is ignored.
// The width 255 leaves room for the terminating zero in the 256-byte arrays.
void Command(const std::string &line) {
    char a[256], b[256], c[256], d[256], e[256], f[256], g[256];
    if (std::sscanf(line.c_str(), "cred %255s %255s", a, b) == 2) {
        remoteUfrag = a;
        remotePwd = b;
    } else if (std::sscanf(line.c_str(), "cand %255s %255s %255s %255s %255s %255s %255s", a, b, c, d, e, f, g) == 7) {
        guint comp = std::strtoul(a, nullptr, 10);
        // Component 0 or one above the configured count has no slot in remote, so the candidate is
        // dropped before anything is allocated.
        if (comp < 1 || comp > components) {
            return;
        }
        NiceCandidate *cand = nice_candidate_new(TypeOf(d));
        cand->component_id = comp;
        cand->stream_id = streamId;
        cand->transport = TransportOf(e);
        cand->priority = std::strtoul(c, nullptr, 10);
        // Copies at most the size of the fixed array, including the terminating zero; a longer
        // foundation is cut.
        g_strlcpy(cand->foundation, b, NICE_CANDIDATE_MAX_FOUNDATION);
        nice_address_set_from_string(&cand->addr, f);
        nice_address_set_port(&cand->addr, std::strtoul(g, nullptr, 10));
        remote[comp - 1].push_back(cand);
    } else if (line == "end") {
        // Candidates are held back until this point so that the agent gets the credentials first
        // and then each component's candidates as one list.
        nice_agent_set_remote_credentials(agent, streamId, remoteUfrag.c_str(), remotePwd.c_str());
        for (guint i = 1; i <= components; ++i) {
            GSList *list = nullptr;
            for (NiceCandidate *cand : remote[i - 1]) {
                list = g_slist_append(list, cand);
            }
            nice_agent_set_remote_candidates(agent, streamId, i, list);
            // The agent does not take over the list, so the candidates are freed here. The clear
            // that follows removes the dangling pointers, and a later batch starts empty.
            g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
            remote[i - 1].clear();
        }
    } else if (std::sscanf(line.c_str(), "send %255s %255s", a, b) == 2) {
        // %255s stops at white space, so only the first word after the component number is sent:
        // "send 1 a b" sends "a".
        nice_agent_send(agent, streamId, std::strtoul(a, nullptr, 10), std::strlen(b), b);
    } else if (line == "quit") {
        g_main_loop_quit(loop);
    }
}

gboolean StdinReady(GIOChannel *channel, GIOCondition, gpointer) {
    gchar *text = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    // A closed stdin ends the process like "quit" does, so the peer does not outlive the test that
    // started it. Returning FALSE removes the watch.
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(loop);
        return FALSE;
    }
    if (text != nullptr) {
        std::string line(text, length);
        // The line read still carries its terminator, and Command compares "end" and "quit"
        // exactly: "quit\r\n" has to become "quit".
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        Command(line);
        g_free(text);
    }
    return TRUE;
}

}  // namespace

// rtpbin behind the agent: the pipeline runs on its own threads.
GstElement *StartRtpbin(const char *ssrcAndPt, const char *caps) {
    gst_init(nullptr, nullptr);
    // ssrcAndPt completes the name of the pad rtpbin creates once that stream arrives: "1234_96"
    // gives recv_rtp_src_0_1234_96. With async=false the sinks do not hold up the change to
    // PLAYING while they have no data.
    const std::string description = std::string("rtpbin name=rb ") +
                                     "nicesrc name=rtpin component=1 ! " + caps + " ! rb.recv_rtp_sink_0 " +
                                     "nicesrc name=rtcpin component=2 ! application/x-rtcp ! rb.recv_rtcp_sink_0 " +
                                     "rb.send_rtcp_src_0 ! nicesink name=rtcpout component=2 sync=false async=false " +
                                     "rb.recv_rtp_src_0_" + ssrcAndPt + " ! fakesink sync=false async=false";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        std::fprintf(stderr, "pipeline: %s\n", error != nullptr ? error->message : "?");
        return nullptr;
    }
    // The agent is an object pointer and cannot be written in the description text, so it is set
    // on each nice element afterwards, before PLAYING. The lookup returns a reference of its own,
    // released in the loop.
    for (const char *name : {"rtpin", "rtcpin", "rtcpout"}) {
        GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        g_object_set(e, "agent", agent, "stream", streamId, nullptr);
        gst_object_unref(e);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    return pipeline;
}

int main(int argc, char **argv) {
    // Four arguments plus the program name make 5; the rtpbin form adds three, making 8.
    const bool rtpbin = argc == 8 && std::strcmp(argv[5], "rtpbin") == 0;
    if (argc != 5 && !rtpbin) {
        std::fprintf(stderr, "usage: %s controlling tcp components ip [rtpbin ssrc caps]\n", argv[0]);
        return 2;
    }
    bool controlling = std::atoi(argv[1]) != 0;
    bool tcp = std::atoi(argv[2]) != 0;
    components = static_cast<guint>(std::atoi(argv[3]));
    remote.resize(components);
    loop = g_main_loop_new(nullptr, FALSE);
    // The agent runs on the context of the loop started below, so its timers and checks make no
    // progress until g_main_loop_run.
    agent = nice_agent_new(g_main_loop_get_context(loop), NICE_COMPATIBILITY_RFC5245);
    // TCP and UDP exclude each other here, so a test knows which transport its connection used.
    g_object_set(agent, "controlling-mode", controlling, "ice-tcp", tcp, "ice-udp", !tcp, "upnp", FALSE, nullptr);
    NiceAddress local;
    nice_address_init(&local);
    if (!nice_address_set_from_string(&local, argv[4]) || !nice_agent_add_local_address(agent, &local)) {
        std::fprintf(stderr, "bad local address %s\n", argv[4]);
        return 2;
    }
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(GatheringDone), nullptr);
    g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(Selected), nullptr);
    streamId = nice_agent_add_stream(agent, components);
    GstElement *pipeline = nullptr;
    if (rtpbin) {
        // Needs the stream id from nice_agent_add_stream, which it sets on the nice elements. In
        // this mode nicesrc does the receiving, so Received is not attached.
        pipeline = StartRtpbin(argv[6], argv[7]);
        if (pipeline == nullptr) {
            return 2;
        }
    } else {
        for (guint c = 1; c <= components; ++c) {
            // Attached before gathering starts, since libnice reads a component's sockets,
            // connectivity checks included, through the attached context.
            nice_agent_attach_recv(agent, streamId, c, g_main_loop_get_context(loop), Received, nullptr);
        }
    }
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), StdinReady, nullptr);
    nice_agent_gather_candidates(agent, streamId);
    g_main_loop_run(loop);
    if (pipeline != nullptr) {
        // The pipeline is stopped before the agent is released, because its elements work with
        // that agent on their own threads.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    g_io_channel_unref(in);
    g_object_unref(agent);
    g_main_loop_unref(loop);
    return 0;
}
