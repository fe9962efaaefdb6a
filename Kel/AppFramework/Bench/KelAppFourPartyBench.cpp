// A four-party call at 720p, seen from one member: the process's CPU per
// second of call while it receives three 720p two-layer H.264 streams through
// the router, decodes them and draws them into three tiles with OpenGL
// (Mesa's software rasteriser on a private Xvfb).
// - BM_FourParty720p/ours: this program started again as a child process
//   (KEL_FOUR_PARTY_STREAM names the stream file) holds the focus, the media
//   router and three application participants whose encoder replays
//   pre-encoded RTP payloads (our encoder plug-in's, of 150 pictures of
//   lavfi's testsrc2 at 1,500 kbit/s, two spatial layers) at 30 pictures a
//   second; this process holds only the receiving participant and its
//   renderer (a 1920 x 1080 window). After every tile has drawn two seconds'
//   pictures, its CPU time over five seconds of wall time. Counters: the
//   pictures a second each tile drew (the least of the three) and the width
//   of the pictures drawn (1280: both layers decoded).
// - BM_FourParty720p/anchor: the bare decoder, configured as the plug-in
//   configures it, on the same payloads' NAL units, three decoders one after
//   another over the 150 pictures (five seconds of call), each picture of the
//   top layer fetched: its CPU time divided by five.
// Both times are CPU seconds per second of call; the aim is that ours stays
// within one core (time under 1 s); the ratio is reported.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Testing/KelTestAppLoopbackParticipant.h"
#include "Kel/Client/KelLocalSource.h"
#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestGlDriver.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSvcEncoderPlugIn.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<KelUint8>;

// Stages a video call between two processes of the same program and sets the receiver's CPU time
// beside a bare decoder's. Store encodes the clip on first use and writes it to a file; Receiver
// starts the program again with the file's path in the environment, which makes the registration
// at the end offer the sender role instead. The child replays the file through ReplayEncoder,
// prints its port and answers the receiver's session, while the parent's CountedDrawing counts
// tile pictures through the global drawn. Closing the child's standard input ends the call. The
// anchor decodes the same packets without a call.
KelAllocator *A() { return KelMallocAllocatorGet(); }

constexpr KelUint32 kW = 1280, kH = 720;
// The source clip is one second long and is encoded five times over to make the 150 pictures.
constexpr int kClipFrames = 30;
constexpr int kPictures = 150;  // five seconds of call
constexpr KelUint32 kTicks = 3000;  // 90 kHz, 30 pictures a second
constexpr int kSenders = 3;
// The ids must also be odd: Build reaches them by using up ids in pairs, so an even one would fail
// its check.
constexpr KelUint32 kCameraIds[kSenders] = {3, 5, 7};  // distinct: the router relays SSRCs unchanged
const char *const kSenderNames[kSenders] = {"Ann", "Ben", "Cal"};
constexpr const char *kStreamVariable = "KEL_FOUR_PARTY_STREAM";
constexpr int kWarmSeconds = 2, kMeasuredSeconds = 5;

// The clock adds up the CPU time of all threads of this process and leaves out child processes,
// which is why the senders and the router can run at the same time without being counted.
double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- the stream ----

// One RTP payload of the encoder plug-in with what it handed over beside it.
struct Packet {
    // Written to the stream file and read back as raw bytes, so the type has to stay trivially
    // copyable, and a pointer in it would mean nothing to the reading process.
    KelEncoderPacketMetaData meta;
    Bytes payload;
};

// Record finds its destination here. Encode points it at its own vector before the first picture
// and clears it at the end, so only one Encode may run at a time.
std::vector<Packet> *recording = nullptr;
// Copies the metadata and the bytes, so the recording does not depend on the caller's buffer after
// the return. It does not test recording for null, so the delegate must not run outside Encode.
KelUint32 Record(KelEncoder *, KelDataBuffer *payload, const KelEncoderPacketMetaData *meta, void *, KelBool) {
    const KelUint8 *p = KelDataBufferGetDataConst(payload);
    recording->push_back({*meta, Bytes(p, p + KelDataBufferGetLength(payload))});
    return static_cast<KelUint32>(KelDataBufferGetLength(payload));
}

