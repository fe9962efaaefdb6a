// Two client media sessions back to back on loopback: each with an audio and
// a video connection over UDP or ICE (host candidates), plain or SRTP keyed,
// on one socket engine and one timer manager that the test thread drives
// under the test clock. G.711 (PCMU), Speex and the test video codec are
// registered through the plug-in tables on both sides (a test may register
// another video codec instead); every frame a session's receivers deliver is
// recorded.
#ifndef KEL_TESTING_KELTESTSESSIONRIG_H
#define KEL_TESTING_KELTESTSESSIONRIG_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <set>
#include <vector>

#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"
#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/Testing/KelTestVideoCodec.h"
#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Kel/Testing/KelTestTimerSupport.h"
#include "Kel/Testing/KelTestConnection.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

namespace keltest {

inline constexpr KelTime kMs = 1000000;

// Payload types both sides describe.
inline constexpr KelUint32 kPcmuPt = 0;
inline constexpr KelUint32 kSpeexPt = 97;
inline constexpr KelUint32 kVideoPt = 96;
inline constexpr KelUint32 kFecPt = 120;

// One frame a session's receivers delivered.
struct Delivered {
    KelUint32 source = 0;
    KelUint32 payloadType = 0;
    bool video = false;
    KelUint32 sequence = 0;  // video: the picture's sequence
    KelUint32 size = 0;      // video: picture bytes; audio: samples
    bool intra = false;
    KelTime elapsed = 0;
    std::vector<KelInt16> samples;
};

struct RigSide {
    KelClientMediaSession session;
    bool built = false;
    TestVideoStats video;
    std::mutex mutex;
    std::vector<Delivered> got;
    int remoteRemoved = 0, localRemoved = 0;
    KelUint32 audioId = 0, videoId = 0, videoSecondaryId = 0;
    // When set, every video frame goes here instead of being read as a test
    // picture (called on the decoder's threads).
    std::function<void(KelUint32 sourceId, KelVideoFrame *frame)> onVideo;

    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
    void Forget() {
        std::lock_guard<std::mutex> lock(mutex);
        got.clear();
    }
    std::vector<Delivered> Of(KelUint32 source) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Delivered> out;
        for (const Delivered &d : got) {
            if (d.source == source) {
                out.push_back(d);
            }
        }
        return out;
    }
};

inline void RigReceivedMedia(KelClientMediaSession *, KelUint32 sourceId, void *userData, void *, KelUint32 pt,
                             KelMediaFrame *frame, void *) {
    auto *side = static_cast<RigSide *>(userData);
    if (frame->sourceType == 0 && side->onVideo) {
        side->onVideo(sourceId, KelVideoFrameCastFromMediaFrame(frame));
        return;
    }
    Delivered d;
    d.source = sourceId;
    d.payloadType = pt;
    if (frame->sourceType == 0) {
        KelVideoFrame *v = KelVideoFrameCastFromMediaFrame(frame);
        d.video = true;
        d.sequence = static_cast<KelUint32>(KelVideoFrameGetWidth(v));
        d.size = static_cast<KelUint32>(KelVideoFrameGetHeight(v));
        d.intra = *static_cast<const KelUint8 *>(KelVideoFrameGetFrame(v)) != 0;
        d.elapsed = KelVideoFrameGetElapsedTime(v);
    } else {
        KelAudioFrame *a = KelAudioFrameCastFromMediaFrame(frame);
        auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(a));
        const KelInt16 *s = KelPcmFrameGetSamples(pcm);
        d.size = KelPcmFrameGetNumberOfSamples(pcm);
        d.samples.assign(s, s + d.size * KelPcmFrameGetNumberOfChannels(pcm));
        d.elapsed = KelAudioFrameGetElapsedTime(a);
    }
    std::lock_guard<std::mutex> lock(side->mutex);
    side->got.push_back(std::move(d));
}

inline void RigRemoteRemoved(KelClientMediaSession *, void *, void *userData, void *) {
    ++static_cast<RigSide *>(userData)->remoteRemoved;
}
inline void RigLocalRemoved(KelClientMediaSession *, void *, void *userData, void *) {
    ++static_cast<RigSide *>(userData)->localRemoved;
}

// What a lossy relay does with one datagram.
enum class RelayFate { kForward, kDrop, kDuplicate, kHold };

