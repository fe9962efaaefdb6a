// The local demo conference: a conference on this machine to try the client
// in, built from the project's test peers. Test support, never installed.
//
//   talvo_demo_conference [--user NAME] [--password TEXT] [--contacts N]
//                         [--participants K] [--camera WxH] [--incoming] [--port N]
//
// On loopback only (ports the system chooses unless --port gives the
// portal's), it runs:
// - the demo portal (kel_demo_portal.py): sign-in, contacts (40 unless
//   given), favorites, a demo room, a PIN room (PIN 1234) and a locked room,
//   room links with guest access, answered from its state;
// - a conference manager (keltest::FakeManager) that binds every client
//   signed in at the portal and joins it into a room's conference at the
//   media router when told (by the portal's join or the "join" command);
// - the media router with its focus (keltest::TestConference and
//   keltest::TestMediaRouter);
// - K demo participants (2 unless given), each a talvo_headless_client with a
//   camera (its name drawn on a colour of its own, 640x360 at 15 a second
//   unless --camera gives another size)
//   and a microphone (a tone of its own) from a private PulseAudio server,
//   its video windows on a private X server; they sit in the demo room,
//   answer a chat and take far-end camera control;
// - with --incoming, a demo contact calling the user 30 s after sign-in.
//
// It prints first "portal ADDRESS", "user NAME", "password TEXT" (the
// password made at start unless given), then "ready" once the participants
// sit in the demo room. Then it reads commands on standard input, one a
// line, each answered with one line:
//   status                 "status user <signed-in endpoints> room <members>"
//   join [ROOM]            joins the signed-in user into ROOM (room-demo)
//   leave                  takes the user out of its conference
//   add                    one more participant joins the demo room
//   drop [NAME]            a participant (the last) leaves
//   lock [ROOM] | unlock [ROOM]
//   chat TEXT              the first participant sends TEXT to the room
//   call                   a demo contact calls the user
//   share                  (no participant shares: answered with an error)
//   quit                   stops
// It stops on SIGTERM, SIGINT or the end of its input, taking every process
// it started with it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Client/KelClient.h"
#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestPulseServer.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Testing/Peers/KelTestFakeManager.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientFocusListener.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"
#include "Products/Common/KcapClient/KCAPParser.h"