// testsrc2 through the encoder plug-in on the test clock: two spatial
// layers, one thread, synchronous. Empty without ffmpeg.
std::vector<Packet> Encode() {
    std::vector<Packet> packets;
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) {
        return packets;
    }
    const keltest::RunResult r = keltest::RunToEnd(
        {ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-frames:v",
         std::to_string(kClipFrames), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
        "", keltest::PeerOptions::Quiet());
    // An I420 picture has a full-size luma plane and two quarter-size chroma planes: 1280 * 720 *
    // 3 / 2 = 1,382,400 bytes. Output shorter than 30 such pictures is refused, because the loop
    // below reads at offsets up to the thirtieth.
    const size_t size = static_cast<size_t>(kW) * kH * 3 / 2;
    if (r.status != 0 || r.output.size() < size * kClipFrames) {
        return packets;
    }
    KelSource source;
    KelMedia media;
    KelSourceConstruct(&source, KEL_SOURCETYPE_VIDEO, 1, A());
    KelMediaConstruct(&media, 96, "H264-SVC", A());
    KelMediaSetClockRate(&media, 90000);
    KelEncoder *e = KelEncoderCreate(KelH264SvcEncoderPlugInGetPlugIn(), &source, &media, nullptr, nullptr, A());
    if (e != nullptr) {
        recording = &packets;
        KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(e);
        KelEncoderSetPacketReadyDelegate(e, Record);
        KelH264SvcEncoderPlugInSetSynchronous(p, true);
        keltest::ConfigureSvcEncoderPlugIn(p, kW, kH, 2, -1);
        KelEncoderSetTargetBitRate(e, 1500000);
        // Integer division gives 33,333,333 ns. The same step sets the frames' times and moves the
        // test clock, so code reading that clock sees 30 pictures a second however long the
        // encoding really takes.
        constexpr KelTime kFrameNs = 1000000000 / 30;
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        for (int i = 0; i < kPictures; ++i) {
            KelYuv420Image image;
            KelYuv420ImageConstruct(&image, kW, kH, KelPlanarAllocatorGetDefault(), A());
            // The index wraps round the clip: i = 31 takes picture 31 % 30 = 1, the second one.
            KelYuv420ImageCopyFromI420(
                &image, reinterpret_cast<const KelUint8 *>(r.output.data()) + size * (i % kClipFrames), kW, kH);
            KelVideoFrame frame;
            KelVideoFrameConstruct(&frame, &image, 1, 1, i * kFrameNs, i * kFrameNs, A());
            KelEncoderEncode(e, KelVideoFrameGetBase(&frame));
            KelVideoFrameDestruct(&frame);
            KelYuv420ImageDestruct(&image);
            KelTimeAdvanceTestClock_(kFrameNs);
        }
        // Real time has to be back before Encode returns, since the call measured later in this
        // process runs on it. The encoder goes next, and recording is cleared last, so a packet
        // handed over during the encoder's removal would still have a destination.
        KelTimeSetTestClock_(false, 0);
        KelEncoderRemoveReference(e);
        recording = nullptr;
    }
    KelMediaDestruct(&media);
    KelSourceDestruct(&source);
    return packets;
}

// The stream file: per packet its metadata record, the payload's length and
// the payload (one machine writes and reads it).
bool WriteStream(const std::string &path, const std::vector<Packet> &packets) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = true;
    for (const Packet &p : packets) {
        const KelUint32 length = static_cast<KelUint32>(p.payload.size());
        // Once a write fails, ok stays false and the && chain skips the remaining writes, though
        // the loop runs on.
        ok = ok && std::fwrite(&p.meta, sizeof p.meta, 1, f) == 1 && std::fwrite(&length, sizeof length, 1, f) == 1 &&
             std::fwrite(p.payload.data(), 1, length, f) == length;
    }
    // fclose stands first so that the file is closed even after a failed write. Its own result
    // counts too, because buffered bytes may reach the disk only at that point.
    return std::fclose(f) == 0 && ok;
}
// Returns the packets that were read whole. A file that cannot be opened gives an empty vector,
// and a record cut off at the end is dropped while those before it are kept.
std::vector<Packet> ReadStream(const std::string &path) {
    std::vector<Packet> packets;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return packets;
    }
    Packet p;
    KelUint32 length = 0;
    // The length is checked before the resize, so a damaged file cannot ask for a huge buffer; a
    // larger value ends the reading.
    while (std::fread(&p.meta, sizeof p.meta, 1, f) == 1 && std::fread(&length, sizeof length, 1, f) == 1 &&
           length <= 65536) {
        p.payload.resize(length);
        if (std::fread(p.payload.data(), 1, length, f) != length) {
            break;
        }
        packets.push_back(p);
    }
    std::fclose(f);
    return packets;
}

// The index of each picture's first packet (a picture ends with the marker).
std::vector<size_t> PictureStarts(const std::vector<Packet> &packets) {
    // With six packets and markers on the third and the last (indices 2 and 5), the result is {0,
    // 3}. An empty input gives an empty result.
    std::vector<size_t> starts;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i == 0 || packets[i - 1].meta.marker) {
            starts.push_back(i);
        }
    }
    return starts;
}

// The stream of this process, encoded once, and its file in a directory of
// its own, removed at exit.
struct StreamStore {
    // Stays empty if the plug-in did not start or Encode failed. The anchor tests this field, so
    // it can run even when the file could not be written.
    std::vector<Packet> packets;
    std::filesystem::path dir;
    // Set only while a completely written file exists; BM_Ours takes an empty name as the sign to
    // skip.
    std::string file;

