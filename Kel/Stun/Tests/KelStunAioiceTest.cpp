// Cross-checks the message codec against an independent RFC 5389 codec:
// python3-aioice's stun module, run by the system's Python.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kel/Stun/KelStunMessage.h"
#include "Kel/Stun/Tests/KelStunTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestPeer.h"

using namespace stuntest;

namespace {

// Encodes with aioice when argv[1] is "encode"; parses argv[2] (hex) with
// integrity key argv[3] when it is "decode". Prints hex or the attributes.
const char kScript[] = R"PY(
import sys
from collections import OrderedDict
from aioice import stun
key = b"s3cret-key"
if sys.argv[1] == "encode":
    m = stun.Message(stun.Method.BINDING, stun.Class.REQUEST, bytes(range(1, 13)), OrderedDict())
    m.attributes["USERNAME"] = "remote:local"
    m.attributes["PRIORITY"] = 0x6e7f1eff
    m.attributes["USE-CANDIDATE"] = None
    m.attributes["ICE-CONTROLLING"] = 0x0102030405060708
    m.add_message_integrity(key)
    print(bytes(m).hex())
else:
    m = stun.parse_message(bytes.fromhex(sys.argv[2]), integrity_key=key)
    a = m.attributes
    print(int(m.message_class), int(m.message_method), a["PRIORITY"], a["ICE-CONTROLLED"],
          a["XOR-MAPPED-ADDRESS"][0], a["XOR-MAPPED-ADDRESS"][1], "USE-CANDIDATE" in a)
)PY";

// The first python3 on PATH that has aioice (a Python of a virtual
// environment may come first and lack the system's packages); empty when none.
std::string FindPythonWithAioice() {
    const char *path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The <= also visits an empty last entry. At the last entry end equals the size, so start
    // becomes size + 1 and the loop ends.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        end = end == std::string::npos ? dirs.size() : end;
        const std::string candidate = dirs.substr(start, end - start) + "/python3";
        start = end + 1;
        keltest::Peer peer;
        keltest::PeerOptions quiet;
        quiet.pipeStdout = true;
        quiet.stderrToStdout = true;
        // The import itself is the probe: a Python that lacks the module exits with an error, and
        // the search goes on to the next directory.
        if (access(candidate.c_str(), X_OK) == 0 && peer.Start(candidate, {"-c", "import aioice.stun"}, quiet)) {
            peer.ReadAll();
            if (peer.Wait(std::chrono::seconds(60))) {
                return candidate;
            }
        }
    }
    return "";
}

const std::string &Python() {
    // The search can start one process per PATH entry, so its result is kept for the whole test
    // run, including an empty one.
    static const std::string python = FindPythonWithAioice();
    return python;
}

// Runs the script with arguments; returns its output (errors included) and
// the exit status (0 when it succeeded).
std::string RunAioice(const std::vector<std::string> &args, int *status) {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/kel_stun_aioice_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        *status = -1;
        return "";
    }
    FILE *f = fdopen(fd, "w");
    std::fputs(kScript, f);
    std::fclose(f);
    // The script path comes first, so Python sees it as sys.argv[0] and the caller's first
    // argument, "encode" or "decode", as sys.argv[1].
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    keltest::Peer peer;
    keltest::PeerOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    std::string out;
    *status = -1;
    if (peer.Start(Python(), argv, options)) {
        // The output is drained before waiting, since a child that fills the pipe would block and
        // never exit. Status stays -1 when the start fails, and becomes 1 when the wait does not
        // report success.
        out = peer.ReadAll();
        *status = peer.Wait(std::chrono::seconds(60)) ? 0 : 1;
    }
    std::remove(path);
    // Python's print ends with a newline, which would break the exact comparison and add stray
    // characters to the hex.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Turns each pair of digits into one byte, so "0aff" gives 0x0a, 0xff. An odd last digit is
// dropped, and std::stoi throws on a pair that does not start with a number.
Bytes FromHex(const std::string &hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<KelUint8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

class StunAioiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.ok);
        // Skipping in SetUp keeps the test body from running, so the tests can assume that
        // Python() names a usable interpreter.
        if (Python().empty()) {
            GTEST_SKIP() << "python3-aioice is not installed; skipping the cross-codec tests";
        }
    }
    StunModule module;
    KelTestAllocator alloc;
};

