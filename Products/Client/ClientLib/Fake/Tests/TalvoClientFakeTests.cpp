// The fake client library: run states, the default sign-in script, records of
// what it was given, scripted answers, out-events on a thread of its own.
#include <gtest/gtest.h>

#include <string.h>

#include <mutex>
#include <thread>
#include <vector>

#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"

namespace {

struct Received {
    uint32_t code;
    std::vector<uint8_t> bytes;
    std::thread::id thread;
};

struct Sink {
    std::mutex mutex;
    std::vector<Received> events;
    static void Callback(uint32_t event, const void *data, uint32_t length, void *user) {
        auto *sink = static_cast<Sink *>(user);
        const auto *bytes = static_cast<const uint8_t *>(data);
        std::lock_guard<std::mutex> lock(sink->mutex);
        sink->events.push_back({event, std::vector<uint8_t>(bytes, bytes + length), std::this_thread::get_id()});
    }
    std::vector<uint32_t> Codes() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint32_t> codes;
        for (const Received &r : events) {
            codes.push_back(r.code);
        }
        return codes;
    }
};

class TalvoClientFakeTest : public ::testing::Test {
  protected:
    void SetUp() override { TalvoClientFakeReset(); }
    void TearDown() override { TalvoClientFakeReset(); }
    bool Start() { return TalvoClientStart(Sink::Callback, &sink_, nullptr, nullptr, nullptr, nullptr, nullptr, false); }
    Sink sink_;
};

TalvoClientInEventLogin_ Login(const char *user, const char *password) {
    TalvoClientInEventLogin_ login;
    memset(&login, 0, sizeof login);
    strcpy(login.portalAddress, "https://portal.example");
    strcpy(login.userName, user);
    strcpy(login.password, password);
    return login;
}

TEST_F(TalvoClientFakeTest, RunStatesAndRefusalsOutsideTheStartedState) {
    EXPECT_EQ(TalvoClientFakeRunState(), TALVO_CLIENT_RUN_STATE_UNINITIALIZED);
    EXPECT_FALSE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LOGIN, nullptr, 0));
    uint32_t word = 7;
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CALL_STATE, &word, 4),
              static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE));
    EXPECT_TRUE(TalvoClientInitialize(nullptr, nullptr, nullptr));
    EXPECT_FALSE(TalvoClientInitialize(nullptr, nullptr, nullptr));
    EXPECT_EQ(TalvoClientFakeRunState(), TALVO_CLIENT_RUN_STATE_INITIALIZED);
    EXPECT_FALSE(TalvoClientStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false));
    ASSERT_TRUE(Start());
    EXPECT_TRUE(TalvoClientIsStarted());
    EXPECT_TRUE(TalvoClientStop());
    EXPECT_EQ(TalvoClientFakeRunState(), TALVO_CLIENT_RUN_STATE_INITIALIZED);
    TalvoClientUninitialize();
    EXPECT_EQ(TalvoClientFakeRunState(), TALVO_CLIENT_RUN_STATE_UNINITIALIZED);
    // Nothing given outside the started state is recorded.
    EXPECT_TRUE(TalvoClientFakeRecords().empty());
}