    StreamStore() {
        if (!KelH264ClientPlugInInitialize()) {
            return;
        }
        packets = Encode();
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/kel-four-party-XXXXXX";
        if (!packets.empty() && mkdtemp(name) != nullptr) {
            dir = name;
            file = (dir / "stream.bin").string();
            if (!WriteStream(file, packets)) {
                file.clear();
            }
        }
        // Left initialised: the anchor's decoder runs with the video kernels
        // the plug-in's start chose.
    }
    ~StreamStore() {
        // The test is on dir, not file, so the directory is also removed after a failed write. The
        // error_code overload keeps a failed removal from throwing out of the destructor.
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
};
// The first caller pays for the encoding and both benchmarks share the result. The child reads the
// file instead and never calls this.
const StreamStore &Store() {
    static const StreamStore store;
    return store;
}

// ---- the replaying encoder of the senders ----

// Each Encode hands over the next picture's packets, from the first again
// after the last or after an intra request (the first picture is the IDR).
struct ReplayEncoder {
    // The callbacks cast the KelEncoder pointer back to ReplayEncoder, which works only while this
    // member sits at offset zero.
    KelEncoder base;  // first
    // Borrowed from BM_Senders, whose vector must outlive each encoder made from it.
    const std::vector<Packet> *packets;
    std::vector<size_t> starts;
    // Index into starts of the picture to send next. It may equal starts.size() between calls, and
    // ReplayEncode then wraps it to zero.
    size_t next;
    // True until one picture has been sent. A restart does not set it again, so the timestamps run
    // on across the jump back.
    bool first;
    // Atomic so that ReplayFir may set it on another thread than the one encoding.
    std::atomic<bool> restart;
    KelAllocator *allocator;
};

// Declared ahead because ReplayCreate passes the table on, while the table in turn names
// ReplayCreate.
const KelEncoderPlugIn *ReplayPlugIn();

KelEncoder *ReplayCreate(const KelSource *, const KelMedia *media, KelClientSender *sender, void *userData,
                         KelAllocator *allocator) {
    void *memory = KelEncoderAllocateBase(sizeof(ReplayEncoder), ReplayPlugIn(), media, sender, allocator);
    if (memory == nullptr) {
        return nullptr;
    }
    auto *e = static_cast<ReplayEncoder *>(memory);
    e->packets = static_cast<const std::vector<Packet> *>(userData);
    // The memory comes raw from the allocator, so members with constructors are built in place;
    // plain assignment would act on a vector that does not exist yet.
    new (&e->starts) std::vector<size_t>(PictureStarts(*e->packets));
    e->next = 0;
    e->first = true;
    new (&e->restart) std::atomic<bool>(false);
    e->allocator = allocator;
    return &e->base;
}
// Undoes ReplayCreate: the vector's destructor is called by hand because deallocating runs none,
// then the base is destructed, and the block is returned with the size it was allocated with. The
// atomic needs no destruction.
void ReplayDestroy(KelEncoder *encoder) {
    auto *e = reinterpret_cast<ReplayEncoder *>(encoder);
    e->starts.~vector();
    KelEncoderDestruct(encoder);
    KelAllocatorDeallocate(e->allocator, e, sizeof *e);
}
// The frame passed in is ignored and merely sets the pace: one call, one recorded picture. Without
// any recorded picture it returns false.
KelBool ReplayEncode(KelEncoder *encoder, KelMediaFrame *) {
    auto *e = reinterpret_cast<ReplayEncoder *>(encoder);
    if (e->starts.empty()) {
        return false;
    }
    // exchange reads and clears the request in one step, so one arriving just afterwards is kept
    // for the next picture instead of being lost.
    if (e->restart.exchange(false) || e->next == e->starts.size()) {
        e->next = 0;
    }
    const size_t begin = e->starts[e->next];
    // A picture ends where the next one starts, and the last ends with the packets. With starts
    // {0, 3} and six packets, the first call sends 0 to 2 and the second 3 to 5; next is then 2,
    // so the third begins again at 0.
    const size_t end = ++e->next < e->starts.size() ? e->starts[e->next] : e->packets->size();
    for (size_t i = begin; i < end; ++i) {
        const Packet &p = (*e->packets)[i];
        KelEncoderPacketMetaData meta = p.meta;
        // Only the first packet of a picture moves the RTP time, by 3000 ticks, and the very first
        // picture not at all. The capture time is renewed because the recorded metadata was made
        // under the test clock.
        meta.timestampIncrement = i == begin && !e->first ? kTicks : 0;
        meta.captureTime = KelTimeGetCurrentMonotonicTime();
        KelDataBuffer payload;
        if (KelDataBufferConstruct(&payload, p.payload.size(), A()) == nullptr) {
            return false;
        }
        KelDataBufferWriteBytes(&payload, p.payload.data(), p.payload.size());
        KelEncoderPacketReady(encoder, &payload, &meta, nullptr, false);
        KelDataBufferDestruct(&payload);
    }
    e->first = false;
    return true;
}
KelBool ReplayNoFormats(KelEncoder *, KelVector_KelMediaFormat *) { return false; }
void ReplaySetResolution(KelEncoder *, const KelEncoderResolution *) {}
void ReplaySetUint(KelEncoder *, KelUint32) {}
KelUint32 ReplayZero(KelEncoder *) { return 0; }
KelUint32 ReplayRate(KelEncoder *) { return 1500000; }
void ReplayRange(KelEncoder *, KelUint32 *lo, KelUint32 *hi) { *lo = *hi = 1500000; }
KelUint32 ReplayCacheSize(KelEncoder *) { return 1024; }
KelBool ReplayNack(KelEncoder *, KelUint16) { return true; }
// Only leaves a note for ReplayEncode, so a picture being sent is finished before the stream
// starts over.
void ReplayFir(KelEncoder *encoder) { reinterpret_cast<ReplayEncoder *>(encoder)->restart = true; }
void ReplayReport(KelEncoder *, KelUint32, const KelRtcpReportBlock *) {}
void ReplayAction(KelEncoder *) {}
void ReplayBucket(KelEncoder *, KelUint8) {}
void ReplayPace(KelEncoder *, const KelEncoderResolution *, const KelEncoderResolution *, KelUint32, KelUint32,
                KelUint32, KelUint32, KelUint32, KelUint32) {}

const KelEncoderPlugIn *ReplayPlugIn() {
    // The entries are positional and must follow the member order of KelEncoderPlugIn. Several
    // share a signature, such as ReplayZero and ReplayRate, so swapping them would compile without
    // complaint. doesRtx is taken from the real plug-in whose packets are replayed.
    static const KelEncoderPlugIn table = {
        ReplayCreate,    ReplayDestroy, ReplayEncode,    ReplayNoFormats,
        ReplayNoFormats, ReplaySetResolution, ReplaySetUint, ReplaySetUint,
        ReplayZero,      ReplayRate,    ReplayRate,      ReplayRange,
        ReplayCacheSize, ReplayNack,    ReplayFir,       ReplayReport,
        ReplayAction,    nullptr,       ReplayBucket,    ReplayZero,
        ReplaySetUint,   ReplayAction,  ReplayAction,    KelH264SvcEncoderPlugInGetPlugIn()->doesRtx,
        ReplayPace,      ReplayZero,
    };
    return &table;
}

// ---- the child: focus, router and senders ----

// Joins a participant to conf1 of the focus listening on port and answers
// its session on the focus's side.
bool JoinConference(KelAppParticipant *participant, KelUint16 port, keltest::TestConference *conference) {
    KelUri uri;
    KelUriConstructScip(&uri, "conf1", "127.0.0.1", port, "TCP", A());
    // Counted before the join, so a session that arrives while the join is still running is
    // noticed as well.
    const size_t before = conference != nullptr ? conference->SessionCount() : 0;
    const bool joined = KelAppParticipantJoin(participant, &uri);
    KelUriDestruct(&uri);
    // The receiver passes a null conference because the focus lives in the other process. It
    // returns with the join merely started, and the child's AnswerNew does the answering.
    if (!joined || conference == nullptr) {
        return joined;
    }
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (conference->SessionCount() == before) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    conference->AnswerSessions();
    return true;
}

// Builds the child's side of the call in stages. The constructor returns at the first failure with
// ok still false, and the destructor reads the built flags and null participants to undo just the
// stages that were reached.
class Senders {
  public:
    bool ok = false;

