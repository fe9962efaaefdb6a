// Checks that a peer sends to a running agent, good and hostile: every
// fault is answered with the error response RFC 5245 asks for (signed and
// fingerprinted), and a flood from unknown addresses stays within the
// documented bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Ice/Tests/KelIceTestSupport.h"
#include "Kel/Stun/KelStunMessage.h"

using namespace icetest;

namespace {

using Bytes = std::vector<KelUint8>;

// Sends hand-built STUN requests from raw UDP sockets to a running controlled agent, then checks
// both the parsed answer and what the agent kept. A RequestSpec describes a request; Good yields a
// valid one, tests alter it, and Ask encodes, sends and decodes in one step. The fixture's agent
// has gathered but holds no remote credentials until StartChecking or Learn supplies them. That
// moment matters: earlier requests land in the component's pending list, later ones act on its
// remote candidates and check list.
constexpr char kRemoteUfrag[] = "rfrg";
// Handed to the agent as the peer's password. The requests here are not signed with it, because a
// check is signed with the password of the side that receives it.
constexpr char kRemotePassword[] = "remote-password-0123456";

struct Attr {
    KelUint16 type;
    std::string value;
};

// The defaults describe a request with neither username nor signature; Good fills in both. An
// empty username or key leaves its attribute out altogether, which is how the missing-attribute
// faults are made.
struct RequestSpec {
    KelUint16 method = KEL_STUN_METHOD_Binding;
    std::string username;  // "" for none
    bool priority = true;
    std::vector<Attr> extras;
    std::string key;  // "" for no MESSAGE-INTEGRITY
    bool fingerprint = true;
};

// Turns a spec into wire bytes. The order of the additions matters: MESSAGE-INTEGRITY covers the
// attributes before it, so the others come first, and FINGERPRINT has to be the last attribute.
Bytes Encode(const RequestSpec &spec, KelAllocator *allocator) {
    KelStunMessage m;
    KelStunMessageConstruct(&m, spec.method, KEL_STUN_MESSAGE_CLASS_Request, allocator);
    KelStunAttribute a;
    // The single attribute a is reused for each addition, so it is destructed before the next one
    // is built. A constructor that returned null adds nothing.
    auto add = [&](KelStunAttribute *built) {
        if (built != nullptr) {
            KelStunMessageAddAttribute(&m, built);
            KelStunAttributeDestruct(built);
        }
    };
    for (const Attr &x : spec.extras) {
        add(KelStunAttributeConstructGeneric_(&a, x.type, x.value.data(), x.value.size(), allocator));
    }
    if (!spec.username.empty()) {
        add(KelStunAttributeConstructUsername(&a, spec.username.data(), spec.username.size(), allocator));
    }
    if (spec.priority) {
        add(KelStunAttributeConstructPriority(&a, 0x6e0001ff, allocator));
    }
    // The agent also starts as controlled, so this claims the same role. Under RFC 5245 a
    // controlled agent whose tie-breaker is at least the one received switches role instead of
    // answering 487; a tie-breaker as low as 1 brings about that outcome.
    add(KelStunAttributeConstructIceControlled(&a, 1, allocator));
    if (!spec.key.empty()) {
        KelStunMessageAddMessageIntegrity(&m, spec.key.data(), spec.key.size(), spec.fingerprint, allocator);
    }
    if (spec.fingerprint) {
        KelStunMessageAddFingerprint(&m, allocator);
    }
    KelDataBuffer out;
    KelDataBufferConstruct(&out, 0, allocator);
    KelStunMessageEncode(&m, &out, allocator);
    // Copies the encoded bytes out before the buffer that holds them is destructed.
    Bytes bytes(KelDataBufferGetDataConst(&out), KelDataBufferGetDataConst(&out) + KelDataBufferGetLength(&out));
    KelDataBufferDestruct(&out);
    KelStunMessageDestruct(&m);
    return bytes;
}

class IceRequestTest : public ::testing::Test {
  protected:
    // Leaves a gathered agent with one component and one host candidate. The address is read back
    // because port 0 let the system choose the port.
    void SetUp() override {
        ASSERT_TRUE(net.ok);
        agent = std::make_unique<Agent>(&net, std::vector<KelTransportAddress>{Address(net.Udp(), "127.0.0.1:0")},
                                        false, 1);
        ASSERT_TRUE(agent->built);
        ASSERT_TRUE(agent->Gather());
        KelVector_KelTransportAddress v;
        KelVectorConstructDefault(&v, net.allocator);
        KelIceMediaStreamGetLocalAddresses(&agent->stream, 1, &v, true);
        ASSERT_EQ(KelVectorSize(&v), 1u);
        // Copies the address by value, since the vector it is read from is destructed on the next
        // line.
        host = *KelTransportAddressGetAddress(KelVectorAt(&v, 0));
        KelVectorDestruct(&v);
        ufrag = KelStringGetCStr(&agent->session.localUsernameFragment);
        password = KelStringGetCStr(&agent->session.localPassword);
    }
    // Gives the agent credentials but no remote addresses, so the remote candidates seen in these
    // tests come from the requests themselves.
    void StartChecking() {
        ASSERT_TRUE(KelIceMediaStreamSetRemoteIceState(&agent->stream, kRemoteUfrag, kRemotePassword, false));
        ASSERT_TRUE(agent->Check());
    }
    // The username is the receiver's fragment, a colon, then the sender's, and the key is the
    // receiver's password. With a local fragment of "abcd" the username is "abcd:rfrg".
    RequestSpec Good() const {
        RequestSpec s;
        s.username = ufrag + ":" + kRemoteUfrag;
        s.key = password;
        return s;
    }
    // Sends the request from peer and returns the parsed answer (null when none came).
    struct Answer {
        KelUint16 cls = 0;
        int code = 0;
        std::vector<KelUint16> unknown;
        bool signedWithLocalPassword = false;
        bool fingerprinted = false;
        std::string mapped;
    };
    // Returns false when no answer arrives or it does not parse; answer then keeps its initial
    // values. Callers pass a fresh Answer each time, because unknown is appended to and absent
    // attributes leave their fields unchanged.
    bool Ask(RawUdp &peer, const RequestSpec &spec, Answer *answer) {
        // Empties the socket first, so a packet left from an earlier exchange is not taken for
        // this answer.
        while (!peer.Receive().empty()) {
        }
        peer.SendTo(&host, Encode(spec, net.allocator));
        net.Run(kMs);
        // The answer, past any check the agent sends to the new peer.
        Bytes bytes;
        // The STUN class is split over bit 0 of the first byte and bit 4 of the second, and both
        // are clear in a request. A Binding request starts 00 01 and is passed over; a success
        // response starts 01 01 and an error response 01 11, and either ends the loop. So does an
        // empty read, tested before the bytes are indexed.
        do {
            bytes = peer.Receive();
        } while (!bytes.empty() && (bytes[0] & 0x01) == 0 && (bytes[1] & 0x10) == 0);
        if (bytes.empty()) {
            return false;
        }
        KelDataBuffer b;
        KelDataBufferConstruct(&b, bytes.size(), net.allocator);
        KelDataBufferSetLength(&b, bytes.size());
        std::memcpy(KelDataBufferGetData(&b), bytes.data(), bytes.size());
        KelStunMessage m;
        KelBool sendError = false;
        bool ok = KelStunMessageConstructFromBuffer(&m, &b, true, &sendError, net.allocator) != nullptr;
        if (ok) {
            answer->cls = KelStunMessageGetClass(&m);
            const KelStunAttribute *e = KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_ErrorCode);
            answer->code = e != nullptr ? KelStunErrorGetCode(KelStunAttributeGetErrorCode(e)) : 0;
            const KelStunAttribute *u = KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_UnknownAttributes);
            if (u != nullptr) {
                const KelVector_KelStunAttributeType *types = KelStunAttributeGetAttributeTypeList(u);
                for (KelSizeT i = 0; i < KelVectorSize(types); ++i) {
                    answer->unknown.push_back(*KelVectorAtConst(types, i));
                }
            }
            const KelStunAttribute *x = KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_XorMappedAddress);
            if (x != nullptr) {
                char text[kelSocketAddressMaxStrLen];
                KelSocketAddressAsStr(KelStunAttributeGetTransportAddress(x), text, sizeof text);
                answer->mapped = text;
            }
            // Both checks need the received bytes in b as well as the parsed message, so b is
            // destructed last. The key is the agent's own password, the one a valid request is
            // signed with too.
            answer->signedWithLocalPassword =
                KelStunMessageCheckMessageIntegrity(&m, &b, password.data(), password.size());
            answer->fingerprinted = KelStunMessageCheckFingerprint(&m, &b);
            KelStunMessageDestruct(&m);
        }
        KelDataBufferDestruct(&b);
        return ok;
    }

    IceLog log;
    Net net;
    // Declared after net, to which it was given a pointer, so it is destroyed before net.
    std::unique_ptr<Agent> agent;
    KelSocketAddress host;
    std::string ufrag;
    std::string password;
};