// A lossy hop in front of one RTP socket: it receives what the far side
// sends, drops what drop() picks and forwards the rest; with fate() instead
// it may also send a datagram twice or hold it back until the next one has
// gone (reordering). It stands in for a lossy network (this machine's kernel
// has no netem); the tests that use it say so. Loopback only.
struct LossyRelay {
    int fd = -1;
    KelUint16 port = 0;
    sockaddr_in target{};
    std::function<bool(const KelUint8 *, size_t)> drop;
    std::function<RelayFate(const KelUint8 *, size_t)> fate;  // used when drop is not set
    int forwarded = 0, dropped = 0, duplicated = 0, held = 0;
    std::vector<KelUint8> heldBack;

    LossyRelay() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof self;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&self), &length) == 0) {
            port = ntohs(self.sin_port);
        }
    }
    ~LossyRelay() {
        if (fd >= 0) {
            close(fd);
        }
    }
    LossyRelay(const LossyRelay &) = delete;
    LossyRelay &operator=(const LossyRelay &) = delete;
    void Target(KelUint16 targetPort) {
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(targetPort);
    }
    // True when a datagram moved.
    bool Pump() {
        KelUint8 buffer[2048];
        bool moved = false;
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return moved;
            }
            moved = true;
            const size_t size = static_cast<size_t>(n);
            RelayFate f = RelayFate::kForward;
            if (drop) {
                f = drop(buffer, size) ? RelayFate::kDrop : RelayFate::kForward;
            } else if (fate) {
                f = fate(buffer, size);
            }
            if (f == RelayFate::kDrop) {
                ++dropped;
                continue;
            }
            if (f == RelayFate::kHold && heldBack.empty()) {
                ++held;
                heldBack.assign(buffer, buffer + size);
                continue;
            }
            Send(buffer, size);
            if (f == RelayFate::kDuplicate) {
                ++duplicated;
                Send(buffer, size);
            }
            if (!heldBack.empty()) {
                Send(heldBack.data(), heldBack.size());
                heldBack.clear();
            }
        }
    }
    void Send(const KelUint8 *p, size_t n) {
        ++forwarded;
        sendto(fd, p, n, 0, reinterpret_cast<const sockaddr *>(&target), sizeof target);
    }
};

// The RTP header fields the relay reads (SRTP leaves the header in the clear).
inline KelUint16 RtpSequence(const KelUint8 *p) { return static_cast<KelUint16>(p[2] << 8 | p[3]); }
inline KelUint32 RtpSsrc(const KelUint8 *p) {
    return static_cast<KelUint32>(p[8]) << 24 | static_cast<KelUint32>(p[9]) << 16 |
           static_cast<KelUint32>(p[10]) << 8 | p[11];
}

struct SessionRig {
    KelAllocator *a = KelMallocAllocatorGet();
    bool ice;
    bool srtp;
    bool ok = false;
    KelSocketEngine engine;
    KelTimerManager timers;
    KelUdpTransport udp;
    SrtpFactory factory;
    RigSide sideA, sideB;
    KelUint32 audioPt = kPcmuPt;  // the audio codec both sides send
    LossyRelay *videoToB = nullptr;  // when set, A's video RTP reaches B through it
    bool fec = false;                // video senders protect every picture with ULP FEC
    // The video codec both sides describe and select; registerVideo, when set,
    // registers its plug-ins on a side in place of the test codec.
    const char *videoName = kTestVideoName;
    KelEncoderResolution videoResolution{320, 240};
    std::function<void(RigSide *)> registerVideo;

    SessionRig(bool withIce, bool withSrtp, KelUint32 audioPayloadType = kPcmuPt)
        : ice(withIce), srtp(withSrtp), audioPt(audioPayloadType) {
        KelTimeSetTestClock_(true, 1000 * 1000 * kMs);
        if (!KelClientInitialize() || !SrtpPlugInInitialize() || !KelSpeexPlugInInitialize()) {
            return;
        }
        KelSocketEngineConstruct(&engine, a);
        KelTimerManagerConstruct(&timers, 256, 1, a);
        KelUdpTransportConstruct(&udp, &engine, a);
        SrtpFactoryConstruct(&factory, a);
        ok = true;
    }
    ~SessionRig() {
        for (RigSide *s : {&sideA, &sideB}) {
            if (s->built) {
                KelClientMediaSessionDestruct(&s->session);
            }
        }
        if (ok) {
            SrtpFactoryDestruct(&factory);
            KelUdpTransportDestruct(&udp);
            KelTimerManagerDestruct(&timers);
            KelSocketEngineDestruct(&engine);
            KelSpeexPlugInUninitialize();
            SrtpPlugInUninitialize();
            KelClientUninitialize();
        }
        KelTimeSetTestClock_(false, 0);
    }
    SessionRig(const SessionRig &) = delete;
    SessionRig &operator=(const SessionRig &) = delete;