    explicit Senders(const std::vector<Packet> *packets) : packets_(packets) {
        if (!KelAppFrameworkInitialize()) {
            return;
        }
        frameworkStarted_ = true;
        if (!kelapptest::ConstructLoopbackFocus(&focus_, &focusBuilt_)) {
            return;
        }
        // The conference is attached and conf1 exists before the focus starts, so the first
        // session to come in finds both.
        conference_.AttachTo(KelScipSignalingStackGetSignalingStack(&focus_));
        conference_.AddConference("conf1");
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelAppParticipantGetUdpTransport());
        conference_.KeepSelectionWhenVideoOff(true);
        KelTransportAddress address;
        if (!KelScipSignalingStackStart(&focus_) ||
            !KelScipSignalingStackGetListenerAddress(&focus_, 0, &address)) {
            return;
        }
        port_ = KelTransportAddressGetAddress(&address)->port;
        KelTransportAddressDestruct(&address);
        // A uniform picture of 1,382,400 bytes. Its content is irrelevant, because ReplayEncode
        // sends recorded packets whatever it is given.
        picture_.resize(kW * kH * 3 / 2, 128);
        for (int i = 0; i < kSenders; ++i) {
            if (!Build(i) || !JoinConference(&members_[i].participant, port_, &conference_)) {
                return;
            }
        }
        // JoinConference has already answered the three senders' sessions, so AnswerNew must start
        // from this count. The thread starts last because SendPictures uses every member's camera
        // without checking that it was built.
        answered_ = conference_.SessionCount();
        pictures_ = std::thread([this] { SendPictures(); });
        ok = true;
    }
    // The sending thread is joined first, since it uses the cameras that go next. All participants
    // are told to leave before any is waited for, so their departures overlap, and each wait gives
    // up after 60 seconds. Conference, router and focus follow once the participants are gone, and
    // the framework comes last.
    ~Senders() {
        stop_ = true;
        if (pictures_.joinable()) {
            pictures_.join();
        }
        for (Member &m : members_) {
            if (m.cameraBuilt) {
                KelLocalSourceUnshare(&m.camera);
                KelLocalSourceDestruct(&m.camera);
            }
            if (m.participant != nullptr) {
                KelAppParticipantLeave(&m.participant);
            }
        }
        for (Member &m : members_) {
            if (m.participant == nullptr) {
                continue;
            }
            const auto limit = Clock::now() + std::chrono::seconds(60);
            while (KelLocalParticipantGetState(KelAppParticipantGetLocalParticipant(&m.participant)) !=
                       KEL_LOCALPARTICIPANTCALLSTATE_IDLE &&
                   Clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            KelAppParticipantDestruct(&m.participant);
        }
        conference_.Stop();
        router_.reset();
        if (focusBuilt_) {
            KelScipSignalingStackStop(&focus_);
            KelScipSignalingStackDestruct(&focus_);
        }
        if (frameworkStarted_) {
            KelAppFrameworkUninitialize();
        }
    }

    KelUint16 Port() const { return port_; }

    // Answers the sessions that came since the last call (the receiver's).
    void AnswerNew() {
        // BM_Senders calls this over and over, so an unchanged count has to cost nothing and must
        // not answer old sessions again.
        if (conference_.SessionCount() != answered_) {
            conference_.AnswerSessions();
            answered_ = conference_.SessionCount();
        }
    }

  private:
    struct Member {
        KelAppParticipant participant = nullptr;
        KelLocalSource camera{};
        bool cameraBuilt = false;
    };

    // Sender i: a participant whose encoder replays the stream and whose
    // camera gets kCameraIds[i] (each source shared first uses an id up, a
    // spare shared and withdrawn two).
    bool Build(int i) {
        Member &m = members_[i];
        if (kelapptest::ConstructLoopbackParticipant(&m.participant, kSenderNames[i]) != 0) {
            m.participant = nullptr;
            return false;
        }
        // Registered before the camera is shared. The const_cast only fits the pointer through the
        // void parameter; ReplayCreate turns it back into a pointer to const.
        KelAppParticipantRegisterEncoderPlugIn(&m.participant, "H264-SVC", ReplayPlugIn(),
                                               const_cast<std::vector<Packet> *>(packets_));
        KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&m.participant);
        // Each spare takes two ids, so id 3 needs (3 - 1) / 2 = 1 spare, id 5 two and id 7 three.
        // The return below compares the id actually given, so a change in the numbering fails the
        // build of the call.
        for (KelUint32 k = 0; k < (kCameraIds[i] - 1) / 2; ++k) {
            KelLocalSource spare;
            if (KelLocalSourceConstruct(&spare, KEL_SOURCETYPE_APPLICATION, "spare", nullptr, lp, A()) == nullptr) {
                return false;
            }
            KelLocalSourceShare(&spare);
            KelLocalSourceUnshare(&spare);
            KelLocalSourceDestruct(&spare);
        }
        if (KelLocalSourceConstruct(&m.camera, KEL_SOURCETYPE_VIDEO, "camera", nullptr, lp, A()) == nullptr) {
            return false;
        }
        // Set before the share, so the destructor takes the camera down even when sharing fails or
        // the id is wrong.
        m.cameraBuilt = true;
        return KelLocalSourceShare(&m.camera) == 0 && KelLocalSourceGetId(&m.camera) == kCameraIds[i];
    }

