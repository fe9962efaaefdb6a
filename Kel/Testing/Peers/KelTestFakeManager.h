// A conference manager for tests, in process, speaking the manager's side of
// the signalling messages over its own contact manager (plain or TLS
// listener, framed connections on loopback):
// - every message it receives is recorded with its connection, family, kind,
//   number, sender and text;
// - notifications are answered by a script: Join with a reject code and the
//   session and participant ids, Heartbeat with a status, the others with
//   OK; or with a message error, an acknowledgement of another kind, or
//   silence; per kind;
// - endpoints are known by SenderId: the connection of each one's latest
//   message, on which scripted commands go (numbered from 1000);
// - Connect goes on a connection it opens itself to an endpoint's listener;
// - Drop closes an endpoint's connection (DropAll every one's);
// - Forget makes it forget an endpoint's session, as after its own restart:
//   the endpoint's heartbeats are answered Rejoin until it joins again.
// It answers from the contact manager's socket-engine thread and never
// calls into the contact manager while holding its own mutex.
#ifndef KEL_TESTING_PEERS_KELTESTFAKEMANAGER_H
#define KEL_TESTING_PEERS_KELTESTFAKEMANAGER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgr.h"
#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Transport/KelSocketAddress.h"

namespace keltest {

class FakeManager {
  public:
    // How a notification of one kind is answered.
    enum class Answer { Ack, Error, WrongKind, Silence };
    struct Record {
        KelUint64 connection = 0;
        KelUint type = 0;
        KelUint kind = 0;
        KelUint messageId = 0;
        std::string sender;
        std::string version;
        std::string text;
        std::chrono::steady_clock::time_point at;  // when it arrived
    };

    // id: the manager's SenderId.
    FakeManager(KelTimerManager *timers, const std::string &id = "km") : id_(id) {
        KelStringConstructCStr(&idStr_, id.c_str(), KelMallocAllocatorGet());
        constructed_ = KelCsContactMgrConstruct(&mgr_, timers, 1, KelThreadGetPriorityMax(), nullptr, 256, true,
                                                &kOps, Unclaimed, this, KelMallocAllocatorGet()) != nullptr;
    }
    ~FakeManager() {
        if (constructed_) {
            KelCsContactMgrStop(&mgr_);
            std::map<std::string, KelCsConnMgrConn *> conns;
            std::vector<KelCsContactMgrContact *> out;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                conns.swap(conns_);
                out.swap(outgoing_);
            }
            for (auto &[name, conn] : conns) {
                KelCsConnMgrConnReferenceRelease(conn);
            }
            for (KelCsContactMgrContact *c : out) {
                KelCsContactMgrDeleteContact(&mgr_, c);
                KelCsContactMgrContactReferenceRelease(c);
            }
            KelCsContactMgrDestruct(&mgr_);
        }
        KelStringDestruct(&idStr_);
    }
    FakeManager(const FakeManager &) = delete;
    FakeManager &operator=(const FakeManager &) = delete;