    void Pump() {
        int quiet = 0;
        for (int i = 0; i < 400 && quiet < 3; ++i) {
            KelSocketEngineExecute(&engine, 0);
            const bool relayed = videoToB != nullptr && videoToB->Pump();
            quiet = engine.callbackHasRun || relayed ? 0 : quiet + 1;
        }
    }
    // Timers and traffic, the test clock jumping from one timer to the next.
    void Run(KelTime duration) {
        keltest::RunTimersOnTestClock(&timers, duration, [this] { Pump(); });
    }

    static void AddMedia(KelVector_KelMedia *list, KelUint32 pt, const char *name, KelUint32 rate, KelAllocator *a) {
        KelMedia m;
        KelMediaConstruct(&m, pt, name, a);
        KelMediaSetClockRate(&m, rate);
        KelMediaSetNumberOfChannels(&m, 1);
        KelVectorPushBack(list, &m);
        KelMediaDestruct(&m);
    }

    // A local description of type: RTP and RTCP components on loopback port
    // 0 (keyed when srtp), the system's extension elements and feedback
    // messages, and the codecs of the type.
    void Describe(KelConnection *c, KelSourceType type) {
        KelConnectionConstruct(c, type == KEL_SOURCETYPE_AUDIO ? 2 : 1, type, KEL_PROFILE_AVPF, a);
        keltest::AddMediaComponents(c, KelUdpTransportGetTransport(&udp), "127.0.0.1:0", "127.0.0.1:0", srtp, a);
        KelConnectionAddTalvoExtensionHeaders(c, a);
        KelConnectionAddTalvoFeedbackMessages(c, a);
        KelVector_KelMedia media;
        KelVectorConstructDefault(&media, a);
        if (type == KEL_SOURCETYPE_AUDIO) {
            AddMedia(&media, kPcmuPt, "PCMU", 8000, a);
            AddMedia(&media, kSpeexPt, "SPEEX", 16000, a);
        } else {
            AddMedia(&media, kVideoPt, videoName, kTestVideoClockRate, a);
        }
        KelConnectionSetMedia(c, &media);
        KelVectorDestruct(&media);
    }

    bool Build(RigSide *side, const char *name, KelUint32 idBase) {
        if (!ok) {
            return false;
        }
        side->built = KelClientMediaSessionConstructSecure(&side->session, name, name, ice, nullptr, &timers,
                                                           srtp ? &factory.base : nullptr, a, side) != nullptr;
        if (!side->built) {
            return false;
        }
        KelClientMediaSession *s = &side->session;
        if (ice) {
            KelIceMultimediaSessionSetOfferer(&s->iceSession, side == &sideA);
        }
        KelClientMediaSessionRegisterEncoderPlugIn(s, "PCMU", KelG711EncoderPlugInGetPlugIn(), nullptr);
        KelClientMediaSessionRegisterDecoderPlugIn(s, "PCMU", KelG711DecoderPlugInGetPlugIn(), nullptr);
        KelClientMediaSessionRegisterEncoderPlugIn(s, "SPEEX", KelSpeexEncoderPlugInGetPlugIn(), nullptr);
        KelClientMediaSessionRegisterDecoderPlugIn(s, "SPEEX", KelSpeexDecoderPlugInGetPlugIn(), nullptr);
        if (registerVideo) {
            registerVideo(side);
        } else {
            KelClientMediaSessionRegisterEncoderPlugIn(s, kTestVideoName, TestVideoEncoderPlugIn(), &side->video);
            KelClientMediaSessionRegisterDecoderPlugIn(s, kTestVideoName, TestVideoDecoderPlugIn(), &side->video);
        }
        if (fec) {
            KelMedia ulpfec;
            KelMediaConstruct(&ulpfec, kFecPt, "ulpfec", a);
            KelMediaSetClockRate(&ulpfec, kTestVideoClockRate);
            KelClientMediaSessionSetFecMedia(s, KEL_SOURCETYPE_VIDEO, &ulpfec);
            KelMediaDestruct(&ulpfec);
        }
        KelClientMediaSessionCallbacks callbacks{};
        callbacks.receivedMedia = RigReceivedMedia;
        callbacks.remoteSourceRemoved = RigRemoteRemoved;
        callbacks.localSourceRemoved = RigLocalRemoved;
        KelClientMediaSessionSetCallbacks(s, &callbacks, side);
        for (KelSourceType type : {KEL_SOURCETYPE_VIDEO, KEL_SOURCETYPE_AUDIO}) {
            KelConnection c;
            Describe(&c, type);
            const bool made = KelClientMediaSessionCreateConnection(s, &c) != nullptr;
            KelConnectionDestruct(&c);
            if (!made) {
                return false;
            }
        }
        side->audioId = idBase;
        side->videoId = idBase + 1;
        side->videoSecondaryId = idBase + 0x100;
        return true;
    }