    // A picture to every camera each 1/30 s of wall time.
    void SendPictures() {
        KelVideoFrame frame;
        KelVideoFrameConstructFromStaticBuffer(&frame, picture_.data(), static_cast<KelUint32>(picture_.size()),
                                               kelMediaFormat_I420, kW, kH, 1, 1, 0, 0, A());
        auto due = Clock::now();
        while (!stop_) {
            for (Member &m : members_) {
                KelLocalSourceSendFrame(&m.camera, KelVideoFrameGetBase(&frame));
            }
            // due moves on from its previous value and not from the present time, so small delays
            // do not add up. After a stall, sleep_until returns at once until the missed pictures
            // have been sent.
            due += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(due);
        }
        KelVideoFrameDestruct(&frame);
    }

    const std::vector<Packet> *packets_;
    bool frameworkStarted_ = false;
    KelScipSignalingStack focus_{};
    bool focusBuilt_ = false;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
    KelUint16 port_ = 0;
    Member members_[kSenders];
    std::vector<KelUint8> picture_;
    size_t answered_ = 0;
    std::atomic<bool> stop_{false};
    std::thread pictures_;
};

// The child's whole life: the call, the focus's port on standard output,
// then until the parent closes standard input.
void BM_Senders(benchmark::State &state) {
    for (auto _ : state) {
        const char *path = getenv(kStreamVariable);
        // A missing variable becomes an empty path, which cannot be opened, so it ends as "no
        // stream". packets is declared before senders and so is destroyed after it, as the
        // replaying encoders borrow from it.
        const std::vector<Packet> packets = ReadStream(path != nullptr ? path : "");
        if (packets.empty()) {
            state.SkipWithError("no stream");
            return;
        }
        Senders senders(&packets);
        if (!senders.ok) {
            state.SkipWithError("no call");
            return;
        }
        // Receiver scans for exactly this wording. The flush is needed because standard output is
        // a pipe here and fully buffered; without it the parent would wait in vain for the line.
        std::printf("focus %u\n", static_cast<unsigned>(senders.Port()));
        std::fflush(stdout);
        for (;;) {
            pollfd in{0, POLLIN, 0};
            char byte;
            // read returns 0 once the parent has closed its end, and that breaks the loop. A byte
            // that does arrive is thrown away. The 20 ms timeout lets AnswerNew run while the
            // input is silent.
            if (poll(&in, 1, 20) > 0 && read(0, &byte, 1) <= 0) {
                break;
            }
            senders.AnswerNew();
        }
    }
}

// ---- the measured process: the receiver ----

// What the tiles drew: pictures and the widest picture, per tile window.
struct Drawn {
    std::mutex mutex;
    std::map<const KelWindow *, int> pictures;
    KelUint32 widest = 0;
    // Has to be set before drawn points at this object, because CountedDrawing follows it without
    // a check.
    const KelAppRenderer *renderer = nullptr;
};
// The render hook is a plain function pointer with no room for state, so it finds the counters
// here. Null turns the counting off but not the drawing.
Drawn *drawn = nullptr;