TEST_F(TalvoClientFakeTest, DefaultScriptSignsInOnlyWithAPassword) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    EXPECT_EQ(sink_.Codes(), (std::vector<uint32_t>{TALVO_CLIENT_OUT_EVENT_LOGIC_STARTED,
                                                    TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL}));
    struct Case {
        const char *password;
        int32_t error;
        std::vector<uint32_t> codes;
    };
    const std::vector<uint32_t> signedIn = {TALVO_CLIENT_OUT_EVENT_LOGIN, TALVO_CLIENT_OUT_EVENT_SIGN_IN,
                                            TALVO_CLIENT_OUT_EVENT_SIGNED_IN,
                                            TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS};
    for (const Case &c : {Case{"secret", 0, signedIn}, Case{"", 401, {TALVO_CLIENT_OUT_EVENT_LOGIN}}}) {
        SCOPED_TRACE(c.password);
        sink_.events.clear();
        const TalvoClientInEventLogin_ login = Login("alice", c.password);
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LOGIN, &login, sizeof login));
        ASSERT_TRUE(TalvoClientFakeWaitIdle());
        ASSERT_EQ(sink_.Codes(), c.codes);
        if (c.error == 0) {
            // An https address signs in over a secure connection; the status says "signed in, token".
            ASSERT_EQ(sink_.events[1].bytes.size(), sizeof(TalvoClientOutEventSignIn_));
            TalvoClientOutEventSignIn_ signIn;
            memcpy(&signIn, sink_.events[1].bytes.data(), sizeof signIn);
            EXPECT_TRUE(signIn.emcpSecured);
            EXPECT_EQ(sink_.events[3].bytes, (std::vector<uint8_t>{1, 1}));
        }
        ASSERT_EQ(sink_.events[0].bytes.size(), sizeof(TalvoClientOutEventLogIn_));
        TalvoClientOutEventLogIn_ answer;
        memcpy(&answer, sink_.events[0].bytes.data(), sizeof answer);
        EXPECT_EQ(answer.error, c.error);
        EXPECT_STREQ(answer.userName, "alice");
        EXPECT_STREQ(answer.address, "https://portal.example");
        // Out-events come on the fake's own thread.
        EXPECT_NE(sink_.events[0].thread, std::this_thread::get_id());
    }
    // A portal SOAP request is answered by a failed result carrying its type and cookie.
    sink_.events.clear();
    const uint32_t soap[2] = {54, 77};
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, soap, sizeof soap));
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    ASSERT_EQ(sink_.Codes(), (std::vector<uint32_t>{TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP}));
    uint32_t header[4];
    ASSERT_EQ(sink_.events[0].bytes.size(), sizeof header);
    memcpy(header, sink_.events[0].bytes.data(), sizeof header);
    EXPECT_EQ(header[0], 54u);
    EXPECT_NE(header[1], 0u);
    EXPECT_EQ(header[3], 77u);
    const std::vector<TalvoClientFakeRecord> records = TalvoClientFakeRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, TalvoClientFakeRecord::Event);
    EXPECT_EQ(records[0].code, static_cast<uint32_t>(TALVO_CLIENT_IN_EVENT_LOGIN));
    ASSERT_EQ(records[0].bytes.size(), 648u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(records[0].bytes.data()) + 385), "secret");
}

TEST_F(TalvoClientFakeTest, ScriptedRequestsFillRecordsAndUnscriptedOnesLeaveThem) {
    TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
    script.requests[TALVO_CLIENT_REQUEST_GET_CALL_STATE] = [](void *data, uint32_t length) -> uint32_t {
        if (length != 4) {
            return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
        }
        const uint32_t joined = 4;
        memcpy(data, &joined, 4);
        return TALVO_CLIENT_REQUEST_RESULT_OK;
    };
    TalvoClientFakeSetScript(script);
    ASSERT_TRUE(Start());
    uint32_t state = 0;
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CALL_STATE, &state, 4), 0u);
    EXPECT_EQ(state, 4u);
    uint8_t wrong[3] = {};
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CALL_STATE, wrong, 3),
              static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH));
    uint32_t untouched = 0x5a5a5a5a;
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &untouched, 4), 0u);
    EXPECT_EQ(untouched, 0x5a5a5a5au);
    const std::vector<TalvoClientFakeRecord> records = TalvoClientFakeRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].kind, TalvoClientFakeRecord::Request);
    EXPECT_EQ(records[2].code, static_cast<uint32_t>(TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS));
    EXPECT_EQ(records[2].bytes, (std::vector<uint8_t>{0x5a, 0x5a, 0x5a, 0x5a}));
}

TEST_F(TalvoClientFakeTest, FailedStartRaisesUserMessageAndLeavesStateZero) {
    TalvoClientFakeScript script;
    script.startFails = true;
    TalvoClientFakeSetScript(script);
    EXPECT_FALSE(Start());
    EXPECT_EQ(TalvoClientFakeRunState(), TALVO_CLIENT_RUN_STATE_UNINITIALIZED);
    EXPECT_EQ(sink_.Codes(), std::vector<uint32_t>{TALVO_CLIENT_OUT_EVENT_USER_MESSAGE});
}

TEST_F(TalvoClientFakeTest, RaisedOutEventsArriveInOrderUntilStopped) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    sink_.events.clear();
    for (uint32_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING, &i, 4));
    }
    // Stopping delivers what was queued first.
    EXPECT_TRUE(TalvoClientStop());
    ASSERT_EQ(sink_.events.size(), 50u);
    for (uint32_t i = 0; i < 50; ++i) {
        uint32_t value;
        memcpy(&value, sink_.events[i].bytes.data(), 4);
        EXPECT_EQ(value, i);
    }
    uint32_t late = 0;
    EXPECT_FALSE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING, &late, 4));
}

TEST_F(TalvoClientFakeTest, LogLinesAreKept) {
    TalvoClientLogFormatted(TALVO_CLIENT_LOG_INFO, "f.cpp", 3, "F", "value %d", 42);
    const std::vector<std::string> lines = TalvoClientFakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("INFO"), std::string::npos);
    EXPECT_NE(lines[0].find("value 42"), std::string::npos);
}

}  // namespace