namespace {

// Set by the signal handler and by the "quit" command. main tests it before seating the
// participants and on each turn of its command loop.
std::atomic<bool> stopping{false};
// The write end of main's wake pipe. It stays -1 until the pipe exists, and the handler then skips
// the write.
int wakeWrite = -1;

// Runs inside a signal, so it keeps to an atomic store and write(). The byte matters as much as
// the flag: a signal landing between main's test of stopping and its poll() would otherwise leave
// poll() waiting for the next input. The byte stays in the pipe and makes that poll() return at
// once.
void OnSignal(int) {
    stopping = true;
    if (wakeWrite >= 0) {
        const char c = 's';
        (void)!write(wakeWrite, &c, 1);
    }
}

// Held from the first byte to the flush, so a line and its newline stay together whichever threads
// print. Don't call Say while holding it, since the mutex is not recursive.
std::mutex outputMutex;
void Say(const std::string &line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
    // On a pipe stdout is fully buffered. Without the flush a program driving this one would wait
    // for answers still sitting in the buffer.
    fflush(stdout);
}
// Notes for a person reading along, on standard error.
void Note(const std::string &line) { fprintf(stderr, "demo: %s\n", line.c_str()); }

// Owns a KelString for the length of a scope, as the manager's command constructors take KelString
// pointers. Copying is off because two copies would destruct the same string.
struct Text {
    explicit Text(const std::string &t) { KelStringConstructCStr(&s, t.c_str(), KelMallocAllocatorGet()); }
    ~Text() { KelStringDestruct(&s); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    KelString s;
};

// Splits at white space. Runs of blanks make no empty words, and a blank line gives an empty
// vector, which Command checks for before it reads w[0].
std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// The text of line after its first n words.
std::string After(const std::string &line, size_t n) {
    // For "chat  hi there" and n = 1, the loop finds the word at 0 and its end at 4. The last
    // search then skips both blanks to 6 and the result is "hi there", its inner blanks kept. With
    // too few words, npos is carried through to the end and gives "".
    size_t at = 0;
    for (size_t k = 0; k < n && at != std::string::npos; ++k) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string::npos ? at : line.find(' ', at);
    }
    at = at == std::string::npos ? at : line.find_first_not_of(' ', at);
    return at == std::string::npos ? "" : line.substr(at);
}

// Makes 12 letters from the system's random source, or "" when it can't read all 12 bytes; main
// takes "" as a failure to start. The alphabet leaves out look-alikes such as l, o, 0 and 1, and
// it must stay free of ':' and blanks, because the password becomes a field of the portal's
// account list.
std::string MakePassword() {
    static const char kLetters[] = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRTUVWXY34679";
    unsigned char bytes[12] = {};
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool read12 = fd >= 0 && read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    if (fd >= 0) {
        close(fd);
    }
    if (!read12) {
        return "";
    }
    std::string out;
    for (unsigned char b : bytes) {
        // The array has 50 letters and a closing NUL, hence the minus one: byte 53 gives index 3,
        // a 'd'. Without it the NUL could end up in the password.
        out += kLetters[b % (sizeof kLetters - 1)];
    }
    return out;
}

// A process talked with line by line, its lines collected by a thread.
class LinePeer {
  public:
    ~LinePeer() { Stop(); }
    // Starts the program with piped input and output, then the thread that gathers its lines. On
    // failure no thread is made, which Stop allows for.
    bool Start(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &environment, bool quiet) {
        keltest::PeerOptions options = keltest::PeerOptions::Piped(quiet);
        options.environment = environment;
        if (!peer_.Start(program, args, options)) {
            return false;
        }
        // lines_ only grows, so a position taken with Count stays valid for as long as the peer
        // lives. Callers use such positions as cursors.
        reader_ = std::thread([this] {
            std::string line;
            // The timeout of a year makes this in effect a wait for the next line or the end of
            // the peer. The mutex is taken after the read, never across it, or Count and Lines
            // would block while the peer is quiet.
            while (peer_.ReadLine(&line, std::chrono::hours(24 * 365))) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            // Lets WaitLine give up early on a peer that has gone.
            ended_ = true;
        });
        return true;
    }
    bool Send(const std::string &line) { return peer_.Write(line + "\n"); }
    // Callers take the count before they send a command and search from there, so an older line
    // with the same prefix is not taken for the answer.
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }
    // Returns a copy, so a caller can walk the lines without the lock while the reader adds more.
    // A from at or past the end gives an empty vector.
    std::vector<std::string> Lines(size_t from = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        return from < lines_.size() ? std::vector<std::string>(lines_.begin() + static_cast<long>(from), lines_.end())
                                    : std::vector<std::string>{};
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    // The first line after from that starts with prefix ("" when the peer
    // ended or went quiet without one).
    std::string WaitLine(const std::string &prefix, size_t from) {
        std::string found;
        keltest::WaitFor(
            [&] {
                for (const std::string &l : Lines(from)) {
                    // Tests the start of the line and nothing else: rfind with position 0 can
                    // match at 0 or not at all.
                    if (l.rfind(prefix, 0) == 0) {
                        found = l;
                        return true;
                    }
                }
                // Ends the wait when the peer is gone. found is then still empty, which callers
                // read as "no answer".
                return Ended();
            },
            [this] { return static_cast<long long>(Count()); });
        return found;
    }
    std::string Ask(const std::string &command, const std::string &answer) {
        // Counted before the send. A quick peer could answer before a later count, and its line
        // would then be passed over.
        const size_t from = Count();
        return Send(command) ? WaitLine(answer, from) : std::string();
    }
    // Ends the input, waits a while for the exit, then kills.
    void Stop() {
        // The owner may call Stop and the destructor calls it again, so the second call has to do
        // nothing.
        if (stopped_) {
            return;
        }
        stopped_ = true;
        peer_.CloseStdin();
        // Closing the input asks the peer to finish. An exit status of -1 is taken as "still
        // running" after 8 seconds, and the peer is then killed.
        if (peer_.ExitStatus(std::chrono::seconds(8)) == -1) {
            peer_.Kill();
        }
        // Joined last, because the reader leaves its loop when the peer's output ends. Joined
        // before the exit or the kill, it could wait as long as its read timeout. It is not
        // joinable when Start failed.
        if (reader_.joinable()) {
            reader_.join();
        }
    }

  private:
    keltest::Peer peer_;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    bool stopped_ = false;
};

// What tells one participant from another for eye and ear: the rgb is written as 0xRRGGBB and
// passed to the client as six hex digits, the hz is the frequency of its microphone's tone.
struct Look {
    const char *name;
    unsigned rgb;
    int hz;
};
// The participants' names, colours and tones (then numbered past the list).
constexpr Look kLooks[] = {{"Alice", 0xc0392b, 500},  {"Bob", 0x2471a3, 1100},  {"Carol", 0x229954, 700},
                           {"Dave", 0xd68910, 1300},  {"Erin", 0x7d3c98, 900},  {"Frank", 0x17a589, 1500},
                           {"Grace", 0xcb4335, 600},  {"Heidi", 0x2e4053, 1700}};

// One seated client and the names it goes by: account at the portal, endpoint at the manager,
// member in the router's roster. Describe fills what follows from the index; AddParticipant fills
// the peer, the endpoint and the member as the client gets that far.
struct Participant {
    int index = 0;
    std::string name, account, password, endpoint, member;
    unsigned rgb = 0;
    int hz = 0;
    std::unique_ptr<LinePeer> peer;
    size_t seen = 0;  // lines read for chat
};

// Owns the whole demo. Call Start, then SeatParticipants, then Command as often as needed, then
// Stop, all from one thread. Beside that thread run the pump, a short-lived thread for each Bind,
// and the two socket loops. mutex_ guards the lists that the pump shares with the commands; the
// calling thread alone adds or removes participants, so it reads that list without the lock in
// places.
class DemoConference {
  public:
    // The user and the password must hold no ':' or blank, which main checks, as both go into the
    // portal's account list. A port of 0 leaves the choice to the system.
    struct Options {
        std::string user = "demo", password;
        int contacts = 40, participants = 2, port = 0;
        std::string camera = "640x360";
        bool incoming = false;
    };

    explicit DemoConference(Options o) : options_(std::move(o)) {}
    // Also cleans up after a Start that failed half way: the flags and empty pointers tell Stop
    // how far it got.
    ~DemoConference() { Stop(); }

    // Builds in order of need: the manager before the portal, which is given its address, and the
    // pump last, since it reads from the portal, the manager and the conference. On failure it
    // sets why and returns false, leaving what was already built to Stop.
    bool Start(std::string *why) {
        char dir[] = "/tmp/talvo-demo-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            *why = "no temporary folder";
            return false;
        }
        // mkdtemp has replaced the X's in dir with the real name. From here on Stop has a folder
        // to remove.
        root_ = dir;
        // Its audio server and participants keep off the user's session bus
        // (the audio server would take the bus name of the user's own, and
        // the participants' secrets stay in their files); a bus address
        // that leads nowhere also keeps D-Bus from starting one.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root_ + "/no-bus").c_str(), 1);
        if (!KelClientInitialize() || !KelScipPlugInInitialize() || !AppEmcpClientInitialize()) {
            *why = "the libraries did not start";
            return false;
        }
        librariesStarted_ = true;
        KelAllocator *a = KelMallocAllocatorGet();
        if (KelSocketTimerLoopConstruct(&managerLoop_, "Demo manager", KelThreadGetPriorityMax(), a) == nullptr) {
            *why = "no manager loop";
            return false;
        }
        // Set as soon as the loop exists, so that a failure in any later step still gets it
        // destructed.
        managerLoopBuilt_ = true;
        manager_ = std::make_unique<keltest::FakeManager>(KelSocketTimerLoopGetTimerManager(&managerLoop_), "km");
        if (!manager_->Ok() || !manager_->Listen()) {
            *why = "the manager did not listen";
            return false;
        }
        if (!StartRouter(why) || !StartPortal(why)) {
            return false;
        }
        // The participants' devices and windows: a private audio server and
        // a private X server (the user's own are not touched).
        if (!pulse_.Start(why)) {
            return false;
        }
        xvfb_ = std::make_unique<keltest::Xvfb>("1280x720x24");
        if (xvfb_->Display().empty()) {
            *why = "Xvfb did not start (apt-get install xvfb)";
            return false;
        }
        // Started when all it touches exists; Stop ends it before it takes any of that down.
        pump_ = std::thread([this] { Pump(); });
        return true;
    }

