// A media router for conference tests, beside the test focus
// (KelTestConference.h): it answers each session the focus takes with
// connections of its own, one leg per member and media type (an RTP and an
// RTCP socket on 127.0.0.1), and relays what arrives on one leg to the
// other members' legs of that type on its own thread, unchanged:
// - RTP: every other member's audio; a member's video only to the members
//   whose selection holds it (hidden or switched-off generations stop it, as
//   the focus scripts them); RTX and FEC on a secondary SSRC go with it;
// - RTCP: a compound with a sender report to every other member of the type;
//   one whose report blocks or feedback (NACK, FIR, PLI, ...) name a media
//   SSRC to the leg that sends that SSRC (learnt from the RTP it relayed).
// A source's id is its primary SSRC, so the members' source ids must differ
// (Collisions() counts SSRCs met on two legs). No ICE: the answer mirrors
// each offered connection with the leg's addresses; a leg whose offer named
// no port sends to where its member's packets come from.
// With a crypto factory (the SRTP plug-in's) every leg is protected: what a
// member sends is unprotected with the key of its offer before it is relayed,
// and what a leg delivers is protected with a key of the router's own, drawn
// for the leg from a seeded generator and announced in the answer; a leg
// whose offer asks for no protection is not answered. Srtp() counts what the
// legs' contexts authenticated and refused.
// Per-leg impairment of what the leg delivers (loss of first transmissions,
// duplication, reordering) comes from a seeded generator.
#ifndef KEL_TESTING_KELTESTMEDIAROUTER_H
#define KEL_TESTING_KELTESTMEDIAROUTER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Rtp/KelRtpCrypto.h"
#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Signaling/KelSession.h"
#include "Kel/Signaling/KelSessionCapabilities.h"
#include "Kel/Signaling/KelSrtp.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestConnection.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTransportAddress.h"

namespace keltest {

class TestMediaRouter {
  public:
    // What a leg does to the packets it delivers; percentages of RTP packets.
    struct Impairment {
        int lossPercent = 0;       // first transmissions of a (SSRC, sequence) dropped
        int duplicatePercent = 0;  // sent twice
        int reorderPercent = 0;    // held back and sent after the next one
        std::uint32_t seed = 1;
    };

    // What the legs' SRTP contexts made of the packets members sent.
    struct SrtpCounts {
        size_t rtpAuthenticated = 0, rtcpAuthenticated = 0;
        size_t refused = 0;     // failed authentication (or too short): dropped
        size_t unchanged = 0;   // authenticated, yet its payload arrived as plain bytes
    };

    // Answers the sessions focus takes; udp is the transport the answer's
    // addresses name; crypto, when given, protects every leg.
    TestMediaRouter(TestConference *focus, KelTransport *udp, KelRtpCryptoFactory *crypto = nullptr)
        : focus_(focus), udp_(udp), crypto_(crypto) {
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        focus_->SetAnswerer([this](KelSession *s, KelSessionCapabilities *caps) { Answer(s, caps); });
        focus_->ShowSourcesOnJoin(true);
        thread_ = std::thread([this] { Run(); });
    }
    ~TestMediaRouter() {
        focus_->SetAnswerer(nullptr);
        focus_->ShowSourcesOnJoin(false);
        stop_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
        thread_.join();
        for (auto &leg : legs_) {
            close(leg->rtp);
            close(leg->rtcp);
            if (leg->crypto != nullptr) {
                crypto_->table->DestroySession(crypto_, leg->crypto);
            }
        }
        close(wake_);
    }
    TestMediaRouter(const TestMediaRouter &) = delete;
    TestMediaRouter &operator=(const TestMediaRouter &) = delete;

    // Impairs what the member at uri receives of type (set before or after
    // its leg exists).
    void Impair(const std::string &uri, KelSourceType type, const Impairment &impairment) {
        std::lock_guard<std::mutex> lock(mutex_);
        impairments_[{uri, type}] = impairment;
        for (auto &leg : legs_) {
            if (leg->uri == uri && leg->type == type) {
                leg->impairment = impairment;
                leg->random.seed(impairment.seed);
            }
        }
    }

    // The receive bandwidth (bits per second) the router's answers advertise
    // to the members that join from now on; a member sends no more than it
    // (0, the default, is an answer without one: a member then leaves its
    // encoders at the rates they start with).
    void SetReceiveBandwidth(KelUint32 bitsPerSecond) { receiveBandwidth_ = bitsPerSecond; }