// spoil is a plain function pointer, which a lambda converts to when it captures nothing; the
// agent's fragment is therefore passed as an argument. unknown lists the attribute types the
// answer must name, in order.
struct FaultCase {
    const char *name;
    void (*spoil)(RequestSpec *s, const std::string &ufrag);
    int code;
    std::vector<KelUint16> unknown;
};

// Each row alters one aspect of a valid request. A missing signature gives 401 but a wrong one
// 431. STUN types from 0x8000 up may be ignored and lower ones must be understood, so 0x0030 is
// what causes the 420, while 0x8022 is listed along with it.
const FaultCase kFaults[] = {
    {"NotBinding", [](RequestSpec *s, const std::string &) { s->method = 0x0003; }, 400, {}},
    {"NoUsername", [](RequestSpec *s, const std::string &) { s->username.clear(); }, 401, {}},
    {"UsernameWithoutColon", [](RequestSpec *s, const std::string &) { s->username = "abc"; }, 436, {}},
    {"WrongLocalUfrag", [](RequestSpec *s, const std::string &) { s->username = "zzzz:rfrg"; }, 436, {}},
    {"WrongRemoteUfrag", [](RequestSpec *s, const std::string &u) { s->username = u + ":other"; }, 436, {}},
    {"NoIntegrity", [](RequestSpec *s, const std::string &) { s->key.clear(); }, 401, {}},
    {"WrongPassword", [](RequestSpec *s, const std::string &) { s->key = "not-the-password-at-all"; }, 431, {}},
    {"NoPriority", [](RequestSpec *s, const std::string &) { s->priority = false; }, 400, {}},
    // An optional unknown attribute alone is fine; with a required one both are listed, in order.
    {"UnknownRequiredAttribute",
     [](RequestSpec *s, const std::string &) { s->extras = {{0x8022, "peer"}, {0x0030, "xx"}}; }, 420,
     {0x8022, 0x0030}},
};