    // Each side's descriptions go to the other, as signalling carries them.
    bool Connect() {
        if (ice) {
            Run(500 * kMs);  // gathering
        }
        KelVector_KelConnection da, db;
        KelVectorConstructDefault(&da, a);
        KelVectorConstructDefault(&db, a);
        bool done = KelClientMediaSessionGetConnections(&sideA.session, &da) &&
                    KelClientMediaSessionGetConnections(&sideB.session, &db);
        if (done && videoToB != nullptr) {
            done = Redirect(&db);
        }
        if (done) {
            KelClientMediaSessionConnect(&sideA.session, &db, true);
            Run(50 * kMs);
            KelClientMediaSessionConnect(&sideB.session, &da, true);
            Run((ice ? 3000 : 200) * kMs);
        }
        KelVectorDestruct(&da);
        KelVectorDestruct(&db);
        return done;
    }

    // Points the video RTP component of B's descriptions at the relay, which
    // forwards to where B listens.
    bool Redirect(KelVector_KelConnection *descriptions) {
        for (KelConnection *c = descriptions->begin; c != descriptions->end; ++c) {
            if (KelConnectionGetSourceType(c) != KEL_SOURCETYPE_VIDEO) {
                continue;
            }
            KelVector_KelComponent components;
            KelVectorConstructCopy(&components, KelConnectionGetComponentList(c));
            for (KelComponent *k = components.begin; k != components.end; ++k) {
                if (KelComponentGetType(k) != KEL_COMPONENT_RTP) {
                    continue;
                }
                const KelTransportAddress *real = KelComponentGetFirstAddress(k);
                videoToB->Target(KelSocketAddressGetPort(KelTransportAddressGetAddress(real)));
                KelTransportAddress hop;
                KelTransportAddressConstructCopy(&hop, real);
                KelSocketAddress at;
                KelSocketAddressConstructCopyWithPort(&at, KelTransportAddressGetAddress(real), videoToB->port);
                KelTransportAddressSetAddress(&hop, &at);
                KelSocketAddressDestruct(&at);
                KelVector_KelTransportAddress list;
                KelVectorConstructDefault(&list, a);
                KelVectorPushBack(&list, &hop);
                KelComponentSetAddressList(k, &list);
                KelVectorDestruct(&list);
                KelTransportAddressDestruct(&hop);
            }
            KelConnectionSetComponentList(c, &components);
            KelVectorDestruct(&components);
            return true;
        }
        return false;
    }

    // from's audio and video sources, registered as local there and as remote at to.
    bool AddSources(RigSide *from, RigSide *to) {
        KelSource audio, video;
        KelSourceConstruct(&audio, KEL_SOURCETYPE_AUDIO, from->audioId, a);
        KelSourceSetNameCStr(&audio, "mic");
        KelSourceConstruct(&video, KEL_SOURCETYPE_VIDEO, from->videoId, a);
        KelSourceSetNameCStr(&video, "camera");
        KelSourceSetSecondaryId(&video, from->videoSecondaryId);
        KelInt statusA = -1, statusV = -1;
        bool done = KelClientMediaSessionRegisterLocalSource(&from->session, &audio, nullptr, &statusA) != nullptr &&
                    KelClientMediaSessionRegisterLocalSource(&from->session, &video, nullptr, &statusV) != nullptr &&
                    KelClientMediaSessionRegisterRemoteSource(&to->session, &audio, nullptr) != nullptr &&
                    KelClientMediaSessionRegisterRemoteSource(&to->session, &video, nullptr) != nullptr;
        KelSourceDestruct(&video);
        KelSourceDestruct(&audio);
        return done;
    }

    // Selects the codecs the peer described and enables both encoders.
    bool StartSending(RigSide *side) {
        KelMedia audio, video;
        KelMediaConstruct(&audio, audioPt, audioPt == kSpeexPt ? "SPEEX" : "PCMU", a);
        KelMediaSetClockRate(&audio, audioPt == kSpeexPt ? 16000 : 8000);
        KelMediaSetNumberOfChannels(&audio, 1);
        KelMediaConstruct(&video, kVideoPt, videoName, a);
        KelMediaSetClockRate(&video, kTestVideoClockRate);
        KelMediaSetNumberOfChannels(&video, 1);
        const bool done = KelClientMediaSessionSelectEncoder(&side->session, side->audioId, &audio) &&
                          KelClientMediaSessionSelectEncoder(&side->session, side->videoId, &video);
        if (fec) {
            side->video.fec = true;
            KelClientSender *sender = KelClientMediaSessionGetSendStream(&side->session, side->videoId);
            if (sender != nullptr) {
                KelClientSenderSetFec(sender, true);
                KelClientSenderRemoveReference(sender);
            }
        }
        KelMediaDestruct(&video);
        KelMediaDestruct(&audio);
        KelClientMediaSessionEnableEncoder(&side->session, side->audioId, nullptr, 0);
        KelClientMediaSessionEnableEncoder(&side->session, side->videoId, &videoResolution, 30);
        return done;
    }