TEST_F(StunAioiceTest, WeParseAndAuthenticateTheirMessage) {
    int status;
    std::string hex = RunAioice({"encode"}, &status);
    ASSERT_EQ(status, 0) << hex;
    // The parsed message holds views into this buffer, so buf has to outlive m.
    Buffer buf(FromHex(hex), alloc.Get());
    KelStunMessage m;
    KelBool sendError;
    ASSERT_NE(KelStunMessageConstructFromBuffer(&m, buf.get(), true, &sendError, alloc.Get()), nullptr) << hex;
    EXPECT_TRUE(KelStunMessageCheckMessageIntegrity(&m, buf.get(), "s3cret-key", 10));
    // Only the last key character differs, so a check that ignored the key or compared just part
    // of it would show up here.
    EXPECT_FALSE(KelStunMessageCheckMessageIntegrity(&m, buf.get(), "s3cret-kez", 10));
    // The script calls only add_message_integrity, so this relies on that call appending a
    // FINGERPRINT as well.
    EXPECT_TRUE(KelStunMessageCheckFingerprint(&m, buf.get()));
    EXPECT_EQ(ToString(KelStunAttributeGetData(KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_Username))),
              "remote:local");
    EXPECT_EQ(*KelStunAttributeGetUint32(KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_Priority)), 0x6e7f1effu);
    EXPECT_NE(KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_UseCandidate), nullptr);
    EXPECT_EQ(*KelStunAttributeGetUint64(KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_IceControlling)),
              0x0102030405060708ull);
    KelStunMessageDestruct(&m);
}

TEST_F(StunAioiceTest, TheyParseAndAuthenticateOurMessage) {
    KelAllocator *A = alloc.Get();
    KelStunMessage m;
    ASSERT_NE(KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_SuccessResponse, A), nullptr);
    KelStunAttribute a;
    ASSERT_NE(KelStunAttributeConstructPriority(&a, 123456789, A), nullptr);
    ASSERT_TRUE(KelStunMessageAddAttribute(&m, &a));
    // The message keeps its own share of the value, so the attribute can be destructed and its
    // storage used again for the next one.
    KelStunAttributeDestruct(&a);
    ASSERT_NE(KelStunAttributeConstructIceControlled(&a, 0xfedcba9876543210ull, A), nullptr);
    ASSERT_TRUE(KelStunMessageAddAttribute(&m, &a));
    KelStunAttributeDestruct(&a);
    ASSERT_NE(KelStunAttributeConstructUseCandidate(&a, A), nullptr);
    ASSERT_TRUE(KelStunMessageAddAttribute(&m, &a));
    KelStunAttributeDestruct(&a);
    KelSocketAddress sa;
    ASSERT_NE(KelSocketAddressConstructCStr(&sa, "[2001:db8::7]:40000"), nullptr);
    // An IPv6 address is XORed with the cookie and the transaction id, so the id must come from
    // the message that will carry the attribute.
    ASSERT_NE(KelStunAttributeConstructXorMappedAddress(&a, &sa, KelStunMessageGetTransactionId(&m), A), nullptr);
    ASSERT_TRUE(KelStunMessageAddAttribute(&m, &a));
    KelStunAttributeDestruct(&a);
    // The order matters: FINGERPRINT covers everything encoded before it, the integrity digest
    // included, and has to be the last attribute.
    ASSERT_TRUE(KelStunMessageAddMessageIntegrity(&m, "s3cret-key", 10, true, A));
    ASSERT_TRUE(KelStunMessageAddFingerprint(&m, A));
    KelDataBuffer wire;
    KelDataBufferConstruct(&wire, 0, A);
    ASSERT_TRUE(KelStunMessageEncode(&m, &wire, A));
    int status;
    std::string out = RunAioice({"decode", Hex(BufferBytes(wire))}, &status);
    EXPECT_EQ(status, 0) << out;
    // The script prints class, method, priority, tie-breaker, address, port and the USE-CANDIDATE
    // flag. 256 is 0x0100, a success response, and 18364758544493064720 is 0xfedcba9876543210 in
    // decimal.
    EXPECT_EQ(out, "256 1 123456789 18364758544493064720 2001:db8::7 40000 True");
    // A wrong key is refused by them too.
    KelDataBufferGetData(&wire)[KelDataBufferGetLength(&wire) - 13] ^= 1;  // inside the digest
    // FINGERPRINT takes the last 8 bytes and the 20 digest bytes lie before it, so length - 13 is
    // the digest's 16th byte. The parser's uncaught exception makes Python exit with a non-zero
    // status.
    out = RunAioice({"decode", Hex(BufferBytes(wire))}, &status);
    EXPECT_NE(status, 0) << out;
    KelDataBufferDestruct(&wire);
    KelStunMessageDestruct(&m);
}

}  // namespace