TEST_F(IceRequestTest, FaultyChecksGetTheirErrorResponsesSignedAndFingerprinted) {
    StartChecking();
    RawUdp peer;
    for (const FaultCase &f : kFaults) {
        SCOPED_TRACE(f.name);
        RequestSpec spec = Good();
        f.spoil(&spec, ufrag);
        Answer answer;
        ASSERT_TRUE(Ask(peer, spec, &answer));
        EXPECT_EQ(answer.cls, KEL_STUN_MESSAGE_CLASS_ErrorResponse);
        EXPECT_EQ(answer.code, f.code);
        EXPECT_EQ(answer.unknown, f.unknown);
        EXPECT_TRUE(answer.signedWithLocalPassword);
        EXPECT_TRUE(answer.fingerprinted);
    }
    // Nothing of the refused requests was learned.
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, net.allocator);
    // Refused requests must not turn their sender into a remote candidate, although the agent has
    // seen and answered its address.
    KelIceMediaStreamGetRemoteAddresses(&agent->stream, 1, &v);
    EXPECT_EQ(KelVectorSize(&v), 0u);
    KelVectorDestruct(&v);
}

// Both requests come from one socket, so the second must find the candidate made by the first
// instead of adding another. The unknown attribute 0x8022 is optional and must not cause a
// refusal.
TEST_F(IceRequestTest, GoodChecksAreAnsweredWithOrWithoutFingerprint) {
    StartChecking();
    RawUdp peer;
    for (bool fingerprint : {true, false}) {
        SCOPED_TRACE(fingerprint);
        RequestSpec spec = Good();
        spec.fingerprint = fingerprint;
        spec.extras = {{0x8022, "optional"}};
        Answer answer;
        ASSERT_TRUE(Ask(peer, spec, &answer));
        EXPECT_EQ(answer.cls, KEL_STUN_MESSAGE_CLASS_SuccessResponse);
        EXPECT_EQ(answer.mapped, "127.0.0.1:" + std::to_string(peer.port));
        EXPECT_TRUE(answer.signedWithLocalPassword);
        // Holds in the second round too: the answer carries a fingerprint even if the request had
        // none.
        EXPECT_TRUE(answer.fingerprinted);
    }
    // The sender became one peer-reflexive remote candidate with a triggered check.
    KelIceComponent *c = KelIceMediaStreamGetComponent_(&agent->stream, 1);
    ASSERT_EQ(KelVectorSize(&c->remoteCandidateList.candidates), 1u);
    EXPECT_STREQ(KelStringGetCStr(KelTransportAddressGetFoundation(&(*KelVectorAt(&c->remoteCandidateList.candidates, 0))->address)),
                 "*P0");
    // One local candidate and one remote candidate make a single pair, hence a single check.
    EXPECT_EQ(KelVectorSize(&c->checkList.checks), 1u);
}