// Stands in for the normal window drawing: it draws first, then counts, and returns the drawing's
// own result. Failed draws, draws without an image and windows that are not tiles of the renderer
// are not counted.
KelInt32 CountedDrawing(KelWindow *window, const KelYuv420Image *image, const KelRectangle *displayRect) {
    const KelInt32 result = KelOpenGlRendererRenderWindow_(window, image, displayRect);
    Drawn *d = drawn;
    if (d == nullptr || image == nullptr || result != KEL_WINDOW_RENDER_OK) {
        return result;
    }
    for (const KelWindow &w : d->renderer->view.tiles) {
        if (&w == window) {
            std::lock_guard<std::mutex> lock(d->mutex);
            ++d->pictures[window];
            d->widest = std::max(d->widest, KelYuv420ImageGetWidth(image));
        }
    }
    return result;
}

// Sets up display, child, framework, renderer and call in that order, and stops at the first
// failure with ok false. The destructor copes with a partly built object by way of the flags and
// null pointers.
class Receiver {
  public:
    bool ok = false;

    explicit Receiver(const std::string &streamFile) {
        if (x_.Display().empty()) {
            return;
        }
        x_.Use();
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        char self[4096];
        // readlink writes no terminating zero, so one byte is held back for it and added below.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            return;
        }
        self[n] = 0;
        keltest::PeerOptions options = keltest::PeerOptions::Piped();
        options.environment = {std::string(kStreamVariable) + "=" + streamFile};
        // The environment entry makes the child register the sender benchmark, and the filter must
        // match that registered name for it to run.
        if (!senders_.Start(self, {"--benchmark_filter=^BM_FourParty720pSenders"}, options)) {
            return;
        }
        unsigned port = 0;
        // Lines that do not begin with "focus" leave port at zero and are passed over, so other
        // output of the child does no harm. The loop also ends when ReadLine fails, and port is
        // then still zero.
        for (std::string line; port == 0 && senders_.ReadLine(&line, std::chrono::seconds(120));) {
            std::sscanf(line.c_str(), "focus %u", &port);
        }
        if (port == 0 || !KelAppFrameworkInitialize()) {
            return;
        }
        frameworkStarted_ = true;
        // Installed before the renderer exists. Pictures drawn before BM_Ours sets drawn appear on
        // screen but are not counted.
        KelWindowSetRenderImageFunc_(&CountedDrawing);
        // The process's own connection keeps the server from resetting.
        c_ = xcb_connect(x_.Display().c_str(), nullptr);
        // Once that connection holds the server: one driver load for the
        // process, not one per video window.
        keltest::KeepGlDriverLoaded(x_.Display());
        if (kelapptest::ConstructLoopbackParticipant(&participant_, "Rex") != 0) {
            participant_ = nullptr;
            return;
        }
        KelAppRenderer2dLayoutOptionsConstruct(&options_, 16, 9, 10, 10, false, false, false);
        if (KelAppRendererConstruct(&renderer_, 1920, 1080, &options_, 20, -1, nullptr, nullptr, &participant_,
                                    nullptr, A()) == nullptr) {
            return;
        }
        rendererBuilt_ = true;
        // The renderer is running before the join, so it is ready for the first pictures of the
        // call.
        KelAppRendererStart(&renderer_);
        ok = JoinConference(&participant_, static_cast<KelUint16>(port), nullptr);
    }
    ~Receiver() {
        KelWindowSetRenderImageFunc_(nullptr);
        if (participant_ != nullptr) {
            KelAppParticipantLeave(&participant_);
            const auto limit = Clock::now() + std::chrono::seconds(60);
            while (KelLocalParticipantGetState(KelAppParticipantGetLocalParticipant(&participant_)) !=
                       KEL_LOCALPARTICIPANTCALLSTATE_IDLE &&
                   Clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // The renderer was constructed with the participant's address, so it is detached and
        // destructed while the participant still exists.
        if (rendererBuilt_) {
            KelAppRendererDetachParticipant_(&renderer_);
            KelAppRendererDestruct(&renderer_);
        }
        if (participant_ != nullptr) {
            KelAppParticipantDestruct(&participant_);
        }
        // End of input is the child's signal to finish. Its remaining output is read before the
        // wait, because a child blocked on a full pipe would never exit.
        senders_.CloseStdin();
        senders_.ReadAll();
        senders_.Wait();
        if (c_ != nullptr) {
            xcb_disconnect(c_);
        }
        if (frameworkStarted_) {
            KelAppFrameworkUninitialize();
        }
    }

    const KelAppRenderer *Renderer() const { return &renderer_; }

  private:
    // Declared first and therefore destroyed last, so the X server outlives the other members.
    keltest::Xvfb x_;
    keltest::Peer senders_;
    bool frameworkStarted_ = false;
    xcb_connection_t *c_ = nullptr;
    KelAppParticipant participant_ = nullptr;
    KelAppRenderer2dLayoutOptions options_{};
    KelAppRenderer renderer_{};
    bool rendererBuilt_ = false;
};

// CPU seconds of this process's threads, summed by thread name.
std::map<std::string, double> ThreadCpu() {
    std::map<std::string, double> byName;
    // The kernel reports thread times in ticks; at 100 ticks a second, 250 ticks are 2.5 s.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string name, stat;
        if (FILE *f = std::fopen((task.path() / "comm").c_str(), "r")) {
            char text[64] = {};
            if (std::fgets(text, sizeof text, f) != nullptr) {
                name = text;
                // fgets keeps the newline. For a name that is nothing but a newline the search
                // gives npos, and npos + 1 is 0, so the whole text goes.
                name.erase(name.find_last_not_of('\n') + 1);
            }
            std::fclose(f);
        }
        if (FILE *f = std::fopen((task.path() / "stat").c_str(), "r")) {
            char text[1024] = {};
            if (std::fgets(text, sizeof text, f) != nullptr) {
                stat = text;
            }
            std::fclose(f);
        }
        // The fields after the name's closing parenthesis: state is the
        // first, user and system time the 12th and 13th.
        const size_t close = stat.rfind(')');
        unsigned long user = 0, system = 0;
        // A thread that ended after the directory was listed leaves stat empty, so no parenthesis
        // is found and it is skipped. Threads of the same name add up in one entry.
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                        &system) == 2) {
            byName[name] += static_cast<double>(user + system) / tick;
        }
    }
    return byName;
}