    bool Ok() const { return constructed_; }
    // Listens on 127.0.0.1 at a free port, TLS when a certificate is given.
    bool Listen(const std::string &certificate = "", const std::string &key = "") {
        port_ = FreePort();
        const KelUint8 loopback[4] = {127, 0, 0, 1};
        KelSocketAddress where;
        if (KelSocketAddressConstructV4FromOctets(&where, loopback, static_cast<KelUint16>(port_)) == nullptr) {
            return false;
        }
        bool ok;
        if (certificate.empty()) {
            ok = KelCsContactMgrAddListenAddress(&mgr_, &where);
        } else {
            KelString c, k;
            KelStringConstructCStr(&c, certificate.c_str(), KelMallocAllocatorGet());
            KelStringConstructCStr(&k, key.c_str(), KelMallocAllocatorGet());
            ok = KelCsContactMgrAddListenAddressSecure(&mgr_, &where, &c, &k, nullptr, nullptr);
            KelStringDestruct(&c);
            KelStringDestruct(&k);
        }
        return ok && KelCsContactMgrStart(&mgr_);
    }
    bool Start() { return KelCsContactMgrStart(&mgr_); }
    // Gives its listening socket the system's largest backlog, as a server
    // taking many endpoints at once would have, instead of the 64 of our
    // transport's listeners (a burst of more connections than that has SYNs
    // dropped, retried by the kernel a second later). True when found.
    bool WidenBacklog() const {
        for (int fd = 0; fd < 4096; ++fd) {
            int listening = 0;
            socklen_t size = sizeof listening;
            sockaddr_in a{};
            socklen_t length = sizeof a;
            if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0 &&
                getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0 && a.sin_family == AF_INET &&
                ntohs(a.sin_port) == port_) {
                return listen(fd, SOMAXCONN) == 0;
            }
        }
        return false;
    }
    int Port() const { return port_; }
    std::string Address(const std::string &host = "127.0.0.1") const { return host + ":" + std::to_string(port_); }
    const std::string &Id() const { return id_; }

    // ---- the script ----
    void SetAnswer(KelUint kind, Answer answer, KelCsEmcpParserMessageErrorType error = 7) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[kind] = {answer, error};
    }
    std::atomic<KelCsEmcpParserRejectCodeType> joinReject{3};
    std::atomic<KelCsEmcpParserHeartbeatStatusType> heartbeatStatus{2};
    std::string sessionId = "session-1";
    std::string participantId = "participant-1";

    // ---- what arrived ----
    std::vector<Record> Received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // The records from index from on.
    std::vector<Record> Received(size_t from) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return from < records_.size() ? std::vector<Record>(records_.begin() + static_cast<long>(from), records_.end())
                                      : std::vector<Record>{};
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_.size();
    }
    // Records of one family (and kind, 0 = any).
    std::vector<Record> Of(KelUint type, KelUint kind = 0) const {
        std::vector<Record> out;
        for (const Record &r : Received()) {
            if (r.type == type && (kind == 0 || r.kind == kind)) {
                out.push_back(r);
            }
        }
        return out;
    }
    bool WaitCount(KelUint type, size_t n, KelUint kind = 0) const {
        return WaitFor([&] { return Of(type, kind).size() >= n; });
    }
    // Waits for the endpoint's answer to the command numbered n.
    bool WaitAnswer(KelUint n) const {
        return WaitFor([&] {
            for (const Record &r : Of(kelCsEmcpTypeResponse)) {
                if (r.messageId == n) {
                    return true;
                }
            }
            return false;
        });
    }

    // ---- sending ----
    // Sends a message built with the manager's id on the endpoint's latest
    // connection; build gets the storage and the number. The number used.
    KelUint SendTo(const std::string &endpoint, const std::function<KelString *(KelString *, KelUint,
                                                                                 const KelString *)> &build) {
        const KelUint number = nextCommand_++;
        KelCsConnMgrConn *conn = Conn(endpoint);
        if (conn == nullptr) {
            return 0;
        }
        KelString text;
        bool sent = false;
        if (build(&text, number, &idStr_) != nullptr) {
            sent = KelCsConnMgrConnSendMsg(conn, reinterpret_cast<const KelUint8 *>(KelStringGetCStr(&text)),
                                           text.length);
            KelStringDestruct(&text);
        }
        KelCsConnMgrConnReferenceRelease(conn);
        return sent ? number : 0;
    }
    // A raw text on the endpoint's latest connection.
    bool SendRaw(const std::string &endpoint, const std::string &text) {
        KelCsConnMgrConn *conn = Conn(endpoint);
        if (conn == nullptr) {
            return false;
        }
        const bool sent =
            KelCsConnMgrConnSendMsg(conn, reinterpret_cast<const KelUint8 *>(text.data()), text.size());
        KelCsConnMgrConnReferenceRelease(conn);
        return sent;
    }
    // Opens a connection of its own to address (an endpoint's listener) and
    // sends Connect naming epId on it; answers then arrive as records, and
    // the connection becomes the endpoint's when it answers.
    KelUint ConnectTo(const std::string &address, const std::string &epId, const std::string &contactName) {
        KelString name, ep;
        KelStringConstructCStr(&name, contactName.c_str(), KelMallocAllocatorGet());
        KelStringConstructCStr(&ep, epId.c_str(), KelMallocAllocatorGet());
        KelCsContactMgrContact *c = KelCsContactMgrNewContact(&mgr_, &name, false, this);
        KelUint number = 0;
        if (c != nullptr && KelCsContactMgrConnectToContact(&mgr_, c, address.c_str(), 5000000000LL, true, 1, false,
                                                            nullptr, nullptr, nullptr, nullptr)) {
            number = nextCommand_++;
            KelString text;
            if (KelCsEmcpConnectCommandConstruct(&text, number, &idStr_, &ep) != nullptr) {
                KelCsContactMgrContactSendRequest(c, number, 0, nullptr, 3600000000000LL,
                                                  reinterpret_cast<const KelUint8 *>(KelStringGetCStr(&text)),
                                                  text.length);
                KelStringDestruct(&text);
            }
        }
        if (c != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            outgoing_.push_back(c);
        }
        KelStringDestruct(&name);
        KelStringDestruct(&ep);
        return number;
    }
    // Closes the endpoint's latest connection and forgets it.
    void Drop(const std::string &endpoint) {
        KelCsConnMgrConn *conn = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = conns_.find(endpoint);
            if (it != conns_.end()) {
                conn = it->second;
                conns_.erase(it);
            }
        }
        if (conn != nullptr) {
            KelCsConnMgrConnDelete(conn);
            KelCsConnMgrConnReferenceRelease(conn);
        }
    }
    // Closes every endpoint's latest connection and forgets them all.
    void DropAll() {
        std::map<std::string, KelCsConnMgrConn *> conns;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            conns.swap(conns_);
        }
        for (auto &[name, conn] : conns) {
            KelCsConnMgrConnDelete(conn);
            KelCsConnMgrConnReferenceRelease(conn);
        }
    }
    // The endpoint's heartbeats are answered Rejoin until its next Join.
    void Forget(const std::string &endpoint) {
        std::lock_guard<std::mutex> lock(mutex_);
        forgotten_.insert(endpoint);
    }
    // The identifier of the endpoint's latest connection (they count from 0),
    // kNoConn when none.
    static constexpr KelUint64 kNoConn = ~KelUint64{0};
    KelUint64 ConnId(const std::string &endpoint) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = conns_.find(endpoint);
        return it == conns_.end() ? kNoConn : it->second->id;
    }

    // A loopback port nothing listens on at the moment.
    static int FreePort() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        close(fd);
        return ntohs(a.sin_port);
    }

  private:
    struct Scripted {
        Answer answer = Answer::Ack;
        KelCsEmcpParserMessageErrorType error = 7;
        bool rejoin = false;  // a heartbeat of a forgotten endpoint
    };

    KelCsConnMgrConn *Conn(const std::string &endpoint) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = conns_.find(endpoint);
        return it == conns_.end() ? nullptr : KelCsConnMgrConnReferenceGet(it->second);
    }

    static void Unclaimed(KelCsContactMgr *, void *u, KelCsConnMgrConn *c, const KelUint8 *m, KelSizeT n) {
        static_cast<FakeManager *>(u)->Handle(c, m, n);
    }
    static void Owned(KelCsContactMgrContact *, void *u, KelCsConnMgrConn *c, const KelUint8 *m, KelSizeT n) {
        static_cast<FakeManager *>(u)->Handle(c, m, n);
    }
    static void TimedOut(KelCsContactMgrContact *, void *, KelUint32, KelInt, void *) {}
    static constexpr KelCsContactMgrContactOps kOps = {Owned, TimedOut};

    void Handle(KelCsConnMgrConn *conn, const KelUint8 *bytes, KelSizeT length) {
        KelCsConnMgrConnStopAutoClose(conn);
        Record r;
        r.at = std::chrono::steady_clock::now();
        r.connection = conn->id;
        r.text.assign(reinterpret_cast<const char *>(bytes), length);
        KelCsEmcpMessage m;
        const bool parsed = KelCsEmcpMessageConstruct(&m, r.text.data(), r.text.size()) != nullptr;
        const KelString *version = nullptr, *sender = nullptr;
        if (parsed && KelCsEmcpMessageGetInfo(&m, &version, &sender, &r.messageId, &r.type)) {
            r.kind = m.kind;
            r.sender = sender != nullptr ? KelStringGetCStr(sender) : "";
            r.version = version != nullptr ? KelStringGetCStr(version) : "";
        }
        Scripted script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(r);
            if (!r.sender.empty()) {
                auto &slot = conns_[r.sender];
                if (slot != conn) {
                    if (slot != nullptr) {
                        KelCsConnMgrConnReferenceRelease(slot);
                    }
                    slot = KelCsConnMgrConnReferenceGet(conn);
                }
            }
            auto it = answers_.find(r.kind);
            if (it != answers_.end()) {
                script = it->second;
            }
            if (r.type == kelCsEmcpTypeNotification && r.kind == 1) {
                forgotten_.erase(r.sender);
            } else if (r.type == kelCsEmcpTypeNotification && r.kind == 3 && forgotten_.count(r.sender) != 0) {
                script.rejoin = true;
            }
        }
        if (parsed && r.type == kelCsEmcpTypeNotification && script.answer != Answer::Silence) {
            Reply(conn, r, script);
        }
        if (parsed) {
            KelCsEmcpMessageDestruct(&m);
        }
    }

    void Reply(KelCsConnMgrConn *conn, const Record &r, const Scripted &script) {
        KelString text;
        KelString *built = nullptr;
        const KelUint n = r.messageId;
        const KelUint kind = script.answer == Answer::WrongKind ? (r.kind == 2 ? 3 : 2) : r.kind;
        if (script.answer == Answer::Error) {
            built = KelCsEmcpErrorConstruct(&text, n, &idStr_, script.error);
        } else {
            KelString session, participant, version;
            KelStringConstructCStr(&session, sessionId.c_str(), KelMallocAllocatorGet());
            KelStringConstructCStr(&participant, participantId.c_str(), KelMallocAllocatorGet());
            KelStringConstructCStr(&version, "fake-manager-1", KelMallocAllocatorGet());
            switch (kind) {
                case 1:
                    built = KelCsEmcpJoinAcknowledgementConstruct(&text, n, &idStr_, joinReject.load(), &version,
                                                                  &session, &participant);
                    break;
                case 2:
                    built = KelCsEmcpExitAcknowledgementConstruct(&text, n, &idStr_);
                    break;
                case 3:
                    built = KelCsEmcpHeartbeatAcknowledgementConstruct(&text, n, &idStr_,
                                                                       script.rejoin ? 0 : heartbeatStatus.load());
                    break;
                case 4:
                    built = KelCsEmcpEndpointChangedAcknowledgementConstruct(&text, n, &idStr_, 0);
                    break;
                case 5:
                    built = KelCsEmcpAppEventAcknowledgementConstruct(&text, n, &idStr_, 0);
                    break;
                case 6:
                    built = KelCsEmcpConnCheckAcknowledgementConstruct(&text, n, &idStr_);
                    break;
                default:
                    break;
            }
            KelStringDestruct(&session);
            KelStringDestruct(&participant);
            KelStringDestruct(&version);
        }
        if (built != nullptr) {
            KelCsConnMgrConnSendMsg(conn, reinterpret_cast<const KelUint8 *>(KelStringGetCStr(&text)), text.length);
            KelStringDestruct(&text);
        }
    }

    std::string id_;
    KelString idStr_;
    KelCsContactMgr mgr_;
    bool constructed_ = false;
    int port_ = 0;
    std::atomic<KelUint> nextCommand_{1000};
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::map<KelUint, Scripted> answers_;
    std::map<std::string, KelCsConnMgrConn *> conns_;  // each holds a reference
    std::set<std::string> forgotten_;
    std::vector<KelCsContactMgrContact *> outgoing_;
};

}  // namespace keltest

#endif
