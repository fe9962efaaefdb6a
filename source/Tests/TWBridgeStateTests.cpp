// The bridge's state between asking and answering (pending requests and
// responses on a test clock), the records it shares with the client library
// byte for byte, texts cut on whole characters, the enum conversions and the
// forgot-password link.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <QString>

#include <utility>
#include <vector>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Bridge/TWEnumConvertor.h"
#include "source/Login/TWForgotPasswordLink.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWPendingRequests.h"
#include "source/Bridge/TWPendingResponses.h"
#include "source/Bridge/TWRecordText.h"

namespace {

// Puts the bridge's timing under a clock that moves only when a test calls Advance, so limits of
// many minutes are checked without waiting. The clock is a function that reads now_ through the
// captured fixture pointer, so TearDown has to reset the timing before the fixture is destroyed.
// Both suites of pending entries below are aliases of this class.
class TestClock : public ::testing::Test {
  protected:
    void SetUp() override {
        TWBridgeTimingReset();
        TWBridgeTimingGet().clock = [this] { return now_; };
    }
    void TearDown() override { TWBridgeTimingReset(); }
    void Advance(int64_t ms) { now_ += ms; }
    // Milliseconds. GoogleTest builds a new fixture for each test, so every test starts at this
    // value whatever the one before it added.
    int64_t now_ = 1000000;
};

using PendingRequests = TestClock;

TEST_F(PendingRequests, EntriesOlderThan500SecondsAreDroppedFromTheFrontOnly) {
    TWPendingRequests pending;
    // The third argument is the key that Pop takes; the last two come back as text and requestId.
    pending.Add(1, 0, 10, "oldest", 1);
    Advance(2000);
    pending.Add(1, 0, 11, "younger", 2);
    Advance(499000);  // oldest 501 s, younger 499 s
    pending.Add(1, 0, 12, "new", 3);
    // The entries were added at 1000000, 1002000 and 1501000. By the third Add the first is 501000
    // ms old and gone, while the second, at 499000 ms, is kept.
    EXPECT_EQ(pending.GetSize(), 2);
    EXPECT_EQ(pending.Pop(10), nullptr);
    ASSERT_NE(pending.Pop(11), nullptr);
    // Exactly the limit stays; one millisecond more goes.
    TWPendingRequests edge;
    edge.Add(1, 0, 20, "", 1);
    Advance(500000);
    edge.Add(1, 0, 21, "", 2);
    EXPECT_EQ(edge.GetSize(), 2);
    Advance(1);
    edge.Add(1, 0, 22, "", 3);
    // The size is 2 again because entry 20, now 500001 ms old, left as entry 22 came in. The size
    // alone would not show which one went, so Pop(20) is checked too.
    EXPECT_EQ(edge.GetSize(), 2);
    EXPECT_EQ(edge.Pop(20), nullptr);
}

// Key 7 is used twice with key 8 in between. The clock stands still, so an entry can leave only
// through Pop, and the one left at the end is key 8.
TEST_F(PendingRequests, TheSameKeyComesBackLastInFirstOut) {
    TWPendingRequests pending;
    pending.Add(54, 1, 7, "first", 100);
    pending.Add(54, 2, 8, "other", 101);
    pending.Add(54, 3, 7, "second", 102);
    auto a = pending.Pop(7);
    auto b = pending.Pop(7);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->text, "second");
    EXPECT_EQ(a->requestId, 102u);
    EXPECT_EQ(b->text, "first");
    EXPECT_EQ(pending.Pop(7), nullptr);
    EXPECT_EQ(pending.GetSize(), 1);
}

using PendingResponses = TestClock;

