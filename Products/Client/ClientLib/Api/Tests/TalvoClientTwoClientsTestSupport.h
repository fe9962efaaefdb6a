// The fixture of the tests with two clients end to end, each a headless
// client process of its own (the library keeps process-wide state) with its
// own home, devices and video windows: both sign in at the fake portal, are
// bound by the fake manager and join the loopback router's conference at
// the manager's command. The manager and the router live in the test
// process; the portal, the audio server, the X server and the clients are
// processes stopped by pid.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTTWOCLIENTSTESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTTWOCLIENTSTESTSUPPORT_H

#include <dirent.h>
#include <poll.h>

#include <cctype>
#include <cmath>
#include <set>
#include <sstream>
#include <thread>

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/Testing/KelTestGoertzel.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Kel/Testing/Peers/KelTestTalvoProxyServer.h"
#include "Kel/Testing/KelTestRunOnTimers.h"
#include "Kel/Testing/Peers/KelTestStunnel.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientFocusListener.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientManagerTestSupport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

namespace {

// One headless client: its lines are collected by a reader thread.
class HeadlessClient {
  public:
    HeadlessClient() = default;
    HeadlessClient(const HeadlessClient &) = delete;
    HeadlessClient &operator=(const HeadlessClient &) = delete;
    ~HeadlessClient() {
        peer_.Kill();
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    bool Start(const std::string &name, unsigned firstSourceId, const std::vector<std::string> &environment) {
        name_ = name;
        keltest::PeerOptions options = keltest::PeerOptions::Piped();
        options.environment = environment;
        if (!peer_.Start(TALVO_HEADLESS_CLIENT_PATH, {name, std::to_string(firstSourceId)}, options)) {
            return false;
        }
        reader_ = std::thread([this] {
            std::string line;
            while (peer_.ReadLine(&line, std::chrono::minutes(30))) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
        });
        return true;
    }
    bool Send(const std::string &line) { return peer_.Write(line + "\n"); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Waits for a line, after index from, that starts with prefix; the line.
    std::string WaitLine(const std::string &prefix, size_t from = 0) {
        std::string found;
        keltest::WaitFor([&] {
            const std::vector<std::string> lines = Lines();
            for (size_t i = from; i < lines.size(); ++i) {
                if (lines[i].rfind(prefix, 0) == 0) {
                    found = lines[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Sends a command and waits for its answer, which starts with answer.
    std::string Ask(const std::string &command, const std::string &answer) {
        const size_t from = Lines().size();
        return Send(command) ? WaitLine(answer, from) : std::string();
    }
    // The out-event codes in order (lines that start with a number), from line from on.
    std::vector<uint32_t> Codes(size_t from = 0) {
        std::vector<uint32_t> codes;
        const std::vector<std::string> lines = Lines();
        for (size_t i = from; i < lines.size(); ++i) {
            if (!lines[i].empty() && isdigit(static_cast<unsigned char>(lines[i][0]))) {
                codes.push_back(static_cast<uint32_t>(std::stoul(lines[i])));
            }
        }
        return codes;
    }
    size_t Count(uint32_t code, size_t from = 0) {
        const std::vector<uint32_t> codes = Codes(from);
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }
    // The 32-bit values of one out-event, in order, from line from on.
    std::vector<uint32_t> Values(uint32_t code, size_t from = 0) {
        std::vector<uint32_t> values;
        const std::string prefix = std::to_string(code) + " ";
        const std::vector<std::string> lines = Lines();
        for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i].rfind(prefix, 0) == 0 && lines[i].find('+') == std::string::npos) {
                values.push_back(static_cast<uint32_t>(std::stoul(lines[i].substr(prefix.size()))));
            }
        }
        return values;
    }
    // The end of the input: the client stops its library and exits; its
    // status (0 when it stopped cleanly and nothing leaked).
    int Finish() {
        peer_.CloseStdin();
        const int status = peer_.ExitStatus(std::chrono::minutes(5));
        if (reader_.joinable()) {
            reader_.join();
        }
        return status;
    }
    const std::string &Name() const { return name_; }

  private:
    std::string name_;
    keltest::Peer peer_;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The last lines, for a failure's message.
std::string Joined(const std::vector<std::string> &lines) {
    std::string out;
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
        out += lines[i] + "\n";
    }
    return out;
}

class TwoClientsBase : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    static constexpr int kRate = 16000;
    struct Side {
        const char *name;
        const char *sink;
        const char *source;
        int hz;
    };
    static constexpr Side kSides[2] = {{"alice", "SinkA", "ToneA", 500}, {"bob", "SinkB", "ToneB", 1100}};

    void SetUp() override {
        if (xvfb_.Display().empty()) {
            GTEST_SKIP() << "Xvfb is not available";
        }
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-two-clients", {"SSL_CERT_FILE"}));
        homeEntered_ = true;
        ASSERT_TRUE(KelClientInitialize());
        ASSERT_TRUE(KelScipPlugInInitialize());
        ASSERT_TRUE(AppEmcpClientInitialize());
        librariesInitialized_ = true;
        KelAllocator *a = KelMallocAllocatorGet();
        // F3.
        ASSERT_NE(KelSocketTimerLoopConstruct(&managerLoop_, "F3 loop", KelThreadGetPriorityMax(), a), nullptr);
        managerLoopBuilt_ = true;
        manager_ = std::make_unique<keltest::FakeManager>(KelSocketTimerLoopGetTimerManager(&managerLoop_), "km");
        ASSERT_TRUE(manager_->Ok());
        ASSERT_TRUE(manager_->Listen());
        // F4, naming F3 at the log-in.
        std::string why;
        ASSERT_TRUE(certificates_.Make(&why)) << why;
        portal_ = std::make_unique<keltest::FakePortal>();
        if (!portal_->Start(&why, &certificates_)) {
            GTEST_SKIP() << why;
        }
        // A portal of the 2.1 line: a join's proxy server is the user's (a
        // later portal makes each router its own proxy server at port 443).
        ASSERT_TRUE(portal_->SetScenario(
            ManagerScenario("km@127.0.0.1:" + std::to_string(manager_->Port()), {}, "2.1.5")));
        // R: the focus on a stack of its own loop, the router answering its sessions.
        ASSERT_NE(KelSocketTimerLoopConstruct(&focusLoop_, "Focus loop", KelThreadGetPriorityMax(), a), nullptr);
        focusLoopBuilt_ = true;
        ASSERT_NE(KelTcpTransportConstruct(&focusTcp_, KelSocketTimerLoopGetSocketEngine(&focusLoop_), a), nullptr);
        ASSERT_NE(KelUdpTransportConstruct(&focusUdp_, KelSocketTimerLoopGetSocketEngine(&focusLoop_), a), nullptr);
        transportsBuilt_ = true;
        ASSERT_NE(KelScipSignalingStackConstruct(&focus_, KelSocketTimerLoopGetTimerManager(&focusLoop_), a), nullptr);
        focusBuilt_ = true;
        ASSERT_TRUE(AddFocusListener(&focus_, KelTcpTransportGetTransport(&focusTcp_), "TCP"));
        ASSERT_NO_FATAL_FAILURE(AddTlsListener());
        // The router's SRTP, for the secured calls.
        ASSERT_TRUE(SrtpPlugInInitialize());
        srtpStarted_ = true;
        ASSERT_NE(SrtpFactoryConstruct(&srtpFactory_, a), nullptr);
        srtpFactoryBuilt_ = true;
        conference_.AttachTo(KelScipSignalingStackGetSignalingStack(&focus_));
        conference_.AddConference("conf1");
        // The camera is shared once the call runs: its re-initiate is answered.
        conference_.FollowSourceUpdates(true);
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelUdpTransportGetTransport(&focusUdp_));
        ASSERT_TRUE(KelScipSignalingStackStart(&focus_));
        focusStarted_ = true;
    }

    void TearDown() override {
        clients_[0].reset();
        clients_[1].reset();
        if (focusLoopBuilt_) {
            OnFocusLoop([this] { conference_.Stop(); });
            KelSocketTimerLoopStop(&focusLoop_);
        }
        router_.reset();
        if (focusBuilt_) {
            if (focusStarted_) {
                KelScipSignalingStackStop(&focus_);
            }
            KelScipSignalingStackDestruct(&focus_);
        }
        if (srtpFactoryBuilt_) {
            SrtpFactoryDestruct(&srtpFactory_);
        }
        if (srtpStarted_) {
            SrtpPlugInUninitialize();
        }
        if (focusTlsBuilt_) {
            KelCsTlsTransportDestruct(&focusTls_);
            KelCsTlsUninitialize();
        }
        if (transportsBuilt_) {
            KelUdpTransportDestruct(&focusUdp_);
            KelTcpTransportDestruct(&focusTcp_);
        }
        if (focusLoopBuilt_) {
            KelSocketTimerLoopDestruct(&focusLoop_);
        }
        portal_.reset();
        manager_.reset();
        if (managerLoopBuilt_) {
            KelSocketTimerLoopDestruct(&managerLoop_);
        }
        if (librariesInitialized_) {
            AppEmcpClientUninitialize();
            KelScipPlugInUninitialize();
            KelClientUninitialize();
        }
        if (homeEntered_) {
            LeavePrivateHome();
        }
    }

    // The router's TLS listener (after the TCP one): its certificate names
    // 127.0.0.1 and comes from the run's CA, which the clients trust.
    void AddTlsListener() {
        KelAllocator *a = KelMallocAllocatorGet();
        ASSERT_TRUE(KelCsTlsInitialize());
        ASSERT_NE(KelCsTlsTransportConstruct(&focusTls_, "TLS", KelTcpTransportGetTransport(&focusTcp_),
                                             KelSocketTimerLoopGetTimerManager(&focusLoop_), a),
                  nullptr);
        focusTlsBuilt_ = true;
        EXPECT_TRUE(AddFocusListener(&focus_, KelCsTlsTransportGetTransport(&focusTls_), "TLS",
                                     certificates_.Cert("localhost"), certificates_.Key()));
    }
    // A router with SRTP on every leg (a secured call's) or a plain one in
    // place of the current one, between calls.
    void UseRouter(bool srtp) {
        OnFocusLoop([this, srtp] {
            router_.reset();
            router_ = std::make_unique<keltest::TestMediaRouter>(
                &conference_, KelUdpTransportGetTransport(&focusUdp_),
                srtp ? SrtpFactoryGetBase(&srtpFactory_) : nullptr);
        });
    }

    // Starts client i in its own folders below the test's home, under the
    // endpoint name given (its side's name when none is).
    bool StartClient(int i, const char *name = nullptr) {
        const std::string home = root_ + "/" + kSides[i].name;
        for (const std::string &d : {home, home + "/config", home + "/state"}) {
            if (mkdir(d.c_str(), 0700) != 0) {
                return false;
            }
        }
        const char *pulse = getenv("PULSE_SERVER");
        clients_[i] = std::make_unique<HeadlessClient>();
        // The router relays stream ids unchanged: the clients' ids differ.
        return clients_[i]->Start(
            name != nullptr ? name : kSides[i].name, FirstSourceId(i),
            {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_STATE_HOME=" + home + "/state",
             "DISPLAY=" + xvfb_.Display(), std::string("PULSE_SERVER=") + (pulse != nullptr ? pulse : ""),
             "SSL_CERT_FILE=" + certificates_.Ca()});
    }

    // Starts both clients with their devices chosen; both sign in at the
    // portal, which names the manager, and the manager starts their updates
    // and binds the user (endpoints_ holds their endpoint ids). names, when
    // given, are the clients' endpoint names.
    void SignInBoth(const char *const *names = nullptr) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(kSides[i].name);
            ASSERT_TRUE(StartClient(i, names != nullptr ? names[i] : nullptr));
            HeadlessClient *c = clients_[i].get();
            ASSERT_EQ(c->WaitLine("ready"), "ready");
            for (const auto &[kind, name] : {std::pair<std::string, std::string>{"microphone", kSides[i].source},
                                             std::pair<std::string, std::string>{"speaker", kSides[i].sink}}) {
                EXPECT_EQ(c->Ask("select " + kind + " " + name, "selected"), "selected " + kind + " " + name + " 1");
            }
            endpoints_[i] = c->Ask("endpoint", "endpoint ").substr(9);
            ASSERT_FALSE(endpoints_[i].empty());
        }
        ASSERT_NE(endpoints_[0], endpoints_[1]);

        // Both sign in at the portal, which names the manager: each joins it.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(clients_[i]->Send("login 127.0.0.1:" + std::to_string(portal_->Port()) + " ann " + kPassword));
        }
        ASSERT_TRUE(keltest::WaitFor([&] {
            std::set<std::string> joined;
            for (const auto &r : manager_->Of(kelCsEmcpTypeNotification, 1)) {
                joined.insert(r.sender);
            }
            return joined.count(endpoints_[0]) == 1 && joined.count(endpoints_[1]) == 1;
        })) << "both joined the manager";
        // The manager starts their updates and binds the user: both signed in.
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(kSides[i].name);
            HeadlessClient *c = clients_[i].get();
            ASSERT_NE(c->Ask("participant", "participant"), "participant");
            ASSERT_NE(Command(endpoints_[i],
                              [](KelString *o, KelUint n, const KelString *id) {
                                  return KelCsEmcpStartUpdatesCommandConstruct(o, n, id);
                              }),
                      0u);
            ASSERT_TRUE(keltest::WaitFor([c] {
                const auto v = c->Values(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING);
                return !v.empty() && v.back() == 1;
            }));
            ASSERT_TRUE(Bind(endpoints_[i], 31 + i));
            ASSERT_TRUE(keltest::WaitFor([c] { return c->Count(TALVO_CLIENT_OUT_EVENT_SIGNED_IN) == 1; }));
        }
    }

