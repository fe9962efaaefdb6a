// The bind-user answer: known answers over a table of key lengths (computed
// independently with Python's hmac module), the width rule, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Common/KcapClient/AppKcapClientLog.h"
#include "Products/Common/KcapClient/KCAPChallengeResponse.h"

namespace {

// Builds responses from a challenge and a key and compares them with fixed texts. Str owns one
// KelString for the length of a scope: its constructor allocates from the malloc allocator and its
// destructor releases, so copying is deleted to keep two owners from destructing the same string.
// The tests hand the inner s to the builder and read the result back through Text. The log module
// must be initialised before a builder call and uninitialised afterwards, which LogCapture or a
// local Module object does by scope.
struct Str {
    explicit Str(const std::string &t) { KelStringConstructCStrLen(&s, t.data(), t.size(), KelMallocAllocatorGet()); }
    ~Str() { KelStringDestruct(&s); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    std::string Text() const { return std::string(KelStringGetCStr(&s), s.length); }
    KelString s;
};

// Gives a key of exactly 64 bytes in which no byte repeats, so a byte taken from the wrong
// position would change the answer.
std::string Bytes1To64() {
    std::string k;
    for (int i = 1; i <= 64; ++i) {
        k += static_cast<char>(i);
    }
    return k;
}

TEST(KcapChallengeResponseTest, KnownAnswersOverKeyLengths) {
    keltest::LogCapture log("debug@AppKcap", AppKcapClientInitialize, AppKcapClientUninitialize);
    // The answers are lower-case hex, two digits for each key byte up to 64: "p" gives 2 digits,
    // "secret-pass" gives 22, and 63 bytes give 126. Keys of 64, 65 and 200 bytes all give 128, so
    // the table covers both sides of the limit.
    struct Case {
        std::string challenge;
        std::string key;
        const char *answer;
    } const cases[] = {
        {kKcapDefaultChallenge, "p", "6a"},
        {kKcapDefaultChallenge, "secret-pass", "25d54267755d23b6cc63a9"},
        {"0123456789abcdef", std::string(63, 'x'),
         "7e34263fa84129bbe845b1dcb2c7a47dbdc3b151135d0312de9f41b4966775fb32ccfd66b480196bf1711c8978c904874b622f6a15a8"
         "cc23644dda76323c8b"},
        {"ch", Bytes1To64(),
         "cf202b861e761b4483990f60945c30e0d82f94fc829ae2ddef165f49fafd0353a32589af2f4a53005129e2fae4ec32c6be69579ba0d8"
         "fcc1cc80b030cc8284e6"},
        {"ch", std::string(65, 'y'),
         "fbdf656aab482bcd0bdfc12275f7300c4a5a527bd906fe42d58ca4a29a943a98041aef0fe9ea458e3c6c2b935df8b44763a2e6204f9f"
         "c8c886ae449dafceb513"},
        {"a longer challenge text", std::string(200, 'z'),
         "e14214c686044a264f0d8b885a1931a05c553d208609d46d18814059dfc4ed9bfea75a007b431024d8605eee36c6a32f9c70a11e6191"
         "4cfcfc23ec3feae14f09"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.size());
        // The response starts with old text, so the comparison also shows that the builder
        // replaces the contents and does not append.
        Str challenge(c.challenge), key(c.key), response("old");
        ASSERT_TRUE(BuildKcapChallengeResponse(&challenge.s, &response.s, &key.s));
        EXPECT_EQ(response.Text(), c.answer);
        EXPECT_EQ(response.s.length, 2 * std::min<size_t>(c.key.size(), 64));
        EXPECT_EQ(challenge.Text(), c.challenge) << "inputs stay as they were";
        EXPECT_EQ(key.Text(), c.key);
    }
    EXPECT_EQ(std::string(kKcapDefaultChallenge).size(), 11u);
    // Two rows use the default challenge, so its log line is expected twice.
    EXPECT_EQ(log.Find("Challenged with <kel-default>").size(), 2u);
    for (const auto &line : log.Lines()) {
        EXPECT_EQ(line.message.find("secret-pass"), std::string::npos) << "the key is never logged";
    }
}

// The whole key counts (beyond the width too) and so does the challenge:
// a wrong password or another challenge gives another answer.
TEST(KcapChallengeResponseTest, EveryInputChangesTheAnswer) {
    // Scopes the log module without capturing. It is declared before the strings, so it is
    // destroyed after them.
    struct Module {
        Module() { EXPECT_TRUE(AppKcapClientInitialize()); }
        ~Module() { AppKcapClientUninitialize(); }
    } const module;
    const std::string key(80, 'k');
    // The two keys differ only in byte 80, well past the 64 that set the answer's length; the
    // challenges differ only in their last letter.
    Str challenge("challenge"), other("challengf"), right(key), wrongTail(key.substr(0, 79) + "K"), a(""), b(""),
        c("");
    ASSERT_TRUE(BuildKcapChallengeResponse(&challenge.s, &a.s, &right.s));
    ASSERT_TRUE(BuildKcapChallengeResponse(&challenge.s, &b.s, &wrongTail.s));
    ASSERT_TRUE(BuildKcapChallengeResponse(&other.s, &c.s, &right.s));
    EXPECT_NE(a.Text(), b.Text());
    EXPECT_NE(a.Text(), c.Text());
    EXPECT_EQ(a.Text().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(KcapChallengeResponseTest, AnEmptyInputLeavesTheResponseAndLogs) {
    keltest::LogCapture log("debug@AppKcap", AppKcapClientInitialize, AppKcapClientUninitialize);
    Str empty(""), text("abc"), response("kept");
    EXPECT_FALSE(BuildKcapChallengeResponse(&empty.s, &response.s, &text.s));
    EXPECT_FALSE(BuildKcapChallengeResponse(&text.s, &response.s, &empty.s));
    EXPECT_FALSE(BuildKcapChallengeResponse(nullptr, &response.s, &text.s));
    EXPECT_EQ(response.Text(), "kept");
    // Three calls are refused but two errors are expected: the empty challenge and the empty key
    // each log one, the null challenge logs none at this level.
    EXPECT_EQ(log.Messages("ERROR"),
              (std::vector<std::string>{"fnXorChallengeResponse - one of the string lengths are 0",
                                        "fnXorChallengeResponse - one of the string lengths are 0"}));
}

}  // namespace