// Entries are taken strictly from the front, whatever their kind. The payload has no terminator,
// so the queue must go by the length it is given: four bytes give "abcd" and two give "ab".
TEST_F(PendingResponses, QueueInArrivalOrderWithPrivateCopies) {
    TWPendingResponses queue;
    char payload[4] = {'a', 'b', 'c', 'd'};
    queue.Add(TWPendingRequestsDefs::AddShare, 0, payload, sizeof payload);
    queue.Add(TWPendingRequestsDefs::ConferenceCleared, 0, nullptr, 0);
    queue.Add(TWPendingRequestsDefs::AddShare, 0, payload, 2);
    payload[0] = 'z';  // the queue holds its own copy
    // Find only looks: the size is still 3 after it.
    EXPECT_TRUE(queue.Find(TWPendingRequestsDefs::AddShare));
    EXPECT_FALSE(queue.Find(TWPendingRequestsDefs::DoFullLogin));
    EXPECT_EQ(queue.GetSize(), 3);
    auto first = queue.Pop();
    auto second = queue.Pop();
    auto third = queue.Pop();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->payload, QByteArray("abcd"));
    EXPECT_EQ(second->kind, TWPendingRequestsDefs::ConferenceCleared);
    // An entry added without data must come back with a null QByteArray, not merely an empty one;
    // isNull tells these two apart.
    EXPECT_TRUE(second->payload.isNull());
    EXPECT_EQ(third->payload, QByteArray("ab"));
    // Pop on an empty queue returns null, which is how a caller learns that nothing is left.
    EXPECT_EQ(queue.Pop(), nullptr);
}