    // Everything up to flowing media both ways.
    bool Start() {
        return Build(&sideA, "a@rig", 0x1000) && Build(&sideB, "b@rig", 0x2000) && Connect() &&
               AddSources(&sideA, &sideB) && AddSources(&sideB, &sideA) && StartSending(&sideA) &&
               StartSending(&sideB);
    }

    KelUint32 AudioRate() const { return audioPt == kSpeexPt ? 16000 : 8000; }

    KelInt SendAudio(RigSide *side, const std::vector<KelInt16> &samples) {
        PcmFrame in(samples, AudioRate(), a);
        return KelClientMediaSessionSendFrameEx(&side->session, side->audioId, in.Frame());
    }

    KelInt SendVideo(RigSide *side, const TestPicture &picture) {
        KelVideoFrame frame;
        KelVideoFrameConstructFromStaticBuffer(&frame, &picture, sizeof picture, kTestVideoFormat, 320, 240, 1, 1, 0,
                                               0, a);
        const KelInt status = KelClientMediaSessionSendFrameEx(&side->session, side->videoId,
                                                               KelVideoFrameGetBase(&frame));
        KelVideoFrameDestruct(&frame);
        return status;
    }

    // A's video sends pictures 0..count-1 (not intra, 2,500 bytes) a frame
    // time apart, then the rig runs settle longer for what is late; false at
    // the first refusal.
    bool SendPicturesFromA(KelUint32 count, KelTime settle) {
        for (KelUint32 k = 0; k < count; ++k) {
            if (SendVideo(&sideA, TestPicture{k, false, 2500}) != KEL_CLIENT_SEND_OK) {
                return false;
            }
            Run(33 * kMs);
        }
        Run(settle);
        return true;
    }
    // Runs the engine until B has something. While the shaper holds it, the
    // rig does what a socket/timer loop does: it sleeps (the test clock
    // jumps) to the next timer's expiry, runs the due timers and reads what
    // they sent; no empty poll between two timers. False when nothing came
    // within 50 ms of test time (or 1,000 rounds).
    bool AwaitAtB() {
        const KelTime limit = KelTimeGetCurrentMonotonicTime() + 50 * kMs;
        KelTime next = KelTimerManagerExecute(&timers, 0);
        for (int rounds = 0;; ++rounds) {
            KelSocketEngineExecute(&engine, 0);
            if (sideB.Count() != 0) {
                return true;
            }
            const KelTime now = KelTimeGetCurrentMonotonicTime();
            if (now >= limit || rounds == 1000) {
                return false;
            }
            const KelTime target = std::min(next, limit);
            KelTimeAdvanceTestClock_(target > now ? target - now : 0);
            next = KelTimerManagerExecute(&timers, 0);
        }
    }
    // The distinct picture numbers B has received of A's video.
    std::set<KelUint32> PicturesAtB() {
        std::set<KelUint32> got;
        for (const Delivered &d : sideB.Of(sideA.videoId)) {
            got.insert(d.sequence);
        }
        return got;
    }

    // An audio frame ("*PCM") over a copy of the samples.
    class PcmFrame {
      public:
        PcmFrame(const std::vector<KelInt16> &samples, unsigned rate, KelAllocator *a) {
            KelPcmFrameConstruct(&pcm_, 16, rate, 1, a);
            KelPcmFrameSetSamples(&pcm_, static_cast<KelUint>(samples.size()), samples.data());
            KelAudioFrameConstruct(&audio_, &pcm_, 0, 0, a);
        }
        ~PcmFrame() {
            KelAudioFrameDestruct(&audio_);
            KelPcmFrameDestruct(&pcm_);
        }
        PcmFrame(const PcmFrame &) = delete;
        PcmFrame &operator=(const PcmFrame &) = delete;
        KelMediaFrame *Frame() { return KelAudioFrameGetBase(&audio_); }

      private:
        KelPcmFrame pcm_;
        KelAudioFrame audio_;
    };
};

}  // namespace keltest

#endif