// The pictures of the tile that drew fewest, of the kSenders busiest.
int FewestDrawn(Drawn *d) {
    std::lock_guard<std::mutex> lock(d->mutex);
    std::vector<int> counts;
    for (const auto &[window, count] : d->pictures) {
        counts.push_back(count);
    }
    // Until three tiles have drawn, the answer is 0, which keeps the warm-up in BM_Ours waiting.
    if (counts.size() < kSenders) {
        return 0;
    }
    // Reverse iterators sort in descending order. Counts of 70, 64, 61 and 2 give 61: a fourth
    // tile that hardly draws does not hide the slowest stream.
    std::sort(counts.rbegin(), counts.rend());
    return counts[kSenders - 1];
}

void BM_Ours(benchmark::State &state) {
    const StreamStore &store = Store();
    if (store.file.empty()) {
        state.SkipWithError("ffmpeg missing or the stream was not made");
        return;
    }
    for (auto _ : state) {
        // Declared before the receiver, so the counters are still there while the receiver is
        // being destroyed.
        Drawn d;
        Receiver receiver(store.file);
        if (!receiver.ok) {
            state.SkipWithError("no call (Xvfb, the framework, the senders or the conference)");
            return;
        }
        d.renderer = receiver.Renderer();
        drawn = &d;
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (FewestDrawn(&d) < 30 * kWarmSeconds && Clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The thread times are read before the process clock, and after the sleep the process
        // clock is read first, so the walk through /proc stays out of the measured time.
        const int before = FewestDrawn(&d);
        const std::map<std::string, double> threadsBefore = ThreadCpu();
        const double cpu = ProcessCpu();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasuredSeconds));
        const double used = ProcessCpu() - cpu;
        // The sleep may overrun, so the results are divided by the time that really passed and not
        // by five.
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const int pictures = FewestDrawn(&d) - before;
        std::string threads;
        for (const auto &[name, seconds] : ThreadCpu()) {
            const auto it = threadsBefore.find(name);
            // A thread that started during the measurement has no earlier entry and counts from
            // zero. Going from 0.6 s to 1.1 s over 5 s gives a share of 0.100; shares under 0.005
            // are left out of the list.
            const double share = (seconds - (it != threadsBefore.end() ? it->second : 0)) / wall;
            if (share >= 0.005) {
                char text[96];
                std::snprintf(text, sizeof text, "%s%s %.3f", threads.empty() ? "" : ", ", name.c_str(), share);
                threads += text;
            }
        }
        KelUint32 widest;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            widest = d.widest;
        }
        // Counting stops before the error return and before the receiver is taken down.
        drawn = nullptr;
        if (before < 30 * kWarmSeconds) {
            state.SkipWithError("the tiles did not draw three streams");
            return;
        }
        state.SetIterationTime(used / wall);
        state.counters["pictures_per_s"] = pictures / wall;
        state.counters["width"] = widest;
        std::printf("Four-party 720p, the receiver: %.3f CPU s per s of call; %.1f pictures a second in the "
                    "slowest of three tiles, %u pixels wide; by thread (CPU s per s): %s\n",
                    used / wall, pictures / wall, widest, threads.c_str());
    }
}

// ---- the anchor: the bare decoder ----

struct AccessUnit {
    KelUint32 timestamp;
    std::vector<Bytes> nals;
};
void TakeAccessUnit(void *user, const KelVector_KelDataBuffer *nals, KelUint32 timestamp, KelBool, KelBool) {
    auto *units = static_cast<std::vector<AccessUnit> *>(user);
    units->push_back({timestamp, {}});
    for (const KelDataBuffer *n = nals->begin; n != nals->end; ++n) {
        // The low five bits of a NAL unit's first byte are its type, so 0x7E gives 30. The length
        // is tested first because an empty buffer has no first byte.
        if (n->length != 0 && (n->start[0] & 0x1F) != 30) {  // PACSI left out
            units->back().nals.emplace_back(n->start, n->start + n->length);
        }
    }
}