    // Holds the real port once StartPortal has read it from the portal; before that the port is 0.
    std::string PortalAddress() const { return "http://127.0.0.1:" + std::to_string(portalPort_); }

    // The participants sign in and sit in the demo room.
    bool SeatParticipants(std::string *why) {
        // One at a time, because AddParticipant learns who joined by comparing the roster before
        // and after. The first failure ends the seating, and those already seated stay until Stop.
        for (int i = 0; i < options_.participants; ++i) {
            if (!AddParticipant(why)) {
                return false;
            }
        }
        return true;
    }

    // One command line; its one-line answer.
    std::string Command(const std::string &line) {
        const std::vector<std::string> w = Words(line);
        if (w.empty()) {
            return "error empty command";
        }
        // Worked out for every command but used by join, lock and unlock. A plain "join" gives
        // room-demo and "join room-pin" gives room-pin.
        const std::string room = w.size() > 1 ? w[1] : "room-demo";
        if (w[0] == "status") {
            return Status();
        }
        if (w[0] == "join" && w.size() <= 2) {
            return JoinUser(room);
        }
        if (w[0] == "leave" && w.size() == 1) {
            return LeaveUser();
        }
        if (w[0] == "add" && w.size() == 1) {
            std::string why;
            if (!AddParticipant(&why)) {
                return "error " + why;
            }
            // AddParticipant appends, and no other thread changes the list, so back() is the one
            // just added.
            return "added " + participants_.back()->name;
        }
        if (w[0] == "drop" && w.size() <= 2) {
            return DropParticipant(w.size() == 2 ? w[1] : "");
        }
        if ((w[0] == "lock" || w[0] == "unlock") && w.size() <= 2) {
            // The names must match the rooms StartRouter adds to the conference. A new room has to
            // be added there, here and in JoinUser.
            if (room != "room-demo" && room != "room-pin" && room != "room-locked") {
                return "error no such room: " + room;
            }
            const std::string answer = portal_.Ask(w[0] + " " + room, "ok ");
            return answer.empty() ? "error the portal did not answer" : (w[0] == "lock" ? "locked " : "unlocked ") + room;
        }
        if (w[0] == "chat" && w.size() >= 2) {
            if (participants_.empty()) {
                return "error no participant";
            }
            // Takes the text from the line itself and not from the split words, so blanks inside
            // the message survive.
            participants_.front()->peer->Send("chat " + After(line, 1));
            return "chat sent by " + participants_.front()->name;
        }
        if (w[0] == "call" && w.size() == 1) {
            return CallUser();
        }
        if (w[0] == "share") {
            return "error the demo participants do not share";
        }
        return "error unknown command: " + line;
    }

    // Takes the demo down from its users to what they use: the pump first, as it works with the
    // participants, the portal and the manager, then the processes, the focus, the manager and
    // last the libraries. Each part is tested before it is taken down, so it also works after a
    // partial Start. A second call does nothing.
    void Stop() {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        pumpStop_ = true;
        if (pump_.joinable()) {
            pump_.join();
        }
        for (auto &p : participants_) {
            p->peer->Stop();
        }
        participants_.clear();
        portal_.Stop();
        xvfb_.reset();
        pulse_.Stop();
        if (focusLoopBuilt_) {
            // Run on the loop's own thread while the loop still turns. Once the loop is stopped,
            // OnFocusLoop could no longer get a function run.
            OnFocusLoop([this] { conference_.Stop(); });
            KelSocketTimerLoopStop(&focusLoop_);
        }
        // The router was built on the conference and the UDP transport, so it goes before the
        // transports below.
        router_.reset();
        if (focusBuilt_) {
            // A stack can be built but not started when StartRouter failed in between, hence the
            // two flags.
            if (focusStarted_) {
                KelScipSignalingStackStop(&focus_);
            }
            KelScipSignalingStackDestruct(&focus_);
        }
        // After the stack, whose listener uses the TCP transport, and before the loop, whose
        // socket engine both transports were built on.
        if (transportsBuilt_) {
            KelUdpTransportDestruct(&focusUdp_);
            KelTcpTransportDestruct(&focusTcp_);
        }
        if (focusLoopBuilt_) {
            KelSocketTimerLoopDestruct(&focusLoop_);
        }
        // Before its loop, since it was built on that loop's timer manager.
        manager_.reset();
        if (managerLoopBuilt_) {
            KelSocketTimerLoopDestruct(&managerLoop_);
        }
        // In the reverse order of their start.
        if (librariesStarted_) {
            AppEmcpClientUninitialize();
            KelScipPlugInUninitialize();
            KelClientUninitialize();
        }
        // Last, when the participants whose homes lie in the folder have ended. An empty root_
        // means no folder was made, so rm is not run at all.
        if (!root_.empty()) {
            keltest::RunToEnd({"/bin/rm", "-rf", root_}, "");
        }
    }

