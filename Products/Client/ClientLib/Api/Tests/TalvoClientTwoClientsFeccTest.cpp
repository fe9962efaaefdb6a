// Two clients in one call, directly through the router, as users whose
// identities differ only by a trailing digit (user1 and user10): far-end
// camera commands reach the other client's camera and a command for one's
// own camera stays at home; chat reaches each of them, the conference's echo
// of one's own broadcast is dropped; the participant details carry what the
// conference data says of the far member; a room system's send bandwidth
// sets the sender's video rate and caps its camera's encoder, down to what
// the far client receives.
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTwoClientsTestSupport.h"

namespace {

// The clients' endpoint names: the first is the start of the second.
constexpr const char *kUsers[2] = {"user1", "user10"};

class TwoClientsFeccTest : public TwoClientsSuite {
  protected:
    // As the fixture's sign-in, with the clients named kUsers (their homes,
    // devices and logs stay the fixture's) at a portal that offers the
    // router's participant information.
    void SignInUsers() {
        ASSERT_TRUE(portal_->SetScenario(ManagerScenario(
            "km@127.0.0.1:" + std::to_string(manager_->Port()),
            {{"GetPortalFeaturesRequest",
              Answer("GetPortalFeaturesResponse",
                     {{"PortalFeature", R"([["feature","RouterParticipantInformation"],["enable","true"]])"}})}},
            "2.1.5")));
        SignInBoth(kUsers);
    }
    // The roster entry of user i.
    std::string UserUri(int i) {
        for (const std::string &uri : conference_.Roster()) {
            if (uri.find(std::string("-") + kUsers[i] + "@") != std::string::npos) {
                return uri;
            }
        }
        return "";
    }
    // The generic data the focus heard from the members, from index from on:
    // {source, protocol, content}.
    struct Data {
        std::string source, protocol, content;
    };
    std::vector<Data> HeardData(size_t from) {
        std::vector<Data> out;
        const std::vector<std::string> heard = conference_.Heard();
        for (size_t i = from; i < heard.size(); ++i) {
            std::istringstream in(heard[i]);
            std::string word;
            Data d;
            if (in >> word >> d.source >> d.protocol && word == "data") {
                std::getline(in, d.content);
                d.content.erase(0, d.content.find_first_not_of(' '));
                out.push_back(d);
            }
        }
        return out;
    }
    // The lines of client i from index from on that start with prefix.
    std::vector<std::string> LinesOf(int i, const std::string &prefix, size_t from) {
        std::vector<std::string> out;
        const std::vector<std::string> lines = clients_[i]->Lines();
        for (size_t k = from; k < lines.size(); ++k) {
            if (lines[k].rfind(prefix, 0) == 0) {
                out.push_back(lines[k]);
            }
        }
        return out;
    }
    // The received video rate (kbit/s over the statistics' last one-second
    // pass) client i's statistics give of the participant uri; -1 when none
    // of its participants is uri.
    int VideoKbpsOf(int i, const std::string &uri) {
        for (const StatsLine &s : Stats(clients_[i].get())) {
            if (s.uri == uri) {
                return static_cast<int>(s.video);
            }
        }
        return -1;
    }
    // The details client i gives of the participant uri (the "details" line's
    // words after the index), empty when none of its participants is uri.
    std::string DetailsOf(int i, const std::string &uri) {
        for (unsigned index = 0; index < 4; ++index) {
            const std::string line = clients_[i]->Ask("details " + std::to_string(index), "details ");
            const std::string head = "details " + std::to_string(index) + " ";
            if (line.rfind(head, 0) != 0) {
                return "";
            }
            if (line.compare(head.size(), uri.size() + 1, uri + " ") == 0) {
                return line.substr(head.size());
            }
        }
        return "";
    }
};

// A participant table of the conference data naming both members.
std::string ParticipantTable(const std::string uris[2]) {
    std::string rows;
    for (int i = 0; i < 2; ++i) {
        rows += "<Participants><InfoType>Add</InfoType><AltId>e" + std::to_string(i) + "</AltId><EndpointId>e" +
                std::to_string(i) + "</EndpointId><ParticipantUri>" + uris[i] + "</ParticipantUri><UserId>SID:m-" +
                kUsers[i] + ":seat" + std::to_string(i) + "</UserId><ClientType>" + (i == 0 ? "Guest" : "Recorder") +
                "</ClientType><Clearance>" + (i == 0 ? "Moderator" : "Owner") +
                "</Clearance><Job>None</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked>"
                "<ShareBlocked>false</ShareBlocked></Participants>";
    }
    return "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
           "<ParticipantTable><Full>true</Full><Updates>" +
           rows + "</Updates></ParticipantTable></ConfDataMessage>";
}

TEST_F(TwoClientsFeccTest, CameraControlChatDetailsAndSendBandwidthBetweenUser1AndUser10) {
    conference_.RelayData(true);
    conference_.KeepSelectionWhenVideoOff(true);
    // The router takes up to 10 Mbit/s from each member, as it tells them:
    // what a member sends is divided within the least of that, its own
    // maximum and what its link is measured to carry.
    router_->SetReceiveBandwidth(10000000);
    ASSERT_NO_FATAL_FAILURE(SignInUsers());
    size_t marks[2];
    for (int i = 0; i < 2; ++i) {
        marks[i] = clients_[i]->Lines().size();
    }
    ASSERT_NO_FATAL_FAILURE(JoinBoth(RouterAddress("conf1"), marks));
    ASSERT_NO_FATAL_FAILURE(HearAndSeeEachOther());
    const std::string uris[2] = {UserUri(0), UserUri(1)};
    ASSERT_FALSE(uris[0].empty());
    ASSERT_FALSE(uris[1].empty());

    // ---- far-end camera control ----
    {
        struct Row {
            const char *name;
            int from;
            unsigned command;
        } const rows[] = {
            {"pan right", 0, 0}, {"pan left", 0, 1}, {"tilt up", 0, 2},  {"tilt down", 0, 3},
            {"zoom in", 0, 4},   {"zoom out", 0, 5}, {"back: pan left", 1, 1}, {"back: zoom in", 1, 4},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(r.name);
            const int to = 1 - r.from;
            const size_t mark = clients_[to]->Lines().size();
            ASSERT_TRUE(clients_[r.from]->Send("camera " + uris[to] + " " + std::to_string(r.command)));
            EXPECT_EQ(clients_[to]->WaitLine("2101 ", mark), "2101 " + uris[r.from] + " " + std::to_string(r.command))
                << Joined(clients_[to]->Lines());
        }
        // A command for one's own camera is raised at home and never sent:
        // the next command, sent to the far camera, is the only one the
        // focus hears and the far client raises.
        const size_t heard = conference_.Heard().size();
        size_t near = clients_[0]->Lines().size(), far = clients_[1]->Lines().size();
        ASSERT_TRUE(clients_[0]->Send("camera " + uris[0] + " 4"));
        EXPECT_EQ(clients_[0]->WaitLine("2101 ", near), "2101 " + uris[0] + " 4");
        ASSERT_TRUE(clients_[0]->Send("camera " + uris[1] + " 5"));
        EXPECT_EQ(clients_[1]->WaitLine("2101 ", far), "2101 " + uris[0] + " 5");
        EXPECT_EQ(LinesOf(1, "2101 ", far).size(), 1u);
        EXPECT_EQ(LinesOf(0, "2101 ", near).size(), 1u);
        EXPECT_EQ(HeardData(heard).size(), 1u);
    }

    // ---- chat and participant details ----
    {
        // Each gets the other's group chat (user1 is a part of user10's
        // identity text, and the other way round the texts differ).
        std::string names[2];
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(kUsers[i]);
            const std::string text = std::string("hello from ") + kUsers[i];
            const size_t mark = clients_[1 - i]->Lines().size();
            ASSERT_TRUE(clients_[i]->Send("chat " + text));
            const std::string line = clients_[1 - i]->WaitLine("2600 ", mark);
            const std::string head = "2600 " + uris[i] + " [";
            ASSERT_EQ(line.substr(0, head.size()), head) << line;
            const size_t close = line.find("] ", head.size());
            ASSERT_NE(close, std::string::npos) << line;
            names[i] = line.substr(head.size(), close - head.size());
            EXPECT_EQ(line.substr(close + 2), text);
        }
        // The conference's echo of user1's broadcast back to user1 is
        // dropped; the same text from user10 is shown (and shown alone).
        const size_t heard = conference_.Heard().size();
        ASSERT_TRUE(clients_[0]->Send("chat once more from user1"));
        ASSERT_TRUE(keltest::WaitFor([&] { return !HeardData(heard).empty(); }));
        const Data sent = HeardData(heard).front();
        EXPECT_NE(sent.content.find("once more from user1"), std::string::npos) << sent.content;
        const size_t mark = clients_[0]->Lines().size();
        bool echoed = false, relayed = false;
        OnFocusLoop([&] {
            echoed = conference_.SendData(uris[0], sent.protocol.c_str(), sent.content.c_str(), uris[0].c_str());
            relayed = conference_.SendData(uris[0], sent.protocol.c_str(), sent.content.c_str(), uris[1].c_str());
        });
        ASSERT_TRUE(echoed && relayed);
        EXPECT_EQ(clients_[0]->WaitLine("2600 ", mark), "2600 " + uris[1] + " [" + names[1] + "] once more from user1");
        EXPECT_EQ(LinesOf(0, "2600 ", mark).size(), 1u) << Joined(clients_[0]->Lines());

        // The conference data's participant table: each client's details of
        // the far member carry its identifiers, kind and role, and the name
        // its chat came with.
        const std::string table = ParticipantTable(uris);
        for (int i = 0; i < 2; ++i) {
            bool sentTable = false;
            OnFocusLoop([&] { sentTable = conference_.SendData(uris[i], "ConfData", table.c_str(), nullptr); });
            ASSERT_TRUE(sentTable);
        }
        const std::string expected[2] = {
            uris[0] + " [" + names[0] + "] m-user1 seat0 1 3",
            uris[1] + " [" + names[1] + "] m-user10 seat1 2 1",
        };
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(kUsers[i]);
            std::string details;
            EXPECT_TRUE(keltest::WaitFor([&] {
                details = DetailsOf(i, uris[1 - i]);
                return details == expected[1 - i];
            })) << details;
        }
    }

    // ---- the send bandwidth ----
    {
        // Audio's share off the top; the camera's encoder gets no more than
        // that, and less when its picture needs less.
        std::istringstream answer(clients_[0]->Ask("bandwidth 500000", "bandwidth "));
        std::string word;
        unsigned video = 0, camera = 0;
        ASSERT_TRUE(answer >> word >> video >> camera);
        EXPECT_EQ(video, 453920u);
        EXPECT_GT(camera, 0u);
        EXPECT_LE(camera, 453920u);
        EXPECT_EQ(clients_[0]->Ask("bandwidth 100000", "bandwidth "), "bandwidth 53920 53920");
        // All ones: the last one given again.
        EXPECT_EQ(clients_[0]->Ask("bandwidth 4294967295", "bandwidth "), "bandwidth 53920 53920");
        // The far client still sees the pictures.
        std::string seen;
        EXPECT_TRUE(keltest::WaitFor([&] { return Sees(clients_[1].get(), &seen); })) << seen;
        // And receives the capped client's video at about the cap: five
        // one-second figures of its statistics in a row average at most a
        // quarter above the 53.92 kbit/s (the encoder's overshoot, and an
        // intra picture now and then), and no less than a quarter of it.
        // Without the cap reaching the encoder it stays at 150 kbit/s and
        // more.
        constexpr int kCapKbps = 54, kWindow = 5;
        std::vector<int> figures;
        auto last = std::chrono::steady_clock::now();
        auto average = [&] {
            int sum = 0;
            for (size_t k = figures.size() - kWindow; k < figures.size(); ++k) {
                sum += figures[k];
            }
            return sum / kWindow;
        };
        EXPECT_TRUE(keltest::WaitFor([&] {
            // One figure per pass of the statistics (a pass a second).
            const auto now = std::chrono::steady_clock::now();
            if (now - last < std::chrono::seconds(1)) {
                return false;
            }
            last = now;
            const int kbps = VideoKbpsOf(1, uris[0]);
            if (kbps < 0) {
                return false;
            }
            figures.push_back(kbps);
            return figures.size() >= static_cast<size_t>(kWindow) && average() <= kCapKbps * 5 / 4 &&
                   average() >= kCapKbps / 4;
        })) << ::testing::PrintToString(figures);
    }

    ASSERT_NO_FATAL_FAILURE(LeaveBoth(marks));
    FinishBoth();
}

}  // namespace