TEST_F(IceRequestTest, FloodFromUnknownAddressesStaysWithinTheLimits) {
    // Before checking starts the requests wait in the pending list; after, each
    // new source is a remote candidate with a check. Both are bounded.
    std::vector<std::unique_ptr<RawUdp>> peers;
    // Goes 50 sources past the check limit, so the second round has more senders than the check
    // list may hold.
    const size_t n = kelIceMaxChecksPerComponent + 50;
    size_t answered = 0;
    for (size_t i = 0; i < n; ++i) {
        // The sockets stay open to the end of the test: that keeps their ports distinct and lets
        // the second round send from the same addresses.
        peers.push_back(std::make_unique<RawUdp>());
        Answer answer;
        answered += Ask(*peers.back(), Good(), &answer) && answer.cls == KEL_STUN_MESSAGE_CLASS_SuccessResponse;
    }
    // Each request is answered, also once the pending list is full. The limit caps what is stored,
    // not what gets a reply.
    EXPECT_EQ(answered, n);
    KelIceComponent *c = KelIceMediaStreamGetComponent_(&agent->stream, 1);
    EXPECT_EQ(KelVectorSize(&c->pendingList.checks), kelIceMaxPendingPerComponent);
    StartChecking();
    for (size_t i = 0; i < n; ++i) {
        Answer answer;
        // The count carries on from the first round, and the condition adds 0 or 1. With n at 150,
        // the total must reach 300.
        answered += Ask(*peers[i], Good(), &answer) && answer.cls == KEL_STUN_MESSAGE_CLASS_SuccessResponse;
    }
    EXPECT_EQ(answered, 2 * n);
    EXPECT_LE(KelVectorSize(&c->remoteCandidateList.candidates), kelIceMaxRemoteCandidatesPerComponent);
    EXPECT_LE(KelVectorSize(&c->checkList.checks), kelIceMaxChecksPerComponent);
    // The waiting requests were taken off the list when checking began, and the later ones were
    // handled without being queued.
    EXPECT_EQ(KelVectorSize(&c->pendingList.checks), 0u);
}

TEST_F(IceRequestTest, EarlyChecksWaitForTheRemoteCredentialsAndAreReplayedWhenTheyMatch) {
    // A peer checks before this agent knows its credentials: every fragment is
    // answered and kept; once the peer's state is set, the matching ones act.
    Agent peer(&net, {Address(net.Udp(), "127.0.0.2:0")}, true, 1);
    ASSERT_TRUE(peer.Gather());
    // Learning goes one way at first: the peer knows the agent, but the agent does not yet know
    // the peer, so it cannot judge the remote half of a username.
    ASSERT_TRUE(peer.Learn(*agent));
    ASSERT_TRUE(peer.Check());
    net.Run(5 * kMs);
    RawUdp stranger;
    RequestSpec spec = Good();
    // The local half and the signature are right, so this gets a success answer for now. The same
    // kind of mismatch gets 436 in the fault table, where the remote credentials are already
    // known.
    spec.username = ufrag + ":zzzz";
    Answer answer;
    ASSERT_TRUE(Ask(stranger, spec, &answer));
    EXPECT_EQ(answer.cls, KEL_STUN_MESSAGE_CLASS_SuccessResponse);
    KelIceComponent *c = KelIceMediaStreamGetComponent_(&agent->stream, 1);
    // The peer's check, its nomination (the check succeeded) and the stranger's.
    EXPECT_EQ(KelVectorSize(&c->pendingList.checks), 3u);
    EXPECT_EQ(KelVectorSize(&c->remoteCandidateList.candidates), 0u);

    // Supplies the peer's credentials, against which the kept requests can be matched: the peer's
    // two fit, while the stranger's "zzzz" is dropped and logged once.
    ASSERT_TRUE(agent->Learn(peer));
    ASSERT_TRUE(agent->Check());
    ASSERT_TRUE(net.RunUntil([&] { return agent->Done() && peer.Done(); }, KelTimeSecs(30)));
    EXPECT_TRUE(agent->checkSuccess);
    EXPECT_TRUE(peer.checkSuccess);
    EXPECT_EQ(log.Count("Ignoring triggered check: STUN remote uFrag was \"zzzz\""), 1u);
    EXPECT_EQ(KelVectorSize(&c->pendingList.checks), 0u);
    // Both ends must settle on the same pair, so the agent's remote address is the peer's local
    // one.
    EXPECT_EQ(agent->SelectedRemote(1), peer.SelectedLocal(1));
}

}  // namespace