  private:
    // ---- the router ----
    bool StartRouter(std::string *why) {
        // Builds the loop, its transports, the signalling stack with a TCP listener, the
        // conference and the media router, then starts the stack and asks for its port. Each flag
        // is set right after its part is built, for Stop to read.
        KelAllocator *a = KelMallocAllocatorGet();
        if (KelSocketTimerLoopConstruct(&focusLoop_, "Demo focus", KelThreadGetPriorityMax(), a) == nullptr) {
            *why = "no focus loop";
            return false;
        }
        focusLoopBuilt_ = true;
        if (KelTcpTransportConstruct(&focusTcp_, KelSocketTimerLoopGetSocketEngine(&focusLoop_), a) == nullptr ||
            KelUdpTransportConstruct(&focusUdp_, KelSocketTimerLoopGetSocketEngine(&focusLoop_), a) == nullptr) {
            *why = "no router transports";
            return false;
        }
        transportsBuilt_ = true;
        if (KelScipSignalingStackConstruct(&focus_, KelSocketTimerLoopGetTimerManager(&focusLoop_), a) == nullptr) {
            *why = "no focus stack";
            return false;
        }
        focusBuilt_ = true;
        if (!AddFocusListener(&focus_, KelTcpTransportGetTransport(&focusTcp_), "TCP")) {
            *why = "the focus did not listen";
            return false;
        }
        conference_.AttachTo(KelScipSignalingStackGetSignalingStack(&focus_));
        // The rooms are added before the stack starts, so they are there when the first call comes
        // in.
        for (const char *room : {"room-demo", "room-pin", "room-locked"}) {
            conference_.AddConference(room);
        }
        conference_.FollowSourceUpdates(true);
        conference_.RelayData(true);
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelUdpTransportGetTransport(&focusUdp_));
        if (!KelScipSignalingStackStart(&focus_)) {
            *why = "the focus did not start";
            return false;
        }
        focusStarted_ = true;
        KelTransportAddress address;
        // Asked after the start; index 0 is the one listener added above. The port is needed for
        // each address RouterAddress makes.
        if (!KelScipSignalingStackGetListenerAddress(&focus_, 0, &address)) {
            *why = "the focus has no address";
            return false;
        }
        focusPort_ = KelTransportAddressGetAddress(&address)->port;
        KelTransportAddressDestruct(&address);
        return true;
    }
    std::string RouterAddress(const std::string &room) const {
        return "scip:" + room + "@127.0.0.1:" + std::to_string(focusPort_) + ";transport=TCP";
    }
    // Runs f on the focus loop's thread by way of a 1 ms timer and waits for it, so f can work on
    // the conference without racing the loop. Don't call it from that thread: it would wait for a
    // timer that its own wait holds up. If the timer can't be made or started, f does not run, so
    // a result that f sets needs a starting value that means "not done".
    void OnFocusLoop(const std::function<void()> &f) {
        struct Call {
            std::function<void()> f;
            std::mutex mutex;
            bool done = false;
        } call;
        call.f = f;
        KelTimer timer;
        if (KelTimerConstruct(
                &timer,
                [](KelTimer *, void *data) {
                    auto *c = static_cast<Call *>(data);
                    c->f();
                    // f has finished by now. Setting done under the mutex that the waiter reads it
                    // under also makes what f wrote visible to the waiter.
                    std::lock_guard<std::mutex> lock(c->mutex);
                    c->done = true;
                },
                &call, KelSocketTimerLoopGetTimerManager(&focusLoop_)) == nullptr) {
            return;
        }
        if (KelTimerStart(&timer, KelTimeMsecs(1))) {
            keltest::WaitFor([&call] {
                std::lock_guard<std::mutex> lock(call.mutex);
                return call.done;
            });
        }
        KelTimerDestruct(&timer);
    }

    // ---- the portal ----
    bool StartPortal(std::string *why) {
        // Finds a Python with the modules the script needs, hands it the manager's address and the
        // accounts, and waits for the line with its port.
        const std::string python = keltest::FindPython3With("http.server json xml.etree.ElementTree");
        const std::string script = std::string(TALVO_DEMO_SOURCE_DIR) + "/Kel/Testing/Peers/kel_demo_portal.py";
        if (python.empty() || access(script.c_str(), R_OK) != 0) {
            *why = "python3 or kel_demo_portal.py is missing";
            return false;
        }
        const std::vector<std::string> args = {script, "--manager", manager_->Address(), "--contacts",
                                               std::to_string(options_.contacts), "--port",
                                               std::to_string(options_.port)};
        // The passwords in its environment (its owner's to read), not on
        // its command line (everyone's).
        std::string accounts = options_.user + ":" + options_.password + ":Demo User";
        // Accounts for all 16 possible participants, not just those asked for at the start: the
        // environment is fixed once the process runs, and a later "add" needs an account that is
        // already known. Entries are separated by newlines and fields by ':', as in
        // "p3:pw-TEXT-3:Carol" for index 2.
        for (int i = 0; i < kMaxParticipants; ++i) {
            const Participant p = Describe(i);
            accounts += "\n" + p.account + ":" + p.password + ":" + p.name;
        }
        if (!portal_.Start(python, args, {"KEL_DEMO_PORTAL_ACCOUNTS=" + accounts}, false)) {
            *why = "the portal did not start";
            return false;
        }
        const std::string line = portal_.WaitLine("port ", 0);
        if (line.empty()) {
            *why = "the portal did not start (is the port taken?)";
            return false;
        }
        // Skips the five characters of "port ": "port 8080" gives 8080.
        portalPort_ = std::stoi(line.substr(5));
        return true;
    }

    // ---- the participants ----
    static constexpr int kMaxParticipants = 16;
    // Depends on the index and the options alone, so StartPortal and AddParticipant get the same
    // account and password without storing them. With 8 looks, index 9 takes the look at 9 % 8 =
    // 1, is named "Bob2" (9 / 8 + 1), signs in as p10 and sounds at 1100 + 20 = 1120 Hz.
    Participant Describe(int i) const {
        Participant p;
        p.index = i;
        const size_t looks = sizeof kLooks / sizeof kLooks[0];
        const Look &look = kLooks[static_cast<size_t>(i) % looks];
        p.name = i < static_cast<int>(looks) ? look.name : std::string(look.name) + std::to_string(i / looks + 1);
        p.account = "p" + std::to_string(i + 1);
        p.password = "pw-" + options_.password + "-" + std::to_string(i + 1);
        p.rgb = look.rgb;
        p.hz = look.hz + 20 * static_cast<int>(static_cast<size_t>(i) / looks);
        return p;
    }

    bool AddParticipant(std::string *why) {
        // Makes the folders and audio devices, starts the client, signs it in, joins it into the
        // demo room and finds its member URI. The participant enters the list when all of this has
        // worked; before that, a return destroys p and with it the client.
        const int i = nextParticipant_;
        if (i >= kMaxParticipants) {
            *why = "at most " + std::to_string(kMaxParticipants) + " participants";
            return false;
        }
        // Counted up before anything can fail and never counted down, so accounts, folders and
        // device names are not used twice. The limit of 16 therefore holds for the whole run, with
        // dropped and failed participants included.
        ++nextParticipant_;
        auto p = std::make_unique<Participant>(Describe(i));
        const std::string home = root_ + "/" + p->account;
        const std::string sink = "DemoSink" + std::to_string(i + 1), source = "DemoTone" + std::to_string(i + 1);
        // The home comes first, since mkdir makes one level at a time.
        for (const std::string &d : {home, home + "/config", home + "/state"}) {
            mkdir(d.c_str(), 0700);
        }
        const std::string generator = "DemoGen" + std::to_string(i + 1);
        // Two separate paths. The first null sink is the client's speaker. The second is fed by
        // the sine generator, and its monitor, remapped to a source of its own, is the microphone.
        // With a single sink the client's own output would come back through its microphone.
        if (!pulse_.Pactl({"load-module", "module-null-sink", "sink_name=" + sink,
                           "sink_properties=device.description=" + sink},
                          nullptr) ||
            !pulse_.Pactl({"load-module", "module-null-sink", "sink_name=" + generator,
                           "sink_properties=device.description=" + generator},
                          nullptr) ||
            !pulse_.Pactl({"load-module", "module-sine", "sink=" + generator, "frequency=" + std::to_string(p->hz)},
                          nullptr) ||
            !pulse_.Pactl({"load-module", "module-remap-source", "master=" + generator + ".monitor",
                           "source_name=" + source, "source_properties=device.description=" + source},
                          nullptr)) {
            *why = "the audio devices of " + p->name + " were not made";
            return false;
        }
        // Six hex digits and the NUL fit in 8; %06x keeps leading zeros.
        char colour[8];
        snprintf(colour, sizeof colour, "%06x", p->rgb);
        // Read from this process's environment. It may be null, and a null pointer must not reach
        // std::string, hence the test where it is used.
        const char *pulse = getenv("PULSE_SERVER");
        p->peer = std::make_unique<LinePeer>();
        // AnswerChats looks for this name in a chat's sender, as "-demo1@", to recognise the
        // participants. Change both together.
        const std::string instance = "demo" + std::to_string(i + 1);
        // Its own HOME and XDG folders keep the clients' settings and state apart. Commands are
        // sent after "ready", when the client is up.
        if (!p->peer->Start(TALVO_HEADLESS_CLIENT_PATH,
                            {instance, std::to_string(1 + 1000 * (i + 1)), "--camera", options_.camera, p->name, colour},
                            {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                             "XDG_STATE_HOME=" + home + "/state", "DISPLAY=" + xvfb_->Display(),
                             std::string("PULSE_SERVER=") + (pulse != nullptr ? pulse : ""),
                             "TALVO_HEADLESS_LOG_FILTER=error"},
                            true) ||
            p->peer->WaitLine("ready", 0).empty()) {
            *why = p->name + " did not start";
            return false;
        }
        p->peer->Ask("select microphone " + source, "selected");
        p->peer->Ask("select speaker " + sink, "selected");
        // The prefix "endpoint " has 9 characters, so an answer no longer than that names no
        // endpoint, and neither does the empty string of a failed Ask.
        const std::string endpoint = p->peer->Ask("endpoint", "endpoint ");
        if (endpoint.size() <= 9) {
            *why = p->name + " has no endpoint";
            return false;
        }
        p->endpoint = endpoint.substr(9);
        {
            // Entered before the login. The pump looks up each endpoint that signs in, and one it
            // doesn't find here is taken for the demo user's.
            std::lock_guard<std::mutex> lock(mutex_);
            participantEndpoints_[p->endpoint] = p->account;
        }
        // The cursor is taken before the login is sent, so a quick sign-in is not missed. It also
        // bounds the lines quoted in why.
        const size_t from = p->peer->Count();
        p->peer->Send("login " + PortalAddress() + " " + p->account + " " + p->password);
        if (p->peer->WaitLine(std::to_string(TALVO_CLIENT_OUT_EVENT_SIGNED_IN), from).empty()) {
            *why = p->name + " did not sign in; it said:";
            for (const std::string &l : p->peer->Lines(from)) {
                *why += "\n  " + l;
            }
            return false;
        }
        // Taken before the join, so that the URI that is new afterwards can be told as this
        // participant's.
        const std::vector<std::string> before = conference_.Roster();
        const size_t joined = p->peer->Count();
        if (!JoinConf(p->endpoint, "room-demo") ||
            p->peer->WaitLine(std::to_string(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), joined).empty()) {
            *why = p->name + " did not join the demo room; it said:";
            for (const std::string &l : p->peer->Lines(joined)) {
                *why += "\n  " + l;
            }
            return false;
        }
        // The client may report the conference active before the roster shows it, so the roster is
        // waited for too.
        keltest::WaitFor([&] { return conference_.Roster().size() > before.size(); });
        for (const std::string &uri : conference_.Roster()) {
            if (std::find(before.begin(), before.end(), uri) == before.end()) {
                p->member = uri;
            }
        }
        // What the client has printed so far is not searched for chats.
        p->seen = p->peer->Count();
        Note(p->name + " sits in the demo room (" + colour + ", " + std::to_string(p->hz) + " Hz)");
        // Locked just for the hand-over, as the steps above can take long and the pump needs the
        // mutex in each round.
        std::lock_guard<std::mutex> lock(mutex_);
        participants_.push_back(std::move(p));
        return true;
    }

    std::string DropParticipant(const std::string &name) {
        std::unique_ptr<Participant> p;
        {
            // Under the lock the participant is found and taken out of both lists. The slow part,
            // leaving and ending the process, comes after the lock is released. An empty name
            // picks the last one, and names match in any case, so "drop bob" finds Bob.
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = participants_.end();
            if (name.empty() && !participants_.empty()) {
                it = participants_.end() - 1;
            } else {
                it = std::find_if(participants_.begin(), participants_.end(),
                                  [&](const auto &q) { return strcasecmp(q->name.c_str(), name.c_str()) == 0; });
            }
            if (it == participants_.end()) {
                return "error no such participant";
            }
            // Ownership moves to p before the erase, so p and its endpoint stay usable below while
            // the pump no longer sees them.
            p = std::move(*it);
            participants_.erase(it);
            participantEndpoints_.erase(p->endpoint);
        }
        // First the client is told to leave, then the router removes the member, then the process
        // ends. SendTo gives 0 when nothing was sent, and there is then no answer to wait for.
        const KelUint leave = manager_->SendTo(p->endpoint, [](KelString *o, KelUint n, const KelString *id) {
            return KelCsEmcpLeaveConfCommandConstruct(o, n, id);
        });
        if (leave != 0) {
            manager_->WaitAnswer(leave);
        }
        OnFocusLoop([&] { conference_.Boot(p->member); });
        p->peer->Stop();
        return "dropped " + p->name;
    }

    // ---- the manager's commands ----
    bool JoinConf(const std::string &endpoint, const std::string &room) {
        // Sends the command that sends an endpoint into a room at the router. True means that it
        // was sent, not that the endpoint has joined: AddParticipant waits for the client's own
        // event.
        const std::string title = room == "room-demo" ? "Demo room" : room == "room-pin" ? "PIN room"
                                  : room == "room-locked"                        ? "Locked room"
                                                                                 : room;
        // Named objects rather than temporaries, as the command is built from their strings inside
        // SendTo.
        Text conf("conf-" + room), name(title), router("r-1"), address(RouterAddress(room));
        return manager_->SendTo(endpoint, [&](KelString *o, KelUint n, const KelString *id) {
                   return KelCsEmcpJoinConfCommandConstruct(o, n, id, &conf.s, &name.s, false, &router.s,
                                                            &address.s, nullptr, nullptr);
               }) != 0;
    }
    // Wraps the text in a data buffer for an application message. The buffer is destructed after
    // SendTo returns, as the command is built from it there. True means that the message was sent.
    bool AppMsg(const std::string &endpoint, const std::string &text) {
        KelDataBuffer buffer;
        KelDataBufferConstruct(&buffer, text.size() + 1, KelMallocAllocatorGet());
        memcpy(KelDataBufferGetData(&buffer), text.data(), text.size());
        KelDataBufferSetLength(&buffer, text.size());
        const KelUint sent = manager_->SendTo(endpoint, [&](KelString *o, KelUint n, const KelString *s) {
            return KelCsEmcpAppMsgCommandConstruct(o, n, s, &buffer);
        });
        KelDataBufferDestruct(&buffer);
        return sent != 0;
    }
    // Starts the endpoint's updates and binds the user signed in there.
    // An endpoint that has not yet taken the Join's answer refuses the
    // updates ("unknown"): they are asked again.
    void Bind(const std::string &endpoint, const std::string &user) {
        // Asks up to 50 times with 100 ms between, so about 5 seconds of pauses plus the waits for
        // answers. It gives up at once when the command can't be sent or gets no answer, and at
        // the next round when the demo is stopping.
        bool started = false;
        for (int round = 0; round < 50 && !started && !pumpStop_; ++round) {
            const KelUint updates = manager_->SendTo(endpoint, [](KelString *o, KelUint n, const KelString *id) {
                return KelCsEmcpStartUpdatesCommandConstruct(o, n, id);
            });
            if (updates == 0 || !manager_->WaitAnswer(updates)) {
                break;
            }
            // The manager keeps the responses of all endpoints, so the one to this request is
            // picked by its message id. Any result other than "unknown" counts as started.
            for (const auto &r : manager_->Of(kelCsEmcpTypeResponse)) {
                if (r.messageId == updates) {
                    started = r.text.find("<ResultCode>unknown</ResultCode>") == std::string::npos;
                }
            }
            if (!started) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!started) {
            Note("the updates of " + endpoint + " did not start");
            return;
        }
        // Binds run on threads of their own and can overlap. The atomic count gives each its own
        // request id and challenge, such as 7 and "demo-7".
        const int id = ++binds_;
        AppMsg(endpoint, std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace +
                             "\"><Request><RequestID>" + std::to_string(id) + "</RequestID><BindUser><Username>" +
                             user + "</Username><Challenge>demo-" + std::to_string(id) +
                             "</Challenge></BindUser></Request></KCAP20:Root>");
    }

    // A copy, so that callers can send to the endpoints without holding the mutex the pump needs
    // to record new ones.
    std::vector<std::string> UserEndpoints() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<std::string>(userEndpoints_.begin(), userEndpoints_.end());
    }

    // Checks the room, its lock and the user before it sends. The answer names the endpoints the
    // command went to, as in "joining room-pin" followed by each of them.
    std::string JoinUser(const std::string &room) {
        if (room != "room-demo" && room != "room-pin" && room != "room-locked") {
            return "error no such room: " + room;
        }
        // The portal keeps the rooms' locks, so it is asked each time; no copy is kept here that
        // could go stale.
        const std::string state = portal_.Ask("room " + room, "room ");
        if (state.find("locked=1") != std::string::npos) {
            return "error " + room + " is locked";
        }
        const std::vector<std::string> endpoints = UserEndpoints();
        if (endpoints.empty()) {
            return "error nobody signed in as " + options_.user;
        }
        std::string joined;
        for (const std::string &e : endpoints) {
            if (JoinConf(e, room)) {
                joined += " " + e;
            }
        }
        return joined.empty() ? "error the join was not sent" : "joining " + room + joined;
    }

    std::string LeaveUser() {
        // Asks each of the user's endpoints to leave, then removes at the router whoever remains
        // and is not a participant. The number in the answer counts those removals: a member that
        // had already gone is not in it.
        const std::vector<std::string> endpoints = UserEndpoints();
        if (endpoints.empty()) {
            return "error nobody signed in as " + options_.user;
        }
        for (const std::string &e : endpoints) {
            const KelUint leave = manager_->SendTo(e, [](KelString *o, KelUint n, const KelString *id) {
                return KelCsEmcpLeaveConfCommandConstruct(o, n, id);
            });
            if (leave != 0) {
                manager_->WaitAnswer(leave);
            }
        }
        // Every member that is not a demo participant is the user's.
        std::set<std::string> kept;
        {
            // The members are copied so that the lock is free again before OnFocusLoop waits on
            // another thread.
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto &p : participants_) {
                kept.insert(p->member);
            }
        }
        size_t booted = 0;
        for (const std::string &uri : conference_.Roster()) {
            if (kept.count(uri) == 0) {
                // Stays false if the function is not run, so such a member is not counted.
                bool done = false;
                OnFocusLoop([&] { done = conference_.Boot(uri); });
                booted += done ? 1 : 0;
            }
        }
        return "left " + std::to_string(booted);
    }

    // Called from the "call" command and, with --incoming, from the pump's thread. It works on a
    // copy of the endpoints and rings each of them.
    std::string CallUser() {
        const std::vector<std::string> endpoints = UserEndpoints();
        if (endpoints.empty()) {
            return "error nobody signed in as " + options_.user;
        }
        Text from("Call:Contact 1");
        for (const std::string &e : endpoints) {
            manager_->SendTo(e, [&](KelString *o, KelUint n, const KelString *id) {
                return KelCsEmcpStartRingCommandConstruct(o, n, id, &from.s, 30, nullptr);
            });
        }
        return "calling " + options_.user + " from Contact 1";
    }

    std::string Status() {
        // With one endpoint and two participants in the room with it, the line reads "status user
        // 1 room 3 participants Alice Bob".
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text = "status user " + std::to_string(userEndpoints_.size()) + " room " +
                           std::to_string(conference_.Roster().size()) + " participants";
        for (const auto &p : participants_) {
            text += " " + p->name;
        }
        return text;
    }

    // ---- what happens on its own ----
    // Binds new sign-ins, joins whom the portal admitted, answers chats,
    // answers the router's sessions.
    void Pump() {
        // Cursors into the manager's records and the portal's lines, both of which keep growing.
        // Each round starts where the last one ended, so nothing is handled twice.
        size_t records = 0, portalLines = 0;
        std::map<std::string, std::string> linked;  // endpoint -> user, from the portal
        std::chrono::steady_clock::time_point ringAt{};
        while (!pumpStop_) {
            // Called in each round of about 20 ms. This is why the rest of the loop must not block
            // for long.
            conference_.AnswerSessions();
            // Read before the manager's records, so a "link" line that has arrived is already in
            // linked when the same endpoint's Join is handled below. The portal says "link USER
            // ENDPOINT" and "join ENDPOINT ROOM", with "-" for a join that has no endpoint.
            for (const std::string &line : portal_.Lines(portalLines)) {
                ++portalLines;
                const std::vector<std::string> w = Words(line);
                if (w.size() == 3 && w[0] == "link") {
                    linked[w[2]] = w[1];
                } else if (w.size() == 3 && w[0] == "join" && w[1] != "-") {
                    JoinConf(w[1], w[2]);
                } else if (w.size() == 3 && w[0] == "call") {
                    Note(w[1] + " calls " + w[2] + " (the demo contacts do not answer)");
                }
            }
            const std::vector<keltest::FakeManager::Record> received = manager_->Received(records);
            records += received.size();
            for (const auto &r : received) {
                // A Join notification: an endpoint signed in at the portal.
                if (r.type != kelCsEmcpTypeNotification || r.kind != 1) {
                    continue;
                }
                // Stays empty when the endpoint is not a participant's, which the test below
                // relies on.
                std::string user;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    auto it = participantEndpoints_.find(r.sender);
                    if (it != participantEndpoints_.end()) {
                        user = it->second;
                    } else {
                        // A set, so an endpoint that signs in again is still one endpoint.
                        userEndpoints_.insert(r.sender);
                    }
                }
                if (user.empty()) {
                    // The portal's link names who signed in at the endpoint; without one the demo
                    // user is assumed.
                    user = linked.count(r.sender) != 0 ? linked[r.sender] : options_.user;
                    Note(user + " signed in at " + r.sender);
                    // The clock's zero value means "not set", so the first sign-in alone starts
                    // the 30 seconds.
                    if (options_.incoming && ringAt == std::chrono::steady_clock::time_point{}) {
                        ringAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    }
                }
                // A copy, because the record r ends with this round and the thread may outlive it.
                const std::string endpoint = r.sender;
                // Bind can wait for seconds. Done here, it would hold up the router's sessions and
                // the chats.
                std::thread([this, endpoint, user] { Bind(endpoint, user); }).detach();
            }
            if (ringAt != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() >= ringAt) {
                // Neither zero nor ever reached, so the call is made once and later sign-ins don't
                // set the time again.
                ringAt = std::chrono::steady_clock::time_point::max();
                Note(CallUser());
            }
            AnswerChats();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A chat that reached a participant from someone who is not one is
    // answered: a group chat by the first participant, a private chat by
    // the participant it was sent to.
    void AnswerChats() {
        // Held for the whole pass, so a participant can't be dropped while its lines are read.
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t k = 0; k < participants_.size(); ++k) {
            Participant &p = *participants_[k];
            for (const std::string &line : p.peer->Lines(p.seen)) {
                // Counted for each line, also those skipped below, so no line is looked at twice.
                ++p.seen;
                // The blank belongs to the test: without it, a code of 12 would also match a line
                // that starts with 120.
                const bool group = line.rfind(std::to_string(TALVO_CLIENT_OUT_EVENT_GROUP_CHAT) + " ", 0) == 0;
                const bool direct = line.rfind(std::to_string(TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT) + " ", 0) == 0;
                if (!group && !direct) {
                    continue;
                }
                const std::vector<std::string> w = Words(line);
                // The message follows the first "] ", two characters long, and the sender is the
                // second word. A line without these parts is passed over.
                const size_t close = line.find("] ");
                if (w.size() < 2 || close == std::string::npos) {
                    continue;
                }
                const std::string from = w[1], text = line.substr(close + 2);
                bool fromParticipant = false;
                // Leaves out chats the participants sent themselves, by member URI or by instance
                // name. Without this a reply would be answered in turn, without end. The '@' after
                // the number keeps "-demo1@" from matching demo10.
                for (const auto &q : participants_) {
                    fromParticipant = fromParticipant || q->member == from ||
                                      from.find("-demo" + std::to_string(q->index + 1) + "@") != std::string::npos;
                }
                // A group chat reaches all the participants, so the first alone answers it;
                // otherwise the sender would get one reply from each.
                if (fromParticipant || (group && k != 0)) {
                    continue;
                }
                const std::string reply = p.name + " heard: " + text;
                p.peer->Send(group ? "chat " + reply : "chat to " + from + " " + reply);
            }
        }
    }

    Options options_;
    std::string root_;
    bool librariesStarted_ = false, stopped_ = false;
    KelSocketTimerLoop managerLoop_{};
    bool managerLoopBuilt_ = false;
    std::unique_ptr<keltest::FakeManager> manager_;
    KelSocketTimerLoop focusLoop_{};
    KelTcpTransport focusTcp_{};
    KelUdpTransport focusUdp_{};
    KelScipSignalingStack focus_{};
    // How far StartRouter got, one flag for each stage. Stop takes down just the stages whose flag
    // is set.
    bool focusLoopBuilt_ = false, transportsBuilt_ = false, focusBuilt_ = false, focusStarted_ = false;
    int focusPort_ = 0;
    // Declared before router_, which keeps working on it and so must be destroyed first.
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
    LinePeer portal_;
    int portalPort_ = 0;
    keltest::PulseServer pulse_;
    std::unique_ptr<keltest::Xvfb> xvfb_;
    std::thread pump_;
    // Ends the pump at its next round and also stops a Bind from asking again.
    std::atomic<bool> pumpStop_{false};
    std::atomic<int> binds_{0};
    int nextParticipant_ = 0;
    // Guards participants_, participantEndpoints_ and userEndpoints_. Don't hold it across a call
    // that waits for a client or a loop, as the pump needs it in each round.
    std::mutex mutex_;
    std::vector<std::unique_ptr<Participant>> participants_;
    std::map<std::string, std::string> participantEndpoints_;  // endpoint -> account
    std::set<std::string> userEndpoints_;
};