    // The manager joins both to the router's conference at router; the
    // router answers both sessions and both calls become active (their
    // out-events counted from marks on).
    void JoinBoth(const std::string &router, const size_t marks[2]) {
        const size_t sessions = conference_.SessionCount();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(JoinConf(endpoints_[i], router));
        }
        // A join that ends before it reaches the router ends the wait, with
        // what each client said and logged.
        const bool reached = keltest::WaitFor([&] {
            return conference_.SessionCount() == sessions + 2 ||
                   clients_[0]->Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, marks[0]) > 0 ||
                   clients_[1]->Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, marks[1]) > 0;
        });
        ASSERT_TRUE(reached && conference_.SessionCount() == sessions + 2)
            << "sessions " << conference_.SessionCount() - sessions << " of 2\n"
            << kSides[0].name << ":\n"
            << Joined(clients_[0]->Lines()) << LogTail(0) << kSides[1].name << ":\n"
            << Joined(clients_[1]->Lines()) << LogTail(1);
        OnFocusLoop([this] { conference_.AnswerSessions(); });
        for (int i = 0; i < 2; ++i) {
            HeadlessClient *cl = clients_[i].get();
            const size_t from = marks[i];
            ASSERT_TRUE(keltest::WaitFor([cl, from] {
                return cl->Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, from) == 1 ||
                       cl->Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, from) > 0;
            }));
            ASSERT_EQ(cl->Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, from), 1u)
                << kSides[i].name << ":\n"
                << Joined(cl->Lines()) << LogTail(i);
        }
        ASSERT_TRUE(keltest::WaitFor([this] { return conference_.Roster().size() == 2; }));
    }
    // Each hears the other's tone in its own sink, and sees the other's pictures.
    void HearAndSeeEachOther() {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(kSides[i].name);
            std::string seen;
            EXPECT_TRUE(keltest::WaitFor([&] { return Hears(kSides[i].sink, kSides[1 - i].hz, kSides[i].hz, &seen); }))
                << seen << "\n"
                << Routes();
            seen.clear();
            EXPECT_TRUE(keltest::WaitFor([&] { return Sees(clients_[i].get(), &seen); }))
                << seen << "\n"
                << Routes() << "\n"
                << Joined(clients_[i]->Lines()) << LogTail(i);
        }
    }
    // The manager's leave; the router's disconnect ends each call: 1203
    // last, back in idle, the manager's reason given (out-events counted
    // from marks on).
    void LeaveBoth(const size_t marks[2]) {
        const std::vector<std::string> roster = conference_.Roster();
        KelUint leaves[2] = {};
        for (int i = 0; i < 2; ++i) {
            leaves[i] = Command(endpoints_[i], [](KelString *o, KelUint n, const KelString *id) {
                return KelCsEmcpLeaveConfCommandConstruct(o, n, id);
            });
            ASSERT_NE(leaves[i], 0u);
        }
        // Each client answers the leave from within its handling, which its
        // event thread ends before it takes the router's disconnect: the
        // router boots the members once both answered.
        for (const KelUint leave : leaves) {
            ASSERT_TRUE(manager_->WaitAnswer(leave));
        }
        for (const std::string &member : roster) {
            bool booted = false;
            OnFocusLoop([&] { booted = conference_.Boot(member); });
            EXPECT_TRUE(booted) << member;
        }
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(kSides[i].name);
            HeadlessClient *cl = clients_[i].get();
            const size_t from = marks[i];
            ASSERT_TRUE(keltest::WaitFor(
                [cl, from] { return cl->Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, from) == 1; }));
            EXPECT_EQ(cl->Ask("state", "state "), "state " + std::to_string(APP_STATE_IDLE));
            // The start's credential report comes a fixed while after the
            // client started, whatever the call does: it is not the call's.
            std::vector<uint32_t> codes = cl->Codes(from);
            std::erase(codes, static_cast<uint32_t>(TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL));
            ASSERT_FALSE(codes.empty());
            EXPECT_EQ(codes.back(), static_cast<uint32_t>(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
            EXPECT_EQ(cl->Values(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, from), std::vector<uint32_t>{77})
                << "the manager's leave, first, wins over the disconnect";
            EXPECT_EQ(cl->Count(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED, from), 1u);
        }
        EXPECT_TRUE(keltest::WaitFor([this] { return conference_.Roster().empty(); }));
    }
    // After a call has ended, each client holds nothing of it: exactly the
    // framework's own "UDP" and "TCP" registered, no join, leave or cleanup
    // worker, no call transports or their loops, and, once the framework
    // block the library keeps for the next call is released, no block the
    // library allocated since the client's "mark" (taken before the join)
    // still live. The workers and loops go shortly after the end's
    // out-events, and a block or two a moment later: the check is asked
    // again until it holds. A client's first call is different: the library
    // fills the settings and device lists it keeps from then on, so its
    // blocks are counted from the second call on.
    void ExpectNothingLeftOfTheCall(bool countBlocks) {
        const std::string calm = "check transports TCP,UDP own 1 workers 0 loops 0 held ";
        const std::string nothing = calm + "0 0 errors 0";
        const auto settled = [&](const std::string &seen) {
            return countBlocks ? seen == nothing
                               : seen.rfind(calm, 0) == 0 && seen.size() > 9 &&
                                     seen.compare(seen.size() - 9, 9, " errors 0") == 0;
        };
        for (int i = 0; i < 2; ++i) {
            std::string seen;
            EXPECT_TRUE(keltest::WaitFor([&] {
                seen = clients_[i]->Ask("check", "check ");
                return seen.empty() || settled(seen);
            })) << kSides[i].name << ": " << seen;
            EXPECT_TRUE(settled(seen)) << kSides[i].name << ": " << seen;
        }
    }
    // At the end of the calls: every payload the router offered had its
    // codec, and at the end of their input both stop cleanly.
    void FinishBoth() {
        // Every payload the router offered had its codec: the calls' audio
        // was not cut down to the one the participant brings itself.
        for (int i = 0; i < 2; ++i) {
            size_t missing = 0;
            std::string first;
            for (const std::string &line : LogLines(i)) {
                if (line.find("No encoder plug-in registered") != std::string::npos && missing++ == 0) {
                    first = line;
                }
            }
            EXPECT_EQ(missing, 0u) << kSides[i].name << ": " << first;
        }

        // At the end of their input both stop: nothing leaked, status 0.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(clients_[i]->Finish(), 0) << kSides[i].name;
            EXPECT_EQ(clients_[i]->Lines().back(), "bye") << kSides[i].name;
        }
    }

    // The roster entry of client i.
    std::string MemberOf(int i) {
        for (const std::string &uri : conference_.Roster()) {
            if (uri.find(std::string("-") + kSides[i].name + "@") != std::string::npos) {
                return uri;
            }
        }
        return "";
    }
    // What the router delivered to each client of the other's streams (the
    // audio's id, the camera's id), for a failure's message.
    std::string Routes() {
        std::string text = "router: ";
        for (int i = 0; i < 2; ++i) {
            const unsigned first = FirstSourceId(1 - i);
            text += std::string(kSides[i].name) + " got " + std::to_string(router_->Relayed(MemberOf(i), first)) +
                    "/" + std::to_string(router_->Relayed(MemberOf(i), first + 2)) + "; ";
        }
        return text + "collisions " + std::to_string(router_->Collisions());
    }
    static unsigned FirstSourceId(int i) { return 1 + 1000 * static_cast<unsigned>(i); }

    // Client i's log lines.
    std::vector<std::string> LogLines(int i) {
        std::vector<std::string> lines;
        const std::string folder = root_ + "/" + kSides[i].name + "/logs";
        if (DIR *d = opendir(folder.c_str())) {
            while (const dirent *e = readdir(d)) {
                if (strncmp(e->d_name, "Headless_", 9) == 0) {
                    std::ifstream in(folder + "/" + e->d_name);
                    for (std::string l; std::getline(in, l);) {
                        lines.push_back(l);
                    }
                }
            }
            closedir(d);
        }
        return lines;
    }
    // The last lines of client i's log, for a failure's message.
    std::string LogTail(int i) {
        const std::vector<std::string> lines = LogLines(i);
        std::string text;
        for (size_t k = lines.size() > 80 ? lines.size() - 80 : 0; k < lines.size(); ++k) {
            text += lines[k] + "\n";
        }
        return text;
    }

    // Runs f on the focus loop's thread and waits for it: the focus's stack is that thread's.
    void OnFocusLoop(const std::function<void()> &f) {
        keltest::RunOnTimers(KelSocketTimerLoopGetTimerManager(&focusLoop_), f);
    }

    // The router's address at its TLS listener.
    std::string SecureRouterAddress(const char *conference) {
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 1, &address));
        const KelCsTlsTransportAddressData *d = KelCsTlsTransportAddressGetData(&address);
        EXPECT_NE(d, nullptr);
        const int port = d != nullptr ? KelTransportAddressGetAddress(&d->inner)->port : 0;
        KelTransportAddressDestruct(&address);
        return std::string("scip:") + conference + "@127.0.0.1:" + std::to_string(port) + ";transport=TLS";
    }
    std::string RouterAddress(const char *conference) {
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &address));
        const std::string text = std::string("scip:") + conference + "@127.0.0.1:" +
                                 std::to_string(KelTransportAddressGetAddress(&address)->port) + ";transport=TCP";
        KelTransportAddressDestruct(&address);
        return text;
    }

    // ---- the manager's commands to one endpoint ----
    KelUint Command(const std::string &endpoint,
                    const std::function<KelString *(KelString *, KelUint, const KelString *)> &build) {
        return manager_->SendTo(endpoint, build);
    }
    // A KCAP request inside an AppMsg, as the manager sends them.
    bool AppMsg(const std::string &endpoint, const std::string &text) {
        KelDataBuffer buffer;
        KelDataBufferConstruct(&buffer, text.size() + 1, KelMallocAllocatorGet());
        memcpy(KelDataBufferGetData(&buffer), text.data(), text.size());
        KelDataBufferSetLength(&buffer, text.size());
        const KelUint sent = Command(endpoint, [&](KelString *o, KelUint n, const KelString *s) {
            return KelCsEmcpAppMsgCommandConstruct(o, n, s, &buffer);
        });
        KelDataBufferDestruct(&buffer);
        return sent != 0;
    }
    // BindUser, as the manager binds a signed-in user.
    bool Bind(const std::string &endpoint, int id) {
        return AppMsg(endpoint, BindRequest(id, "mgr-" + std::to_string(id)));
    }
    // The manager's mute or unmute of the endpoint's microphone.
    bool ServerMute(const std::string &endpoint, bool mute) {
        return AppMsg(endpoint, KcapRequest(std::string("<RequestID>") + (mute ? "41" : "42") +
                                            "</RequestID><MediaControl><Command>" + (mute ? "Mute" : "Unmute") +
                                            "</Command><MediaChannel><MediaType>Audio</MediaType><MediaSource>Local"
                                            "</MediaSource></MediaChannel></MediaControl>"));
    }
    bool JoinConf(const std::string &endpoint, const std::string &routerAddress) {
        Text conf("conf-1"), name("Room"), router("r-1"), address(routerAddress);
        return Command(endpoint, [&](KelString *o, KelUint n, const KelString *id) {
                   return KelCsEmcpJoinConfCommandConstruct(o, n, id, &conf.s, &name.s, false, &router.s, &address.s,
                                                            nullptr, nullptr);
               }) != 0;
    }

    // A second of what sink plays, taken from its monitor (after a quarter
    // second the recorder may fill with what was buffered before).
    static std::vector<int16_t> Record(const std::string &sink) {
        keltest::Peer recorder;
        keltest::PeerOptions options;
        options.pipeStdout = true;
        options.quietStderr = true;
        const std::string parec = KelTestFindProgram("parec");
        std::vector<int16_t> samples;
        if (parec.empty() || !recorder.Start(parec,
                                             {"--device=" + sink + ".monitor", "--raw", "--format=s16le",
                                              "--rate=" + std::to_string(kRate), "--channels=1", "--latency-msec=20"},
                                             options)) {
            return samples;
        }
        std::string bytes;
        const size_t wanted = static_cast<size_t>(kRate) * 5 / 4 * 2;
        char buffer[4096];
        while (bytes.size() < wanted) {
            pollfd p = {recorder.stdoutFd, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) {
                break;
            }
            const ssize_t n = read(recorder.stdoutFd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        recorder.Kill();
        if (bytes.size() >= wanted) {
            samples.resize(kRate);
            memcpy(samples.data(), bytes.data() + kRate / 4 * 2, samples.size() * 2);
        }
        return samples;
    }
    // Whether sink plays the far side's tone (and not the near side's own).
    static bool Hears(const std::string &sink, int far, int near, std::string *seen) {
        const std::vector<int16_t> x = Record(sink);
        if (x.empty()) {
            *seen = "nothing recorded";
            return false;
        }
        const double a = keltest::Goertzel(x, far, kRate), b = keltest::Goertzel(x, near, kRate);
        *seen = std::to_string(far) + " Hz: " + std::to_string(a) + ", " + std::to_string(near) +
                " Hz: " + std::to_string(b);
        // Silence reads 0; the call's gain control and echo suppression
        // leave the far tone well below full scale.
        return a > 1 && a > 10 * b;
    }
    // Whether sink holds none of the far side's tone: what a muted far
    // microphone leaves (silence, or the gain control's comfort noise),
    // below the bound (the far tone heard reads 8 and more).
    static bool Silent(const std::string &sink, int far, std::string *seen, double below = 0.1) {
        const std::vector<int16_t> x = Record(sink);
        if (x.empty()) {
            *seen = "nothing recorded";
            return false;
        }
        const double a = keltest::Goertzel(x, far, kRate);
        *seen = std::to_string(far) + " Hz: " + std::to_string(a);
        return a < below;
    }
    // The highest rate of pictures decoded of a participant in the client's
    // statistics; -1 when the statistics did not come.
    static int DecodedFrameRate(HeadlessClient *client, std::string *seen) {
        const size_t from = client->Lines().size();
        if (client->Ask("stats", "stats end").empty()) {
            return -1;
        }
        const std::vector<std::string> lines = client->Lines();
        int rate = 0;
        seen->clear();
        for (size_t i = from; i < lines.size(); ++i) {
            std::istringstream in(lines[i]);
            std::string word, uri;
            unsigned index, video, audio, received, decoded;
            if (in >> word >> index >> uri >> video >> audio >> received >> decoded && word == "stats") {
                *seen += lines[i] + "\n";
                rate = std::max(rate, static_cast<int>(decoded));
            }
        }
        return rate;
    }
    // One participant's figures from a client's "stats" answer.
    struct StatsLine {
        std::string line, uri;
        unsigned video = 0, audio = 0;  // kbit/s received
        unsigned received = 0, decoded = 0, displayed = 0;  // pictures a second
        unsigned width = 0, height = 0;
    };
    // The client's statistics, a line per participant; empty when it does not answer.
    static std::vector<StatsLine> Stats(HeadlessClient *client) {
        const size_t from = client->Lines().size();
        if (client->Ask("stats", "stats end").empty()) {
            return {};
        }
        std::vector<StatsLine> out;
        const std::vector<std::string> lines = client->Lines();
        for (size_t i = from; i < lines.size(); ++i) {
            std::istringstream in(lines[i]);
            std::string word;
            unsigned index = 0;
            StatsLine s;
            if (in >> word >> index >> s.uri >> s.video >> s.audio >> s.received >> s.decoded >> s.displayed >>
                    s.width >> s.height &&
                word == "stats") {
                s.line = lines[i];
                out.push_back(s);
            }
        }
        return out;
    }
    // Whether the client's statistics show a participant's audio and video
    // both received at more than 0 kbit/s.
    static bool ReceivesAudioAndVideo(HeadlessClient *client, std::string *seen) {
        seen->clear();
        for (const StatsLine &s : Stats(client)) {
            *seen += s.line + "\n";
            if (s.video > 0 && s.audio > 0) {
                return true;
            }
        }
        return false;
    }
    // Each client's statistics show the far member's audio and video
    // received (figures of the statistics' last one-second pass).
    void ExpectBothMediaInTheStatistics() {
        for (int i = 0; i < 2; ++i) {
            std::string seen;
            EXPECT_TRUE(keltest::WaitFor([&] { return ReceivesAudioAndVideo(clients_[i].get(), &seen); }))
                << kSides[i].name << ": " << seen;
        }
    }
    // Whether the client's statistics show a participant's pictures received,
    // decoded and displayed (at the size the sender's bandwidth allows).
    static bool Sees(HeadlessClient *client, std::string *seen) {
        for (const StatsLine &s : Stats(client)) {
            *seen = s.line;
            if (s.width > 0 && s.height > 0 && s.decoded > 0 && s.displayed > 0) {
                return true;
            }
        }
        return false;
    }

    keltest::Xvfb xvfb_;
    bool homeEntered_ = false, librariesInitialized_ = false;
    KelSocketTimerLoop managerLoop_{};
    bool managerLoopBuilt_ = false;
    std::unique_ptr<keltest::FakeManager> manager_;
    keltest::TestCertificates certificates_;
    std::unique_ptr<keltest::FakePortal> portal_;
    KelSocketTimerLoop focusLoop_{};
    KelTcpTransport focusTcp_{};
    KelUdpTransport focusUdp_{};
    KelScipSignalingStack focus_{};
    bool focusLoopBuilt_ = false, transportsBuilt_ = false, focusBuilt_ = false, focusStarted_ = false;
    KelCsTlsTransport focusTls_{};
    bool focusTlsBuilt_ = false;
    SrtpFactory srtpFactory_{};
    bool srtpStarted_ = false, srtpFactoryBuilt_ = false;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
    std::unique_ptr<HeadlessClient> clients_[2];
    std::string endpoints_[2];
};

// The suite's audio server holds the two clients' sinks and tone sources
// (loaded once per suite: each suite has a server of its own).
class TwoClientsSuite : public keltest::WithPulseServer<TwoClientsBase> {
  protected:
    static void SetUpTestSuite() {
        keltest::WithPulseServer<TwoClientsBase>::SetUpTestSuite();
        devicesLoaded_ = false;
    }
    void SetUp() override {
        keltest::WithPulseServer<TwoClientsBase>::SetUp();
        if (IsSkipped() || HasFatalFailure() || devicesLoaded_) {
            return;
        }
        for (const Side &s : kSides) {
            ASSERT_TRUE(Pactl({"load-module", "module-null-sink", std::string("sink_name=") + s.sink,
                               std::string("sink_properties=device.description=") + s.sink}));
            // The tone is played into a sink of its own whose monitor is the
            // microphone: it delivers as a microphone does, in the small
            // blocks the client asks for (a sine source hands out two
            // seconds at a time, so the far side received the tone in
            // bursts). The device lists know a source by its description,
            // which a remap of the monitor carries.
            const std::string generator = std::string("Gen") + s.source;
            ASSERT_TRUE(Pactl({"load-module", "module-null-sink", "sink_name=" + generator,
                               "sink_properties=device.description=" + generator}));
            ASSERT_TRUE(Pactl({"load-module", "module-sine", "sink=" + generator,
                               "frequency=" + std::to_string(s.hz)}));
            ASSERT_TRUE(Pactl({"load-module", "module-remap-source", "master=" + generator + ".monitor",
                               std::string("source_name=") + s.source,
                               std::string("source_properties=device.description=") + s.source}));
        }
        devicesLoaded_ = true;
    }
    static inline bool devicesLoaded_ = false;
};

}  // namespace

#endif
