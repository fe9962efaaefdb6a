// Two clients in one call, directly through the router: what one user does
// in the call reaches the other as the other's user interface would learn
// it (chat as out-events, mutes and privacy in the far sink and pictures),
// and the manager's mute of a microphone holds against the user.
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTwoClientsTestSupport.h"

namespace {

// A suite of its own: the fixture lives in an unnamed namespace, so each
// file that includes it has its own class.
class TwoClientsInCallTest : public TwoClientsSuite {
  protected:
    // Sends a command to client i and waits for its out-event line.
    void Do(int i, const std::string &command, const std::string &line) {
        const size_t from = clients_[i]->Lines().size();
        ASSERT_TRUE(clients_[i]->Send(command));
        ASSERT_EQ(clients_[i]->WaitLine(line, from), line) << command;
    }
    // Waits until client i's sink hears the far client's tone, or holds
    // none of it.
    void WaitFarTone(int i, bool heard) {
        std::string seen;
        EXPECT_TRUE(keltest::WaitFor([&] {
            return heard ? Hears(kSides[i].sink, kSides[1 - i].hz, kSides[i].hz, &seen)
                         : Silent(kSides[i].sink, kSides[1 - i].hz, &seen);
        })) << kSides[i].name << (heard ? " hears " : " does not hear ") << kSides[1 - i].name << ": " << seen
            << "\n"
            << Routes();
    }
};

// Both join at the manager's command, hear and see each other, and each
// one's statistics show the other's audio and video received; then:
// group and private chat cross both ways as 2600 and 2601 with the sender's
// URI and text; a user's microphone mute silences the far tone and the
// unmute brings it back; the manager's mute (KCAP over the manager
// connection) holds through the user's unmute until the manager unmutes;
// the user's video privacy stops the far pictures and its end brings them
// back; the manager's leave ends both calls.
TEST_F(TwoClientsInCallTest, ChatMutesAndPrivacyReachTheFarClient) {
    conference_.RelayData(true);
    // As a router does: a participant whose camera stops keeps its place in
    // the others' selections (and comes back to it when the camera starts).
    conference_.KeepSelectionWhenVideoOff(true);
    ASSERT_NO_FATAL_FAILURE(SignInBoth());
    size_t marks[2];
    for (int i = 0; i < 2; ++i) {
        marks[i] = clients_[i]->Lines().size();
    }
    ASSERT_NO_FATAL_FAILURE(JoinBoth(RouterAddress("conf1"), marks));
    ASSERT_NO_FATAL_FAILURE(HearAndSeeEachOther());

    // Each client's statistics show the far member's audio and video
    // received at some rate: its tone is heard and its pictures are seen.
    ExpectBothMediaInTheStatistics();

    // Chat, both ways: group chat from each, private chat from each to the other.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kSides[i].name);
        const std::string from = MemberOf(i), to = MemberOf(1 - i);
        ASSERT_FALSE(from.empty());
        ASSERT_FALSE(to.empty());
        HeadlessClient *far = clients_[1 - i].get();
        const std::string group = std::string("hello all from ") + kSides[i].name;
        size_t mark = far->Lines().size();
        ASSERT_TRUE(clients_[i]->Send("chat " + group));
        std::string line = far->WaitLine("2600 ", mark);
        EXPECT_EQ(line.substr(0, 6 + from.size()), "2600 " + from + " ") << line;
        EXPECT_EQ(line.substr(line.size() - group.size()), group) << line;
        const std::string personal = std::string("just for you, ") + kSides[1 - i].name;
        mark = far->Lines().size();
        ASSERT_TRUE(clients_[i]->Send("chat to " + to + " " + personal));
        line = far->WaitLine("2601 ", mark);
        EXPECT_EQ(line.substr(0, 6 + from.size()), "2601 " + from + " ") << line;
        EXPECT_EQ(line.substr(line.size() - personal.size()), personal) << line;
    }

    // Alice's microphone: the user's mute and unmute, then the manager's
    // mute, which the user's unmute does not lift.
    Do(0, "mute microphone 1", "1500 1");
    WaitFarTone(1, false);
    Do(0, "mute microphone 0", "1500 0");
    WaitFarTone(1, true);
    ASSERT_TRUE(ServerMute(endpoints_[0], true));
    ASSERT_EQ(clients_[0]->WaitLine("1503 1"), "1503 1");
    WaitFarTone(1, false);
    Do(0, "mute microphone 1", "1500 1");
    Do(0, "mute microphone 0", "1500 0");
    {
        // After the user's unmute was applied: still silent. A tone let
        // through reads 8 and more in every recording; the receiver's
        // concealment of late packets under load, shaped like the last sound
        // it had, may leave a trace of the tone in one (seen up to 1.4), so
        // the test waits for a recording below an eighth of the faintest tone
        // heard.
        std::string seen;
        EXPECT_TRUE(keltest::WaitFor([&] { return Silent(kSides[1].sink, kSides[0].hz, &seen, 1.0); })) << seen;
    }
    const size_t beforeUnmute = clients_[0]->Lines().size();
    ASSERT_TRUE(ServerMute(endpoints_[0], false));
    ASSERT_EQ(clients_[0]->WaitLine("1503 0", beforeUnmute), "1503 0");
    WaitFarTone(1, true);

    // Bob's privacy stops his pictures at Alice's; its end brings them back.
    Do(1, "mute camera 1", "1502 1");
    std::string seen;
    EXPECT_TRUE(keltest::WaitFor([&] { return DecodedFrameRate(clients_[0].get(), &seen) == 0; })) << seen;
    Do(1, "mute camera 0", "1502 0");
    EXPECT_TRUE(keltest::WaitFor([&] { return Sees(clients_[0].get(), &seen); })) << seen << "\n" << Routes();

    ASSERT_NO_FATAL_FAILURE(LeaveBoth(marks));
    FinishBoth();
}

}  // namespace