std::vector<AccessUnit> Depacketise(const std::vector<Packet> &packets) {
    std::vector<AccessUnit> units;
    KelH264Depacketizer depacketizer;
    KelH264DepacketizerConstruct(&depacketizer, TakeAccessUnit, &units, A());
    KelUint32 timestamp = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet &p = packets[i];
        // Rebuilds the RTP time from the markers: the packet after a marker opens a new picture
        // and adds 3000, so picture k, counted from 0, gets 3000 * k.
        timestamp += i == 0 || !packets[i - 1].meta.marker ? 0 : kTicks;
        KelDataBuffer b;
        KelDataBufferConstruct(&b, p.payload.size(), A());
        KelDataBufferWriteBytes(&b, p.payload.data(), p.payload.size());
        KelH264DepacketizerPushPacket(&depacketizer, static_cast<KelUint16>(i), timestamp, p.meta.marker, &b);
        KelDataBufferDestruct(&b);
    }
    // Flushed before units is returned, so that an access unit still held back is delivered as
    // well.
    KelH264DepacketizerFlush(&depacketizer);
    KelH264DepacketizerDestruct(&depacketizer);
    return units;
}

// One stream's pictures through a decoder configured as the plug-in
// configures it; the pictures of the top layer fetched.
int DecodeStream(const std::vector<AccessUnit> &units) {
    KelH264DecCfg cfg;
    KelH264DecCfgConstruct(&cfg);
    KelH264DecCfgSetDecLoopMode(&cfg, 1);
    KelH264DecCfgSetMaxSLyrs(&cfg, 6);
    // The depacketizer's NAL units are passed on one by one without start codes, so Annex B
    // parsing is off.
    KelH264DecCfgSetAnnexB(&cfg, false);
    KelH264DecCfgSetMaxThreads(&cfg, kelH264DecMaxThreads);
    KelH264Decoder decoder;
    const bool built = KelH264DecoderConstruct(&decoder, &cfg, A()) != nullptr;
    // The configuration is released before the result is tested, so both outcomes free it. Without
    // a decoder the function returns -1.
    KelH264DecCfgDestruct(&cfg);
    if (!built) {
        return -1;
    }
    KelH264DecoderSetNumSLyrsToDecode(&decoder, 2, 1);
    int shown = 0;
    for (const AccessUnit &u : units) {
        for (const Bytes &n : u.nals) {
            KelDataBuffer b;
            KelDataBufferConstruct(&b, n.size(), A());
            KelDataBufferWriteBytes(&b, n.data(), n.size());
            KelUint32 done = 0;
            KelH264DecoderDecode(&decoder, &b, false, u.timestamp, &done);
            KelDataBufferDestruct(&b);
        }
        KelYuv420Image image;
        // Constructed empty so that it can be destructed whether or not the decoder delivers a
        // picture.
        KelYuv420ImageConstructDefault(&image, A());
        KelH264DecodedImageInfo info;
        KelH264DecodedImageInfoConstructDefault(&info);
        KelBool interpolated = false;
        // Fetched once per access unit, after all its NAL units. The width test leaves out a
        // picture that is not the full 1280 wide.
        if (KelH264DecoderGetYuv420Image(&decoder, 1, &image, &info, &interpolated) == KEL_H264_STATUS_Success &&
            KelYuv420ImageGetWidth(&image) == kW) {
            ++shown;
        }
        KelH264DecodedImageInfoDestruct(&info);
        KelYuv420ImageDestruct(&image);
    }
    KelH264DecoderDestruct(&decoder);
    return shown;
}

void BM_Anchor(benchmark::State &state) {
    const StreamStore &store = Store();
    if (store.packets.empty()) {
        state.SkipWithError("ffmpeg missing or the stream was not made");
        return;
    }
    // Static, so the depacketising is done once and before the CPU clock is read; the anchor's
    // time covers decoding alone.
    static const std::vector<AccessUnit> units = Depacketise(store.packets);
    for (auto _ : state) {
        const double cpu = ProcessCpu();
        int shown = 0;
        for (int s = 0; s < kSenders; ++s) {
            shown += DecodeStream(units);
        }
        const double seconds = static_cast<double>(kPictures) / 30;
        state.SetIterationTime((ProcessCpu() - cpu) / seconds);
        // shown / kSenders is an integer division: 450 pictures give 150 / 5 = 30 a second, 449
        // give 149 / 5 = 29.8.
        state.counters["pictures_per_s"] = shown / kSenders / seconds;
        std::printf("Four-party 720p, the bare decoder on the same three streams: %.3f CPU s per s of call "
                    "(%d of %d pictures at 1280 x 720)\n",
                    (ProcessCpu() - cpu) / seconds, shown, kSenders * kPictures);
    }
}

// The initialiser runs before main, so the role is settled by the time the benchmark library looks
// for its benchmarks; the value itself merely gives the lambda a place to run.
const bool registered = [] {
    if (getenv(kStreamVariable) != nullptr) {
        // The child's role only: it never measures.
        benchmark::RegisterBenchmark("BM_FourParty720pSenders", BM_Senders)->Iterations(1);
        return true;
    }
    // With manual time the library reports what SetIterationTime was given, so 0.45 CPU seconds
    // per second of call appears as 450 ms. A single iteration is requested because each one is a
    // whole call.
    benchmark::RegisterBenchmark("BM_FourParty720p/ours", BM_Ours)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FourParty720p/anchor", BM_Anchor)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