    // RTP packets of ssrc delivered to the member at uri (a packet whose
    // relaying has begun is counted before this answers).
    size_t Relayed(const std::string &uri, std::uint32_t ssrc) {
        std::lock_guard<std::mutex> relay(relayMutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (auto &leg : legs_) {
            if (leg->uri == uri) {
                auto it = leg->relayed.find(ssrc);
                n += it != leg->relayed.end() ? it->second : 0;
            }
        }
        return n;
    }
    // Packets (RTP and RTCP) that arrived from the member at uri.
    size_t Received(const std::string &uri) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = received_.find(uri);
        return it != received_.end() ? it->second : 0;
    }
    // RTP packets the impairments dropped, RTCP compounds relayed, SSRC collisions.
    size_t Dropped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }
    size_t RtcpRelayed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return rtcpRelayed_;
    }
    size_t Collisions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return collisions_;
    }
    SrtpCounts Srtp() {
        std::lock_guard<std::mutex> lock(mutex_);
        return srtp_;
    }

    // CPU seconds the relaying thread has used (what a benchmark of the
    // members leaves out).
    double CpuSeconds() {
        clockid_t clock;
        timespec t{};
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) {
            return 0;
        }
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

  private:
    struct Leg {
        std::string uri;
        KelSourceType type = KEL_SOURCETYPE_AUDIO;
        int rtp = -1, rtcp = -1;
        std::uint16_t rtpPort = 0, rtcpPort = 0;
        sockaddr_in rtpTo{}, rtcpTo{};
        Impairment impairment;
        std::mt19937 random;
        std::set<std::pair<std::uint32_t, std::uint16_t>> seen;  // (SSRC, sequence) delivered or dropped once
        std::vector<std::uint8_t> held;                          // a packet held back to reorder
        std::map<std::uint32_t, size_t> relayed;
        bool retired = false;  // the member called again: its new legs serve it
        KelRtpCryptoSession *crypto = nullptr;  // with a factory: the member's key in, the leg's out
    };

    static KelAllocator *A() { return KelMallocAllocatorGet(); }

    static int BoundSocket(std::uint16_t *port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof self;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&self), &length) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return -1;
        }
        *port = ntohs(self.sin_port);
        return fd;
    }
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return to;
    }
    static std::uint16_t PortOf(const KelConnection *c, KelInt type) {
        const KelComponent *k = KelConnectionGetComponentByType(c, type);
        const KelTransportAddress *a = k != nullptr ? KelComponentGetFirstAddress(k) : nullptr;
        return a != nullptr ? KelSocketAddressGetPort(KelTransportAddressGetAddress(a)) : 0;
    }

    // The answer: each offered connection with a new leg's addresses.
    void Answer(KelSession *session, KelSessionCapabilities *caps) {
        caps->bandwidth = receiveBandwidth_.load();
        KelString uriText;
        KelStringConstructDefault(&uriText, A());
        KelSessionGetRemoteUri(session, &uriText);
        const std::string uri = KelStringGetCStr(&uriText);
        KelStringDestruct(&uriText);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &leg : legs_) {
                if (leg->uri == uri && !leg->retired) {
                    leg->retired = true;
                    for (auto &[type, bySsrc] : owners_) {
                        std::erase_if(bySsrc, [&](const auto &entry) { return entry.second == leg.get(); });
                    }
                }
            }
        }
        KelSessionCapabilities offer;
        KelSessionCapabilitiesConstructDefault(&offer, A());
        if (KelSessionGetRemoteCapabilities(session, &offer) && offer.hasConnections) {
            for (const KelConnection *c = offer.connections.begin; c != offer.connections.end; ++c) {
                auto leg = std::make_unique<Leg>();
                leg->uri = uri;
                leg->type = KelConnectionGetSourceType(c);
                leg->rtpTo = Loopback(PortOf(c, KEL_COMPONENT_RTP));
                leg->rtcpTo = Loopback(PortOf(c, KEL_COMPONENT_RTCP));
                leg->rtp = BoundSocket(&leg->rtpPort);
                leg->rtcp = BoundSocket(&leg->rtcpPort);
                if (leg->rtp < 0 || leg->rtcp < 0) {
                    if (leg->rtp >= 0) {
                        close(leg->rtp);
                    }
                    if (leg->rtcp >= 0) {
                        close(leg->rtcp);
                    }
                    continue;
                }
                KelConnection answer;
                KelConnectionConstructCopy(&answer, c);
                KelConnectionClearComponents(&answer);
                AddMediaComponents(&answer, udp_, "127.0.0.1:" + std::to_string(leg->rtpPort),
                                   "127.0.0.1:" + std::to_string(leg->rtcpPort), crypto_ != nullptr, A());
                if (crypto_ != nullptr && !KeyLeg(leg.get(), c, &answer)) {
                    KelConnectionDestruct(&answer);
                    close(leg->rtp);
                    close(leg->rtcp);
                    continue;
                }
                KelVectorPushBack(&caps->connections, &answer);
                KelConnectionDestruct(&answer);
                caps->hasConnections = true;
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = impairments_.find({uri, leg->type});
                if (it != impairments_.end()) {
                    leg->impairment = it->second;
                    leg->random.seed(it->second.seed);
                }
                legs_.push_back(std::move(leg));
            }
        }
        KelSessionCapabilitiesDestruct(&offer);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
    }

    // Sets the descriptions of c's RTP and RTCP components (and its keys) as
    // one direction of the leg's context.
    static bool SetCryptoData(KelRtpCryptoSession *session, const KelConnection *c, bool local) {
        const KelComponent *rtp = KelConnectionGetComponentByType(c, KEL_COMPONENT_RTP);
        const KelComponent *rtcp = KelConnectionGetComponentByType(c, KEL_COMPONENT_RTCP);
        auto set = local ? session->table->SetLocalCryptoData : session->table->SetRemoteCryptoData;
        return set(session, KelConnectionGetSrtp(c), rtp ? KelComponentGetEncryptDescription(rtp) : nullptr,
                   rtp ? KelComponentGetAuthDescription(rtp) : nullptr,
                   rtcp ? KelComponentGetEncryptDescription(rtcp) : nullptr,
                   rtcp ? KelComponentGetAuthDescription(rtcp) : nullptr);
    }

    // The leg's context: the offer's key unprotects what the member sends, a
    // key drawn here (and set in the answer) protects what the leg delivers.
    // False when the offer asks for no protection or a step fails.
    bool KeyLeg(Leg *leg, const KelConnection *offer, KelConnection *answer) {
        if (KelConnectionGetSrtp(offer) == nullptr) {
            return false;
        }
        KelUint8 salt[14], key[16];
        for (KelUint8 &b : salt) {
            b = static_cast<KelUint8>(keyRandom_());
        }
        for (KelUint8 &b : key) {
            b = static_cast<KelUint8>(keyRandom_());
        }
        KelSrtp srtp;
        KelMasterKey master;
        KelSrtpConstruct(&srtp, A());
        bool ok = KelMasterKeyConstruct(&master, salt, sizeof salt, key, sizeof key, A()) != nullptr;
        if (ok) {
            ok = KelSrtpInsertMasterKey(&srtp, &master) && KelConnectionSetSrtp(answer, &srtp) != nullptr;
            KelMasterKeyDestruct(&master);
        }
        KelSrtpDestruct(&srtp);
        if (!ok) {
            return false;
        }
        leg->crypto = crypto_->table->CreateSession(crypto_);
        if (leg->crypto == nullptr || !SetCryptoData(leg->crypto, answer, true) ||
            !SetCryptoData(leg->crypto, offer, false)) {
            if (leg->crypto != nullptr) {
                crypto_->table->DestroySession(crypto_, leg->crypto);
                leg->crypto = nullptr;
            }
            return false;
        }
        return true;
    }

    // What a member sent, unprotected by its leg's context into plain (the
    // bytes themselves without a factory); false when it is to be dropped.
    bool Unprotect(Leg *from, bool rtcp, const std::uint8_t *p, size_t n, std::vector<std::uint8_t> *plain) {
        if (from->crypto == nullptr) {
            plain->assign(p, p + n);
            return true;
        }
        KelDataBuffer in, out;
        KelDataBufferConstruct(&in, n, A());
        KelDataBufferConstruct(&out, n, A());
        memcpy(KelDataBufferGetData(&in), p, n);
        KelDataBufferSetLength(&in, n);
        const bool ok = rtcp ? from->crypto->table->DecryptRtcp(from->crypto, &in, &out, A())
                             : from->crypto->table->DecryptRtp(from->crypto, &in, &out, A());
        if (ok) {
            const KelUint8 *bytes = KelDataBufferGetDataConst(&out);
            plain->assign(bytes, bytes + KelDataBufferGetLength(&out));
        }
        KelDataBufferDestruct(&out);
        KelDataBufferDestruct(&in);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ok) {
            ++srtp_.refused;
            return false;
        }
        ++(rtcp ? srtp_.rtcpAuthenticated : srtp_.rtpAuthenticated);
        // Past the fixed header (RTP) or the first header (RTCP) the bytes
        // on the wire are ciphertext: equal to the plain ones, they were not.
        const size_t from12 = rtcp ? 8 : 12;
        if (plain->size() > from12 && n >= plain->size() &&
            memcmp(plain->data() + from12, p + from12, plain->size() - from12) == 0) {
            ++srtp_.unchanged;
        }
        return true;
    }

    // What leg delivers of plain (protected when the leg is); empty when the
    // leg's context refused it.
    std::vector<std::uint8_t> Protect(Leg *leg, bool rtcp, const std::uint8_t *p, size_t n) {
        if (leg->crypto == nullptr) {
            return std::vector<std::uint8_t>(p, p + n);
        }
        KelDataBuffer out;
        KelDataBufferConstruct(&out, n, A());
        bool ok;
        if (rtcp) {
            ok = leg->crypto->table->EncryptRtcp(leg->crypto, p, n, &out, A());
        } else {
            KelBufferDescriptor whole{const_cast<std::uint8_t *>(p), n};
            ok = leg->crypto->table->EncryptRtp(leg->crypto, &whole, 1, &out, A());
        }
        std::vector<std::uint8_t> bytes;
        if (ok) {
            const KelUint8 *b = KelDataBufferGetDataConst(&out);
            bytes.assign(b, b + KelDataBufferGetLength(&out));
        }
        KelDataBufferDestruct(&out);
        return bytes;
    }

    void Run() {
        std::vector<pollfd> fds;
        std::vector<std::pair<Leg *, bool>> owners;  // (leg, is RTCP) per fd after the wake-up
        std::uint8_t buffer[2048];
        while (!stop_) {
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            owners.clear();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto &leg : legs_) {
                    fds.push_back(pollfd{leg->rtp, POLLIN, 0});
                    owners.emplace_back(leg.get(), false);
                    fds.push_back(pollfd{leg->rtcp, POLLIN, 0});
                    owners.emplace_back(leg.get(), true);
                }
            }
            if (poll(fds.data(), fds.size(), -1) <= 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t n = read(wake_, &count, sizeof count);
                continue;  // the legs may have changed
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) {
                    continue;
                }
                Leg *from = owners[i - 1].first;
                const bool rtcp = owners[i - 1].second;
                for (;;) {
                    sockaddr_in sender{};
                    socklen_t senderLength = sizeof sender;
                    const ssize_t n = recvfrom(fds[i].fd, buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr *>(&sender), &senderLength);
                    if (n <= 0) {
                        break;
                    }
                    std::vector<std::uint8_t> &plain = plain_;
                    if (!Unprotect(from, rtcp, buffer, static_cast<size_t>(n), &plain)) {
                        continue;
                    }
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ++received_[from->uri];
                    }
                    // A member that offered no port is answered where its
                    // packets come from (symmetric RTP), as routers latch.
                    sockaddr_in &to = rtcp ? from->rtcpTo : from->rtpTo;
                    if (to.sin_port == 0 && sender.sin_family == AF_INET) {
                        to = sender;
                    }
                    if (rtcp) {
                        RelayRtcp(from, plain.data(), plain.size());
                    } else if (plain.size() >= 12) {
                        RelayRtp(from, plain.data(), plain.size());
                    }
                }
            }
        }
    }

    static std::uint32_t Word(const std::uint8_t *p) {
        return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    }

    void RelayRtp(Leg *from, const std::uint8_t *p, size_t n) {
        const std::uint32_t ssrc = Word(p + 8);
        const auto sequence = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
        std::lock_guard<std::mutex> relay(relayMutex_);
        std::vector<Leg *> to;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (from->retired) {
                return;
            }
            auto [it, added] = owners_[from->type].emplace(ssrc, from);
            if (!added && it->second != from) {
                ++collisions_;
                return;
            }
            for (auto &leg : legs_) {
                if (!leg->retired && leg->type == from->type && leg->uri != from->uri) {
                    to.push_back(leg.get());
                }
            }
        }
        for (Leg *leg : to) {
            // Asked outside the legs' mutex: the focus takes its own.
            if (from->type == KEL_SOURCETYPE_VIDEO && !focus_->Selects(leg->uri, from->uri)) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            Deliver(leg, ssrc, sequence, p, n);
        }
    }

    // With the mutex held.
    void Deliver(Leg *leg, std::uint32_t ssrc, std::uint16_t sequence, const std::uint8_t *p, size_t n) {
        const Impairment &im = leg->impairment;
        std::uniform_int_distribution<int> percent(0, 99);
        const bool first = leg->seen.insert({ssrc, sequence}).second;
        if (first && im.lossPercent > 0 && percent(leg->random) < im.lossPercent) {
            ++dropped_;
            return;
        }
        ++leg->relayed[ssrc];
        const std::vector<std::uint8_t> bytes = Protect(leg, false, p, n);
        if (bytes.empty()) {
            return;
        }
        if (im.reorderPercent > 0 && leg->held.empty() && percent(leg->random) < im.reorderPercent) {
            leg->held = bytes;
            return;
        }
        const int copies = im.duplicatePercent > 0 && percent(leg->random) < im.duplicatePercent ? 2 : 1;
        for (int k = 0; k < copies; ++k) {
            sendto(leg->rtp, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&leg->rtpTo),
                   sizeof leg->rtpTo);
        }
        if (!leg->held.empty()) {
            sendto(leg->rtp, leg->held.data(), leg->held.size(), 0, reinterpret_cast<const sockaddr *>(&leg->rtpTo),
                   sizeof leg->rtpTo);
            leg->held.clear();
        }
    }

    void RelayRtcp(Leg *from, const std::uint8_t *p, size_t n) {
        bool senderReport = false;
        std::vector<std::uint32_t> named;
        for (size_t at = 0; at + 8 <= n;) {
            const std::uint8_t *q = p + at;
            if ((q[0] >> 6) != 2) {
                break;
            }
            const unsigned count = q[0] & 31u;
            const unsigned type = q[1];
            const size_t length = (static_cast<size_t>(q[2] << 8 | q[3]) + 1) * 4;
            if (at + length > n) {
                break;
            }
            auto blocks = [&](size_t first) {
                for (unsigned b = 0; b < count && first + 24 * (b + 1) <= length; ++b) {
                    named.push_back(Word(q + first + 24 * b));
                }
            };
            if (type == 200) {
                senderReport = true;
                blocks(28);
            } else if (type == 201) {
                blocks(8);
            } else if ((type == 205 || type == 206) && length >= 12) {
                if (Word(q + 8) != 0) {
                    named.push_back(Word(q + 8));
                }
                if (type == 206 && count == 4) {  // FIR: the SSRCs are in the entries
                    for (size_t e = 12; e + 8 <= length; e += 8) {
                        named.push_back(Word(q + e));
                    }
                }
            }
            at += length;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<Leg *> to;
        for (auto &leg : legs_) {
            if (senderReport && !from->retired && !leg->retired && leg->type == from->type && leg->uri != from->uri) {
                to.insert(leg.get());
            }
        }
        const auto &owners = owners_[from->type];
        for (std::uint32_t ssrc : named) {
            auto it = owners.find(ssrc);
            if (it != owners.end() && it->second != from && !from->retired) {
                to.insert(it->second);
            }
        }
        for (Leg *leg : to) {
            const std::vector<std::uint8_t> bytes = Protect(leg, true, p, n);
            if (bytes.empty()) {
                continue;
            }
            sendto(leg->rtcp, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&leg->rtcpTo),
                   sizeof leg->rtcpTo);
            ++rtcpRelayed_;
        }
    }

    TestConference *focus_;
    KelTransport *udp_;
    KelRtpCryptoFactory *crypto_;
    std::mt19937 keyRandom_{20261217};  // the legs' keys (the focus loop's thread)
    std::vector<std::uint8_t> plain_;    // the relaying thread's
    SrtpCounts srtp_;
    int wake_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<KelUint32> receiveBandwidth_{0};
    std::thread thread_;
    std::mutex relayMutex_;  // held while a packet is relayed, before mutex_ and the focus's
    std::mutex mutex_;
    std::vector<std::unique_ptr<Leg>> legs_;
    std::map<std::pair<std::string, KelSourceType>, Impairment> impairments_;
    std::map<KelSourceType, std::map<std::uint32_t, Leg *>> owners_;  // by type: SSRC to the leg sending it
    size_t dropped_ = 0, rtcpRelayed_ = 0, collisions_ = 0;
    std::map<std::string, size_t> received_;  // by the sending member's URI
};

}  // namespace keltest

#endif