// Records shared with the client library: the offsets its readers expect.
TEST(BridgeRecords, OffsetsAndSizes) {
    struct Case {
        const char *name;
        size_t actual;
        size_t expected;
    };
    // Sizes are checked next to offsets because a change at the end of a record moves no offset.
    // An offset also pins what lies before it: in the login started record the user text at 261
    // and the guest flag at 389 are 128 bytes apart. The tunnel rows are given in pointer sizes,
    // so they hold for 32-bit and 64-bit builds alike; with 8-byte pointers they are 8, 16 and 24.
    const Case cases[] = {
        {"login size", sizeof(TalvoClientInEventLogin_), 648},
        {"login user", offsetof(TalvoClientInEventLogin_, userName), 257},
        {"login password", offsetof(TalvoClientInEventLogin_, password), 385},
        {"login option", offsetof(TalvoClientInEventLogin_, option), 644},
        {"configuration size", sizeof(TalvoClientRequestConfiguration_), 22816},
        {"configuration verified account", offsetof(TalvoClientRequestConfiguration_, verifyCertPortalAccounts), 21804},
        {"configuration verified account bound", sizeof(TalvoClientRequestConfiguration_::verifyCertPortalAccounts), 385},
        {"tunnel data", offsetof(TalvoClientRequestPrivate_, data), sizeof(void *)},
        {"tunnel length", offsetof(TalvoClientRequestPrivate_, dataSize), 2 * sizeof(void *)},
        {"tunnel size", sizeof(TalvoClientRequestPrivate_), 2 * sizeof(void *) + 8},
        {"soap request", sizeof(TWKCSoapRequest_), 8},
        {"soap header", sizeof(TWKCSoapResultHeader_), 16},
        {"soap header cookie", offsetof(TWKCSoapResultHeader_, cookie), 12},
        {"features count (54)", offsetof(TWKCSoapPortalFeatures_, count), 20},
        {"features entries (54)", offsetof(TWKCSoapPortalFeatures_, entries), 24},
        {"feature entry", sizeof(TWKCSoapPortalFeature_), 8},
        {"banner result (61)", offsetof(TWKCSoapLoginBanner_, result), 4180},
        {"text result (70, 75)", offsetof(TWKCSoapText_, text), 20},
        {"sign-in size", sizeof(TalvoClientOutEventSignIn_), 16},
        {"sign-in guest", offsetof(TalvoClientOutEventSignIn_, guestLogin), 4},
        {"sign-in start meeting", offsetof(TalvoClientOutEventSignIn_, showStartMeeting), 6},
        {"sign-in type", offsetof(TalvoClientOutEventSignIn_, signInKind), 8},
        {"sign-in secure", offsetof(TalvoClientOutEventSignIn_, emcpSecured), 12},
        {"login out-event size", sizeof(TalvoClientOutEventLogIn_), 392},
        {"login out-event text", offsetof(TalvoClientOutEventLogIn_, address), 4},
        {"login out-event user", offsetof(TalvoClientOutEventLogIn_, userName), 261},
        {"signed-out size", sizeof(TalvoClientOutEventSignedOut_), 12},
        {"signed-out error", offsetof(TalvoClientOutEventSignedOut_, error), 4},
        {"login started size", sizeof(TalvoClientPrivateOutEventLoginStarted_), 392},
        {"login started user", offsetof(TalvoClientPrivateOutEventLoginStarted_, userName), 261},
        {"login started guest", offsetof(TalvoClientPrivateOutEventLoginStarted_, guest), 389},
        {"auto-login status", sizeof(TalvoClientPrivateOutEventPortalCommunicationStatus_), 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(BridgeRecords, TextsAreCutOnWholeUtf8Characters) {
    struct Case {
        QString text;
        // Size of the whole field with its terminator, so at most field - 1 bytes of text fit.
        size_t field;
        int expectedBytes;
    };
    const QString a255(255, 'a');
    const QString a126(126, 'a');
    // In a field of 128, 124 letters and a three-byte character make 127 bytes and fit; with 125
    // letters they would make 128, so the character is dropped whole and 125 remain. Of 300
    // two-byte characters, 128 fill the 256 bytes available in a field of 257.
    const Case cases[] = {
        {a255 + "é", 257, 255},          // 257 bytes: the two-byte character does not fit
        {a255 + "e", 257, 256},          // exactly the bound
        {a126 + "€", 128, 126},          // three bytes from 126: none of them fits
        {QString(125, 'a') + "€", 128, 125},
        {QString(124, 'a') + "€", 128, 127},
        {QString(300, QChar(0x00E9)), 257, 256},
        {"", 8, 0},
    };
    for (const Case &c : cases) {
        // Filled with a letter first, so that a missing terminator shows up instead of being
        // hidden by zeros already there.
        std::vector<char> field(c.field, 'x');
        TWRecordTextPut(field.data(), field.size(), c.text);
        EXPECT_EQ(static_cast<int>(strnlen(field.data(), field.size())), c.expectedBytes) << c.text.size();
        // Checked for short texts as well: even the empty text in a field of eight must leave a
        // zero in the last byte.
        EXPECT_EQ(field.back(), '\0');
        const QString back = TWRecordTextGet(field.data(), field.size());
        EXPECT_TRUE(c.text.startsWith(back));
        // A character cut in the middle would be decoded to the replacement character, so its
        // absence shows that the cut fell between characters.
        EXPECT_FALSE(back.contains(QChar::ReplacementCharacter));
    }
}

// Each row drives one conversion through a plain function pointer. Those with unsigned parameters
// or other result types are wrapped in lambdas without captures, which convert to such a pointer.
TEST(EnumConvertor, EveryConversionAsATable) {
    using F = int (*)(int);
    struct Case {
        const char *name;
        F convert;
        std::vector<std::pair<int, int>> pairs;
    };
    // The rows include values just outside the known range to pin the fallback: 1499 and 1505 give
    // 0 for the mute kind, -1 and 9 give 16 for the portal feature. Opposite conversions are not
    // always inverses: video mode 0 becomes pin 0, but pin 0 becomes video mode 2.
    const Case cases[] = {
        {"pin from video mode", TWEnumConvertor::GetPinEnumFromTalvoMode, {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {5, 5}}},
        {"video mode from pin", TWEnumConvertor::GetTalvoPinFromPinEnum, {{0, 2}, {1, 1}, {4, 4}}},
        {"camera command in", TWEnumConvertor::GetCommandEnumFromTalvoCommand, {{0, 0}, {5, 5}, {6, 0}, {7, 7}, {9, 9}}},
        {"camera command out", TWEnumConvertor::GetTalvoCommandFromCommandEnum, {{6, 0}, {8, 8}, {9, 9}}},
        {"mute kind", [](int v) { return TWEnumConvertor::GetVolumeOrMuteActionFromRequest(static_cast<uint32_t>(v)); },
         {{1499, 0}, {1500, 4}, {1501, 3}, {1502, 5}, {1503, 6}, {1504, 7}, {1505, 0}}},
        {"join-link follow-up", [](int v) { return TWEnumConvertor::GetFeActionFromError(static_cast<unsigned>(v)); },
         {{0, 0}, {1, 1}, {5, 1}, {6, 2}, {7, 1}, {8, 3}, {9, 1}}},
        {"preview", [](int v) { return TWEnumConvertor::GetTwPreviewMode(static_cast<unsigned>(v)); },
         {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 0}}},
        {"device type to library", TWEnumConvertor::GetKcDeviceType, {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 0}}},
        {"device type to UI", TWEnumConvertor::GetTWDeviceType, {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 0}}},
        {"device state to library", TWEnumConvertor::GetKcDeviceState, {{1, 0}, {2, 1}, {3, 0}}},
        {"device state to UI", TWEnumConvertor::GetTWDeviceState, {{0, 1}, {1, 2}, {2, 0}}},
        {"alarm level", TWEnumConvertor::GetAlarmLevel, {{0, 0}, {1, 1}, {2, 2}, {3, 0}}},
        {"portal feature", [](int v) { return static_cast<int>(TWEnumConvertor::GetPortalFeatureString(v)); },
         {{-1, 16}, {0, 7}, {1, 8}, {2, 5}, {3, 9}, {4, 10}, {5, 13}, {6, 15}, {7, 14}, {8, 1}, {9, 16}}},
        {"portal type", [](int v) { return TWEnumConvertor::GetFePortalType(static_cast<uint32_t>(v)); },
         {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {7, 1}}},
    };
    for (const Case &c : cases) {
        for (const auto &[in, out] : c.pairs) {
            EXPECT_EQ(c.convert(in), out) << c.name << " " << in;
        }
    }
    const std::pair<unsigned, const char *> messages[] = {
        {1, "General Error. Try Again:"},
        {3, "General Error. Try Again:"},
        {4, "You cannot join this room since it is locked"},
        {7, "You cannot join this room since it is disabled"},
        {8, "You cannot join this room since it is disabled"},
    };
    for (const auto &[error, text] : messages) {
        // The function returns a pointer to the text, so it is dereferenced to compare contents
        // and not addresses.
        EXPECT_EQ(*TWEnumConvertor::GetSoapErrorMessageFromError(error), text) << error;
    }
    EXPECT_EQ(*TWEnumConvertor::GetPortalStateString(0), "TW_CONTROLLER_PORTAL_STATE_NONE");
    EXPECT_EQ(*TWEnumConvertor::GetPortalStateString(6), "TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE");
    EXPECT_EQ(*TWEnumConvertor::GetPortalStateString(14), "TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP");
    // 15 lies just past 14, the highest state checked by name, and must give a text instead of
    // reading past the names.
    EXPECT_EQ(*TWEnumConvertor::GetPortalStateString(15), "unknown");
}

TEST(ForgotPasswordLink, OnlyHttpAddressesWithAHostBecomeLinks) {
    // The label is expected escaped in all rows, with or without a link. A slash at the end of the
    // address is not doubled. An address without a host, with another scheme or with a quotation
    // mark in it yields the label alone, so nothing from it can end the href attribute early.
    const std::pair<QString, QString> cases[] = {
        {"https://p", "<a href=\"https://p/forgotpassword.html\">Forgot &lt;it&gt;?</a>"},
        {"http://portal.example/", "<a href=\"http://portal.example/forgotpassword.html\">Forgot &lt;it&gt;?</a>"},
        {"p\"><b>", "Forgot &lt;it&gt;?"},
        {"javascript:x", "Forgot &lt;it&gt;?"},
        {"https://", "Forgot &lt;it&gt;?"},
        {"https://p\"onmouseover=\"x", "Forgot &lt;it&gt;?"},
        {"", "Forgot &lt;it&gt;?"},
    };
    for (const auto &[portal, link] : cases) {
        EXPECT_EQ(TWForgotPasswordLink(portal, "Forgot <it>?"), link) << portal.toStdString();
    }
}

}  // namespace