bool ParseCount(const char *text, int low, int high, int *out) {
    // The whole text must be a number: "" fails as end has not moved, and "4x" as end stops at the
    // x. A value too large for long comes back as the largest long and fails the test against
    // high. *out is left alone on failure.
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // Reads the options, prepares the signals, starts the demo and answers commands until it is
    // told to stop. Exit status 2 is for bad options, 1 for a start or a seating that failed.
    DemoConference::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--user" && more) {
            options.user = argv[++i];
        } else if (a == "--password" && more) {
            options.password = argv[++i];
        } else if (a == "--contacts" && more && ParseCount(argv[i + 1], 0, 100000, &options.contacts)) {
            // ParseCount has read argv[i + 1] without moving i. When it refuses the value, no
            // later branch matches and the usage is printed.
            ++i;
        } else if (a == "--participants" && more && ParseCount(argv[i + 1], 0, 16, &options.participants)) {
            ++i;
        } else if (a == "--port" && more && ParseCount(argv[i + 1], 0, 65535, &options.port)) {
            ++i;
        } else if (a == "--camera" && more) {
            unsigned w = 0, h = 0;
            // The width must be even and from 16 to 1920, the height from 16 to 1080.
            if (sscanf(argv[i + 1], "%ux%u", &w, &h) != 2 || w < 16 || h < 16 || w > 1920 || h > 1080 || w % 2 != 0) {
                fprintf(stderr, "--camera takes WIDTHxHEIGHT\n");
                return 2;
            }
            options.camera = argv[++i];
        } else if (a == "--incoming") {
            options.incoming = true;
        } else {
            fprintf(stderr,
                    "usage: %s [--user NAME] [--password TEXT] [--contacts N] [--participants 0..16] "
                    "[--camera WIDTHxHEIGHT] [--incoming] [--port N]\n",
                    argv[0]);
            return 2;
        }
    }
    // ':' separates the fields of the account list, and blanks and line ends separate words and
    // commands on the peers' lines, so neither may occur in a name or password. The cast to
    // unsigned lets UTF-8 letters through, which would be negative in a signed char. An empty
    // password passes, as one is made next.
    const bool plain = [&] {
        for (const char c : options.user + options.password) {
            if (c == ':' || c == ' ' || static_cast<unsigned char>(c) < 0x21) {
                return false;
            }
        }
        return !options.user.empty();
    }();
    if (!plain) {
        fprintf(stderr, "the user and the password take no blanks or ':'\n");
        return 2;
    }
    if (options.password.empty() && (options.password = MakePassword()).empty()) {
        fprintf(stderr, "no password could be made\n");
        return 1;
    }
    int wake[2];
    // Close-on-exec, so the processes started later don't inherit the pipe.
    if (pipe2(wake, O_CLOEXEC) != 0) {
        return 1;
    }
    // Set before the handler is installed, so the first signal already finds the pipe.
    wakeWrite = wake[1];
    // Whoever started it may have left signals blocked or children's ends
    // ignored (both inherited): the waits for its own children need them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGCHLD, SIG_DFL);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a participant or portal that has ended then fails with an error instead of
    // killing this program, which would leave the other processes running.
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        // In a block of its own, so that the demo is destroyed before "stopped" is printed, also
        // when Stop was not reached.
        DemoConference demo(options);
        std::string why;
        if (!demo.Start(&why)) {
            fprintf(stderr, "the demo conference did not start: %s\n", why.c_str());
            return 1;
        }
        // Printed before the seating, which takes a while: a user can sign in at the portal
        // already.
        Say("portal " + demo.PortalAddress());
        Say("user " + options.user);
        Say("password " + options.password);
        // A signal that came during Start skips the seating and goes straight to Stop, with status
        // 0.
        if (!stopping && !demo.SeatParticipants(&why)) {
            fprintf(stderr, "the demo participants did not join: %s\n", why.c_str());
            status = 1;
        } else if (!stopping) {
            Say("ready");
            std::string pending;
            while (!stopping) {
                pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
                // A signal interrupts poll(), and the contents of fds then mean nothing. The loop
                // starts over and tests stopping.
                if (poll(fds, 2, -1) < 0) {
                    continue;
                }
                if ((fds[1].revents & POLLIN) != 0) {
                    break;
                }
                char buffer[4096];
                // 0 is the end of the input, and both that and an error end the demo.
                const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                // A read may bring part of a line or several lines. After "sta" nothing is
                // complete yet; "tus\nadd\n" then gives "status" and "add" in turn. A last line
                // without a newline is not run.
                pending.append(buffer, static_cast<size_t>(n));
                for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (line == "quit") {
                        // The break leaves the inner loop alone; the flag ends the outer one.
                        // Commands that follow "quit" in the same read are dropped.
                        stopping = true;
                        break;
                    }
                    Say(demo.Command(line));
                }
            }
        }
        demo.Stop();
    }
    Note("stopped");
    return status;
}
