// The room windows against the scripted bridge: a room's settings (the five
// values fetched at each showing, PINs saved only when changed and complete,
// links created, removed after a question and copied, a refused PIN, another
// room selected), and the PIN a room link asks for (the join sent again with
// it and the choices of the join that asked, asked again in red, cancelled).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Contacts/TWContact.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Login/TWFancyGuestPlaceHolderLineEdit.h"
#include "source/Widgets/TWImageButton.h"
#include "source/Widgets/TWIntValidator.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Requests/TWRequestResponseRoomSetting.h"
#include "source/Rooms/TWRoomDetailsWindow.h"
#include "source/Login/TWGuestLoginButton.h"
#include "source/Rooms/TWRoomLinkAsGuest.h"
#include "source/Rooms/TWRoomLinkPin.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWFakeLog.h"
#include "source/Tests/Support/TWRecordingOpener.h"

namespace {

// What a user join carried when the bridge got it.
struct UserJoin {
    // Copied by value inside the bridge's script, so the tests can read it whatever becomes of the
    // request afterwards.
    QString portal, roomKey, user, password;
    bool signInFirst, samlUser, instantShare, muteCamera, muteMicrophone, muteSpeaker;
};

// What a room setting request carried when the bridge got it.
struct Setting {
    // One of the five room setting request types; Value() maps each to its answer.
    int type;
    // 2 fetches the value, 0 sets it (or creates a link) and 1 removes it.
    int command;
    QString room;
    QString name;
    QString value;
};

// The portal's side of one room: its links and whether it has each PIN.
struct Portal {
    // The scripts read these fields at each request, so a test can change the portal between two
    // showings. An empty link means the room has none. Set and remove requests are recorded but do
    // not change these fields, so a later fetch still gives the old values.
    QString roomLink = "https://portal.test/join/Ab12";
    QString webcastLink;
    bool roomPin = true;
    bool moderatorPin = true;
    bool webcastPin = false;
    // A PIN set is refused with subcode 12.
    bool refusePins = false;
    // Answers held back until released.
    bool hold = false;
};

// The scripts installed in SetUp record what reaches the bridge and answer from `portal`. Tests
// drive the controller or its windows, wait until a record has arrived, then compare it. Setting
// requests are answered by the script, while joins are left open and the tests deliver their
// answers through OnPlugInResponse.
class RoomWindows : public ::testing::Test {
  protected:
    // The cancel test also calls this by hand for each of its cases, so everything a case may have
    // filled has to be emptied here.
    void SetUp() override {
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWApplication::LoadLanguage("en");
        settings.clear();
        guestJoins.clear();
        userJoins.clear();
        userNames.clear();
        userKeys.clear();
        userJoinDetails.clear();
        // These choices live in the application's settings and outlast a test. Left in place, a
        // mute stored by one test would preset the buttons in the next.
        for (const char *key : {"cameraMute", "micMute", "speakerMute"}) {
            TWApplication::GetSettingsPtr()->remove(QString("callPref/%1").arg(key));
        }
        portal = Portal();
        // The scripts are installed before the controller is given the bridge, so no request can
        // reach it unscripted. The fixture keeps only a plain pointer and never deletes it.
        bridge = new TWFakeKCP();
        // This relies on the five setting types being consecutive, from the room link to the
        // moderator PIN, with the PIN types after both link types. The comparison with
        // TW_REQUEST_TYPE_ROOM_PIN below rests on the same order.
        for (int type = TW_REQUEST_TYPE_ROOM_URL_SETTING; type <= TW_REQUEST_TYPE_ROOM_MODERATOR_PIN; ++type) {
            bridge->SetScript(type, [this, type](TWRequestResponse *request) {
                auto *setting = static_cast<TWRequestResponseRoomSetting *>(request);
                std::lock_guard<std::mutex> lock(mutex);
                // Recorded before the answer is filled in, because a fetch overwrites
                // setting->value a few lines down and the record must show what was sent.
                settings.push_back({type, setting->command, setting->roomEntityId, setting->roomDisplayName,
                                    setting->value});
                if (setting->command == 2) {
                    setting->value = Value(type);
                } else if (setting->command == 0 && type >= TW_REQUEST_TYPE_ROOM_PIN && portal.refusePins) {
                    // Only setting a PIN is refused. Fetches and removals still succeed, so a
                    // window can be shown normally while refusePins is on.
                    setting->SetErrorSubcode(12);
                }
                // True lets the answer go back at once; false keeps the request unanswered.
                return !portal.hold;
            });
        }
        for (int type : {TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST, TW_REQUEST_TYPE_JOIN_LINK_AS_USER}) {
            bridge->SetScript(type, [this](TWRequestResponse *request) {
                std::lock_guard<std::mutex> lock(mutex);
                if (auto *guest = qobject_cast<TWRequestResponseJoinLinkAsGuest *>(request)) {
                    // The copy is rebuilt from the request's text form and belongs to the test.
                    // The PIN and the action are then set by hand, so the record has them whatever
                    // that text carries.
                    guestJoins.emplace_back(new TWRequestResponseJoinLinkAsGuest(*guest->GetString()));
                    guestJoins.back()->roomPin = guest->roomPin;
                    guestJoins.back()->action = guest->action;
                } else {
                    // The script is registered for two types only, so whatever is not a guest join
                    // is a user join and the cast holds.
                    auto *user = static_cast<TWRequestResponseJoinLinkAsUser *>(request);
                    // One entry goes into each of the four user lists per join, so the same index
                    // means the same join in all of them.
                    userJoins.push_back(user->roomPin);
                    userNames.push_back(user->userName);
                    userKeys.push_back(user->roomKey);
                    userJoinDetails.push_back({user->portalAddress, user->roomKey, user->userName, user->password,
                                               user->signInFirst, user->samlUser, user->instantShare,
                                               user->muteCamera, user->muteMicrophone, user->muteSpeaker});
                }
                // Joins are never answered here. A test that needs an answer builds one and hands
                // it to the controller.
                return false;
            });
        }
        controller = std::make_unique<TWController>(bridge);
        // The display name and the user name differ on purpose: a check can then tell which of the
        // two a request carried.
        controller->SetLoggedDisplayName("Zoe Owner");
        controller->SetLoggedUsername("zoe");
        room.entityId = "room-7";
        room.entityType = 2;
        room.displayName = "Design Review";
    }
    // The controller goes while the mutex and the lists still exist, as the scripts use them
    // through `this`. A second call finds an empty pointer and does nothing.
    void TearDown() override { controller.reset(); }

    // The PIN placeholders differ in length (12, 8 and 9), so a value shown in the wrong field is
    // noticed. The 12 also exceeds what a field holds. The script calls this with the mutex held,
    // so it must not lock again.
    QString Value(int type) const {
        switch (type) {
            case TW_REQUEST_TYPE_ROOM_URL_SETTING:
                return portal.roomLink;
            case TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING:
                return portal.webcastLink;
            case TW_REQUEST_TYPE_ROOM_PIN:
                return portal.roomPin ? "@@@@@@@@@@@@" : "";
            case TW_REQUEST_TYPE_ROOM_MODERATOR_PIN:
                return portal.moderatorPin ? "@@@@@@@@" : "";
            // The webcast PIN, the only one of the five types without a case of its own.
            default:
                return portal.webcastPin ? "@@@@@@@@@" : "";
        }
    }
    size_t SettingsSeen() {
        std::lock_guard<std::mutex> lock(mutex);
        return settings.size();
    }
    // Swapping empties the list under the lock, so the next count starts from zero and nothing
    // recorded in between is lost.
    std::vector<Setting> TakeSettings() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Setting> taken;
        taken.swap(settings);
        return taken;
    }
    // Shows the room and waits for its five answers.
    TWRoomDetailsWindow *ShowRoom(TWContact &contact) {
        // The count below includes requests left from before. Call TakeSettings() first where the
        // wait must be for this showing's own five.
        controller->ShowRoomDetailsWindow(&contact);
        TWRoomDetailsWindow *window = controller->GetRoomDetailsWindow();
        EXPECT_TRUE(QTest::qWaitFor([this] { return SettingsSeen() >= 5; }, 10000));
        // A request is recorded before its answer reaches the window, so five records do not yet
        // mean filled fields. This second wait looks at the window itself.
        EXPECT_TRUE(QTest::qWaitFor(
            [window, this] { return window->ArePinsFetched() && window->GetRoomLinkEdit()->text() == portal.roomLink; },
            10000));
        QCoreApplication::processEvents();
        return window;
    }
    // Real key events pass through the field's validator and its edit signals one character at a
    // time, which setText would not do. The text is added to what the field holds unless it is
    // selected first.
    static void Type(QLineEdit *edit, const QString &text) {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

    // Held by the scripts while they record, and by SettingsSeen() and TakeSettings().
    std::mutex mutex;
    std::vector<Setting> settings;
    std::vector<std::unique_ptr<TWRequestResponseJoinLinkAsGuest>> guestJoins;
    std::vector<QString> userJoins;
    std::vector<QString> userNames;
    std::vector<QString> userKeys;
    std::vector<UserJoin> userJoinDetails;
    Portal portal;
    TWContact room;
    TWFakeKCP *bridge = nullptr;
    // Declared last and so destroyed first, before the lists and the mutex that the bridge's
    // scripts refer to.
    std::unique_ptr<TWController> controller;
};

TEST(TWIntValidator, AnEmptyTextIsFineMoreThanTenIsRefusedElseOnlyTheDigitsStay) {
    struct Case {
        const char *text;
        QValidator::State state;
        const char *after;
    };
    // The length is judged before the other characters are dropped. "@@@@@@@@5" has 9 characters,
    // passes and shrinks to "5", while eleven "@" are refused although no digit is among them. A
    // refused text is left as it was.
    const std::vector<Case> cases = {
        {"", QValidator::Acceptable, ""},
        {"1234", QValidator::Acceptable, "1234"},
        {"@@@@@@@@5", QValidator::Acceptable, "5"},
        {"12a3-4", QValidator::Acceptable, "1234"},
        {"12345678901", QValidator::Invalid, "12345678901"},
        {"@@@@@@@@@@@", QValidator::Invalid, "@@@@@@@@@@@"},
    };
    TWIntValidator validator;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // validate() edits the text it is given, so each case works on its own copy.
        QString text = c.text;
        // For a text cut down to "5" the position 3 lies past the end, and the validator still
        // leaves it alone.
        int position = 3;
        EXPECT_EQ(validator.validate(text, position), c.state);
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(position, 3);
    }
}

TEST_F(RoomWindows, EveryShowingAsksForTheRoomsFiveValuesAndShowsThem) {
    portal.webcastLink = "";
    TWRoomDetailsWindow *window = ShowRoom(room);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Room Details - Design Review");
    const std::vector<Setting> asked = TakeSettings();
    // The order counts as well as the set: both links first, then the three PINs.
    const std::vector<int> order = {TW_REQUEST_TYPE_ROOM_URL_SETTING, TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING,
                                    TW_REQUEST_TYPE_ROOM_PIN, TW_REQUEST_TYPE_ROOM_MODERATOR_PIN,
                                    TW_REQUEST_TYPE_ROOM_WEBCAST_PIN};
    ASSERT_EQ(asked.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(asked[i].type, order[i]);
        EXPECT_EQ(asked[i].command, 2);
        EXPECT_EQ(asked[i].room, "room-7");
        EXPECT_EQ(asked[i].name, "Design Review");
    }
    EXPECT_EQ(window->GetRoomLinkEdit()->text(), "https://portal.test/join/Ab12");
    // The link is shown for reading only; it changes through the buttons beside it.
    EXPECT_FALSE(window->GetRoomLinkEdit()->isEnabled());
    EXPECT_TRUE(window->GetRemoveRoomLinkButton()->isEnabled());
    EXPECT_TRUE(window->GetCopyRoomLinkButton()->isEnabled());
    // No webcast link: nothing to remove or copy, one can be made.
    EXPECT_FALSE(window->GetRemoveWebcastLinkButton()->isEnabled());
    EXPECT_FALSE(window->GetCopyWebcastLinkButton()->isEnabled());
    EXPECT_TRUE(window->GetCreateWebcastLinkButton()->isEnabled());
    // The PINs the room has show as their (masked) placeholders, at most 10 long.
    EXPECT_EQ(window->GetRoomPinEdit()->text(), "@@@@@@@@@@");
    EXPECT_EQ(window->GetModeratorPinEdit()->text(), "@@@@@@@@");
    EXPECT_EQ(window->GetWebcastPinEdit()->text(), "");
    EXPECT_EQ(window->GetRoomPinEdit()->echoMode(), QLineEdit::Password);
    // The fields hold just what was fetched, so there is nothing to save.
    EXPECT_FALSE(window->GetSaveButton()->isEnabled());
    // The result of save() is not looked at, so a picture that cannot be written does not fail the
    // test.
    window->grab().save("shots/TWRoomDetailsWindow.png");

    // "My Room" is asked for under the signed-in user's name; hiding empties the fields.
    window->hide();
    EXPECT_EQ(window->GetRoomLinkEdit()->text(), "");
    TWContact mine = room;
    // The window looks at the display name here. The room keeps its id, and only the name sent
    // with the requests is replaced.
    mine.displayName = "My Room";
    ShowRoom(mine);
    for (const Setting &setting : TakeSettings()) {
        EXPECT_EQ(setting.name, "Zoe Owner");
    }
    // The second showing reused the window, so pointers to it and its fields stay good across
    // showings.
    EXPECT_EQ(controller->GetRoomDetailsWindow(), window);
}

TEST_F(RoomWindows, SaveWaitsForTheRoomsPinsAndSendsOnlyThePinsTheUserChanged) {
    // The five fetches reach the bridge and are recorded, but stay unanswered.
    portal.hold = true;
    controller->ShowRoomDetailsWindow(&room);
    TWRoomDetailsWindow *window = controller->GetRoomDetailsWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return SettingsSeen() == 5; }, 10000));
    // The fields do not hold the room's PINs yet: Save would clear them.
    EXPECT_FALSE(window->GetSaveButton()->isEnabled());
    // A click on a disabled button does nothing, so the count stays at the five fetches.
    QTest::mouseClick(window->GetSaveButton(), Qt::LeftButton);
    EXPECT_EQ(SettingsSeen(), 5u);
    window->hide();
    // The held fetches are dropped from the record; otherwise ShowRoom's count would be met before
    // the new ones arrive.
    TakeSettings();

    portal.hold = false;
    window = ShowRoom(room);
    TakeSettings();
    // Typing over the placeholder keeps only the digits typed.
    window->GetRoomPinEdit()->selectAll();
    // The placeholder fills the field to its 10 characters, so without the selection above the
    // digit would be the 11th and the validator would refuse it.
    Type(window->GetRoomPinEdit(), "1");
    EXPECT_EQ(window->GetRoomPinEdit()->text(), "1");
    // A PIN is complete from three digits on: Save stays off at "1" and "12" and comes on at
    // "123", the "x" having been dropped.
    EXPECT_FALSE(window->GetSaveButton()->isEnabled());
    Type(window->GetRoomPinEdit(), "2");
    EXPECT_FALSE(window->GetSaveButton()->isEnabled());
    Type(window->GetRoomPinEdit(), "x3");
    EXPECT_EQ(window->GetRoomPinEdit()->text(), "123");
    EXPECT_TRUE(window->GetSaveButton()->isEnabled());
    // "123" and these eight digits would make 11, so the last key, the final "1", is refused and
    // 10 digits remain.
    Type(window->GetRoomPinEdit(), "45678901");
    EXPECT_EQ(window->GetRoomPinEdit()->text(), "1234567890");
    QTest::mouseClick(window->GetSaveButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    // Saving lets go of the room as well as closing the window.
    EXPECT_EQ(window->GetContact(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([this] { return SettingsSeen() >= 2; }, 10000));
    // The changes (each answer fetches the values again).
    std::vector<Setting> saved;
    for (const Setting &setting : TakeSettings()) {
        // How many of the follow-up fetches have arrived by now varies, so they are filtered out
        // before counting.
        if (setting.command != 2) {
            saved.push_back(setting);
        }
    }
    // The moderator PIN still holds its placeholder: not sent. The empty
    // webcast PIN is removed (it had none).
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].type, TW_REQUEST_TYPE_ROOM_PIN);
    EXPECT_EQ(saved[0].command, 0);
    EXPECT_EQ(saved[0].value, "1234567890");
    EXPECT_EQ(saved[0].room, "room-7");
    EXPECT_EQ(saved[1].type, TW_REQUEST_TYPE_ROOM_WEBCAST_PIN);
    EXPECT_EQ(saved[1].command, 1);

    // Typed and taken back: nothing uncommitted.
    window = ShowRoom(room);
    TakeSettings();
    Type(window->GetWebcastPinEdit(), "12345");
    EXPECT_TRUE(window->GetSaveButton()->isEnabled());
    // Five keys typed, five taken back: the field equals the fetched empty value again, and Save
    // compares with that rather than remembering that something was typed.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(window->GetWebcastPinEdit(), Qt::Key_Backspace);
    }
    EXPECT_FALSE(window->GetSaveButton()->isEnabled());
    QTest::mouseClick(window->GetCancelButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    // A request sent by mistake would need a moment to reach the bridge. Without the pause the
    // zero below could be read too early.
    QTest::qWait(50);
    EXPECT_EQ(SettingsSeen(), 0u);
}

TEST_F(RoomWindows, ARefusedPinSaysInvalidPinAndTheValuesAreFetchedAgain) {
    portal.refusePins = true;
    TWRoomDetailsWindow *window = ShowRoom(room);
    TakeSettings();
    // Nothing needs selecting here, because the moderator placeholder has 8 characters. The "4"
    // makes 9, which the validator accepts and strips to "4", and the other digits follow as
    // usual.
    Type(window->GetModeratorPinEdit(), "4321");
    QTest::mouseClick(window->GetSaveButton(), Qt::LeftButton);
    // The refusal comes back as an answer through the event loop, so the box is not there yet when
    // the click returns.
    ASSERT_TRUE(QTest::qWaitFor([window] { return window->GetOpenMessageBox() != nullptr; }, 10000));
    EXPECT_EQ(window->GetOpenMessageBox()->text(), "Invalid PIN");
    window->GetOpenMessageBox()->button(QMessageBox::Ok)->click();
    // The refused set, then the values asked for again.
    const std::vector<Setting> sent = TakeSettings();
    // Only the first and the last request are pinned down, since the number of fetches recorded by
    // this point varies.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, TW_REQUEST_TYPE_ROOM_MODERATOR_PIN);
    EXPECT_EQ(sent[0].command, 0);
    EXPECT_EQ(sent[0].value, "4321");
    EXPECT_EQ(sent.back().command, 2);
}

TEST_F(RoomWindows, LinksAreCreatedRemovedOnlyAfterYesAndCopied) {
    TWRoomDetailsWindow *window = ShowRoom(room);
    TakeSettings();
    QTest::mouseClick(window->GetCopyRoomLinkButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://portal.test/join/Ab12");

    struct Case {
        const char *name;
        TWImageButton *button;
        // NoButton stands for a case in which no question is asked.
        QMessageBox::StandardButton answer;
        int command;  // -1: nothing sent
        int type;
    };
    // "No" comes before "Yes", so the link is still untouched when its removal is confirmed. The
    // later cases start from the same values, as the scripted portal keeps its links.
    const std::vector<Case> cases = {
        {"remove, No", window->GetRemoveRoomLinkButton(), QMessageBox::No, -1, TW_REQUEST_TYPE_ROOM_URL_SETTING},
        {"remove, Yes", window->GetRemoveRoomLinkButton(), QMessageBox::Yes, 1, TW_REQUEST_TYPE_ROOM_URL_SETTING},
        {"create webcast", window->GetCreateWebcastLinkButton(), QMessageBox::NoButton, 0,
         TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(c.button, Qt::LeftButton);
        if (c.answer != QMessageBox::NoButton) {
            // The box is already open when the click returns, so the question must not block the
            // caller. A blocking one would never let the test reach this line.
            QMessageBox *box = window->GetOpenMessageBox();
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->text().startsWith("Are you sure you want to remove this link?"));
            box->button(c.answer)->click();
        }
        if (c.command < 0) {
            // Time for a wrongly sent request to arrive before the count is read as zero.
            QTest::qWait(50);
            EXPECT_EQ(SettingsSeen(), 0u);
            continue;
        }
        // The change, then the five values again.
        ASSERT_TRUE(QTest::qWaitFor([this] { return SettingsSeen() == 6; }, 10000));
        // One change plus five fetches make the six waited for. Taking them leaves the list empty,
        // which the next case's count relies on.
        const std::vector<Setting> sent = TakeSettings();
        EXPECT_EQ(sent[0].type, c.type);
        EXPECT_EQ(sent[0].command, c.command);
        EXPECT_EQ(sent[0].room, "room-7");
        EXPECT_EQ(sent[1].command, 2);
    }
}

TEST_F(RoomWindows, AnotherRoomSelectedClosesTheWindowTheSameRoomDoesNot) {
    TWRoomDetailsWindow *window = ShowRoom(room);
    // A copy at another address with the same id: the window stays open, so rooms are told apart
    // by id and not by pointer.
    TWContact same = room;
    controller->OnInformContactSelectionChanged(&same);
    EXPECT_TRUE(window->isVisible());
    TWContact other = room;
    // Only the id differs. The name is still "Design Review", so the name cannot be what decides.
    other.entityId = "room-8";
    controller->OnInformContactSelectionChanged(&other);
    EXPECT_FALSE(window->isVisible());
    window = ShowRoom(room);
    // No selection at all counts as another room.
    controller->OnInformContactSelectionChanged(nullptr);
    EXPECT_FALSE(window->isVisible());
    // A sign-out drops it with the contacts window.
    controller->HideContactWindow();
    EXPECT_EQ(controller->GetRoomDetailsWindow(), nullptr);
}

// ---- The room-link PIN ----

TWRequestResponseJoinLinkAsGuest *GuestAnswer(uint32_t error) {
    // A new object each time, because it is handed to the controller and the tests do not touch it
    // again.
    auto *answer = new TWRequestResponseJoinLinkAsGuest();
    answer->portalAddress = "https://portal.test";
    answer->roomKey = "Ab12";
    answer->guestName = "Guest Gil";
    // The tests pass 6, the code on which the controller asks for a room PIN.
    answer->errorCode = error;
    answer->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    return answer;
}

TEST_F(RoomWindows, AGuestLinkAskingForAPinJoinsWithItAndTheChoicesOfTheJoinThatAsked) {
    auto *join = new TWRequestResponseJoinLinkAsGuest();
    join->portalAddress = "https://portal.test";
    join->roomKey = "Ab12";
    join->guestName = "Guest Gil";
    // Three choices are set and the microphone is left alone, so a repeated join that sets all of
    // them, or none, is caught.
    join->instantShare = true;
    join->muteCamera = true;
    join->muteSpeaker = true;
    controller->OnRequest(join);
    ASSERT_TRUE(QTest::qWaitFor([this] { return bridge->Requests().size() >= 1 && guestJoins.size() == 1; }, 10000));

    // The answer carries the portal, the room and the name but none of the choices set above.
    // Those can only come from the join the controller remembered.
    controller->OnPlugInResponse(GuestAnswer(6));
    TWRoomLinkPin *pin = controller->GetRoomLinkPinWindow();
    ASSERT_NE(pin, nullptr);
    EXPECT_TRUE(pin->isVisible());
    EXPECT_EQ(pin->windowTitle(), "https://portal.test");
    EXPECT_EQ(pin->GetPinLabel()->text(), " Enter Room PIN");
    EXPECT_EQ(pin->GetPinLabel()->styleSheet(), "");
    EXPECT_EQ(pin->GetPinEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pin->GetPinEdit()->maxLength(), 15);
    EXPECT_FALSE(pin->GetDoneButton()->isEnabled());
    // Enter with nothing typed sends nothing.
    QTest::keyClick(pin->GetPinEdit(), Qt::Key_Return);
    EXPECT_TRUE(pin->isVisible());
    Type(pin->GetPinEdit(), "9876");
    EXPECT_TRUE(pin->GetDoneButton()->isEnabled());
    pin->grab().save("shots/TWRoomLinkPin.png");
    QTest::keyClick(pin->GetPinEdit(), Qt::Key_Return);
    EXPECT_FALSE(pin->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([this] { return guestJoins.size() == 2; }, 10000));
    // Entry 0 is the join that led to the question, entry 1 the one sent with the PIN.
    const TWRequestResponseJoinLinkAsGuest &again = *guestJoins[1];
    EXPECT_EQ(again.portalAddress, "https://portal.test");
    EXPECT_EQ(again.roomKey, "Ab12");
    EXPECT_EQ(again.guestName, "Guest Gil");
    EXPECT_EQ(again.roomPin, "9876");
    // 0 joins; giving up a link sends 1 instead.
    EXPECT_EQ(again.action, 0);
    EXPECT_TRUE(again.versionChecked);
    EXPECT_TRUE(again.instantShare);
    EXPECT_TRUE(again.muteCamera);
    EXPECT_FALSE(again.muteMicrophone);
    EXPECT_TRUE(again.muteSpeaker);
    // Not kept in the window once sent.
    EXPECT_EQ(pin->GetPinEdit()->text(), "");
}

TEST_F(RoomWindows, AWrongPinIsSaidInRedUntilANewLinkArrives) {
    struct Step {
        const char *name;
        bool newLink;
        const char *label;
        const char *style;
    };
    // The steps share one window and build on each other. The PIN sent at the end of one step is
    // what makes the next prompt a repeated one, unless a new link comes in between.
    const std::vector<Step> steps = {
        {"first prompt", false, " Enter Room PIN", ""},
        {"asked again", false, "The PIN you entered is incorrect", "color: red;"},
        {"and again", false, "The PIN you entered is incorrect", "color: red;"},
        {"a new link", true, " Enter Room PIN", ""},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.newLink) {
            // The prompt lives on the stack, so it goes through this direct call, which leaves it
            // to the caller. OnPlugInResponse is given objects made with new.
            TWRequestResponsePromptForRoomLink prompt;
            controller->ShowRoomLinkAsGuestWindow(&prompt, false);
        }
        controller->OnPlugInResponse(GuestAnswer(6));
        TWRoomLinkPin *pin = controller->GetRoomLinkPinWindow();
        ASSERT_TRUE(pin->isVisible());
        EXPECT_EQ(pin->GetPinLabel()->text(), step.label);
        EXPECT_EQ(pin->GetPinLabel()->styleSheet(), step.style);
        // The PIN refused a moment ago is not offered again.
        EXPECT_EQ(pin->GetPinEdit()->text(), "");
        if (std::string(step.style).empty()) {
            EXPECT_FALSE(pin->IsShaking());
        } else {
            EXPECT_TRUE(pin->IsShaking());
            // The first edit gives the field its normal look back; the red text stays.
            Type(pin->GetPinEdit(), "1");
            EXPECT_TRUE(pin->GetPinEdit()->styleSheet().contains("border-image"));
            EXPECT_EQ(pin->GetPinLabel()->styleSheet(), "color: red;");
            // Takes the "1" away, so that "1111" is entered the same way in each step.
            pin->GetPinEdit()->clear();
        }
        Type(pin->GetPinEdit(), "1111");
        QTest::mouseClick(pin->GetDoneButton(), Qt::LeftButton);
        EXPECT_FALSE(pin->isVisible());
        // The shaking can go on after the window has closed. It has to end here, or the last step,
        // which expects a still window, would see the movement of the step before.
        if (pin->IsShaking()) {
            ASSERT_TRUE(QTest::qWaitFor([pin] { return !pin->IsShaking(); }, 10000));
        }
    }
}

TEST_F(RoomWindows, CancelGivesUpAGuestLinkOnceAndAUserLinkSilently) {
    struct Case {
        const char *name;
        bool guest;
        // How many guest requests giving up should send. A user link sends none of either kind.
        size_t cancels;
    };
    for (const Case &c : std::vector<Case>{{"guest", true, 1}, {"user", false, 0}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh controller and empty lists, so the counts below belong to that
        // case alone.
        SetUp();
        if (c.guest) {
            controller->OnPlugInResponse(GuestAnswer(6));
        } else {
            auto *answer = new TWRequestResponseJoinLinkAsUser();
            answer->portalAddress = "https://portal.test";
            answer->roomKey = "Cd34";
            // The error code alone brings up the PIN window here; the response type is not set.
            answer->errorCode = 6;
            controller->OnPlugInResponse(answer);
        }
        TWRoomLinkPin *pin = controller->GetRoomLinkPinWindow();
        ASSERT_TRUE(pin->isVisible());
        QTest::mouseClick(pin->GetCancelButton(), Qt::LeftButton);
        EXPECT_FALSE(pin->isVisible());
        EXPECT_FALSE(pin->IsFreshLinkAttempt());
        // For the user case the wait below is met at once by an empty list. The pause before it
        // gives a stray request time to arrive, and the one after it would reveal a second cancel.
        QTest::qWait(50);
        ASSERT_TRUE(QTest::qWaitFor([&] { return guestJoins.size() == c.cancels; }, 10000));
        QTest::qWait(50);
        EXPECT_EQ(guestJoins.size(), c.cancels);
        EXPECT_TRUE(userJoins.empty());
        if (c.guest) {
            // The cancel travels as a guest join whose action is 1, where a real join has 0.
            EXPECT_EQ(guestJoins[0]->action, 1);
        }
        TearDown();
    }
}

TEST_F(RoomWindows, AUserLinkJoinsWithThePinUnderTheSignedInUsersName) {
    auto *answer = new TWRequestResponseJoinLinkAsUser();
    answer->portalAddress = "https://portal.test";
    answer->roomKey = "Cd34";
    answer->errorCode = 6;
    controller->OnPlugInResponse(answer);
    TWRoomLinkPin *pin = controller->GetRoomLinkPinWindow();
    ASSERT_NE(pin, nullptr);
    // The answer built above names no user, so the name checked further down has to come from the
    // controller.
    Type(pin->GetPinEdit(), "2468");
    QTest::mouseClick(pin->GetDoneButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return userJoins.size() == 1; }, 10000));
    EXPECT_EQ(userJoins[0], "2468");
    // The user name is sent here, not the display name "Zoe Owner".
    EXPECT_EQ(userNames[0], "zoe");
    EXPECT_EQ(userKeys[0], "Cd34");
    EXPECT_TRUE(guestJoins.empty());
}

// ---- How to join a room link ----

TWRequestResponsePromptForRoomLink *LinkPrompt() {
    // Given to OnPlugInResponse, it is no longer the test's to touch. A test that calls
    // ShowRoomLinkAsGuestWindow directly deletes it itself.
    auto *prompt = new TWRequestResponsePromptForRoomLink();
    prompt->portalAddress = "https://portal.test";
    prompt->roomKey = "Ab12";
    return prompt;
}

TEST_F(RoomWindows, AGuestJoinsUnderTheTypedNameWithTheRememberedChoices) {
    // Remembered from an earlier link.
    TWApplication::SetConfig("callPref", "micMute", true);
    // With no signed-in name, the name field holds only what the test types.
    controller->SetLoggedDisplayName("");
    controller->OnPlugInResponse(LinkPrompt());
    TWRoomLinkAsGuest *link = controller->GetRoomLinkAsGuestWindow();
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isVisible());
    EXPECT_FALSE(link->IsUserMode());
    EXPECT_EQ(link->windowTitle(), "https://portal.test");
    EXPECT_EQ(link->GetWelcomeLabel()->text(), "Welcome!");
    // The portal's address without its scheme.
    EXPECT_EQ(link->GetCleanPortalName(), "portal.test");
    EXPECT_FALSE(link->GetPasswordEdit()->isVisible());
    EXPECT_FALSE(link->GetConnectButton()->IsButtonEnabled());
    // The microphone follows the stored choice. The camera has none, as SetUp removed it, and so
    // starts unmuted.
    EXPECT_TRUE(link->IsMicMuted());
    EXPECT_FALSE(link->IsCameraMuted());
    // Enter with no name sends nothing.
    QTest::keyClick(link->GetUsernameEdit(), Qt::Key_Return);
    EXPECT_TRUE(link->isVisible());
    Type(link->GetUsernameEdit(), "Guest Gil");
    EXPECT_TRUE(link->GetConnectButton()->IsButtonEnabled());
    QTest::mouseClick(link->GetCameraButton(), Qt::LeftButton);
    EXPECT_TRUE(link->IsCameraMuted());
    // The click stores the choice at once, without waiting for the join.
    EXPECT_TRUE(TWApplication::GetConfig("callPref", "cameraMute").toBool());
    EXPECT_EQ(link->GetCameraButton()->toolTip(), "Camera OFF upon connection");
    link->grab().save("shots/TWRoomLinkAsGuest.png");
    // The signal is emitted directly, so this covers what Connect does and not how the button
    // takes a mouse click.
    emit link->GetConnectButton()->clicked();
    EXPECT_FALSE(link->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([this] { return guestJoins.size() == 1; }, 10000));
    EXPECT_EQ(guestJoins[0]->portalAddress, "https://portal.test");
    EXPECT_EQ(guestJoins[0]->roomKey, "Ab12");
    EXPECT_EQ(guestJoins[0]->guestName, "Guest Gil");
    EXPECT_EQ(guestJoins[0]->roomPin, "");
    // The three values have three sources: the camera was clicked, the microphone was stored
    // earlier and the speaker has its default.
    EXPECT_TRUE(guestJoins[0]->muteCamera);
    EXPECT_TRUE(guestJoins[0]->muteMicrophone);
    EXPECT_FALSE(guestJoins[0]->muteSpeaker);
    EXPECT_FALSE(guestJoins[0]->instantShare);
}

TEST_F(RoomWindows, InUserModeTheUserSignsInFirstAndEnterAsksForWhatIsMissing) {
    controller->OnPlugInResponse(LinkPrompt());
    TWRoomLinkAsGuest *link = controller->GetRoomLinkAsGuestWindow();
    ASSERT_NE(link, nullptr);
    // Called directly in place of a click on the mode link; it switches between guest and user
    // mode.
    link->OnLoginModesChanged();
    EXPECT_TRUE(link->IsUserMode());
    EXPECT_EQ(link->GetPromptLabel()->text(), "Please log in to join.");
    EXPECT_TRUE(link->GetLoginModesLabel()->text().contains("Join as a guest."));
    // The signed-in user name comes in as a suggestion.
    EXPECT_EQ(link->GetUsernameEdit()->text(), "zoe");
    // The fields glide to their places, so the final position is waited for. The password field
    // ends 50 below the user name.
    ASSERT_TRUE(QTest::qWaitFor([link] { return link->GetPasswordEdit()->geometry() == QRect(30, 275, 274, 37); },
                                5000));
    EXPECT_EQ(link->GetUsernameEdit()->geometry(), QRect(30, 225, 274, 37));
    EXPECT_FALSE(link->GetConnectButton()->IsButtonEnabled());
    link->GetShareCheckbox()->setChecked(true);
    // Enter with the password missing sends nothing, and the window stays open.
    QTest::keyClick(link->GetUsernameEdit(), Qt::Key_Return);
    EXPECT_TRUE(link->isVisible());
    Type(link->GetPasswordEdit(), "s3cret");
    EXPECT_TRUE(link->GetConnectButton()->IsButtonEnabled());
    link->grab().save("shots/TWRoomLinkAsGuest-user.png");
    // Enter joins without the instant share the box asks for (only Connect takes it).
    QTest::keyClick(link->GetPasswordEdit(), Qt::Key_Return);
    EXPECT_FALSE(link->isVisible());
    // Signed in first by the controller: the join waits as the pending room link.
    ASSERT_NE(controller->GetLogin()->GetPendingRoomLink(), nullptr);
    // The pending link stays with the login object; the test only looks at it.
    const TWRequestResponseJoinLinkAsUser *pending = controller->GetLogin()->GetPendingRoomLink();
    EXPECT_EQ(pending->roomKey, "Ab12");
    EXPECT_TRUE(pending->signInFirst);
    EXPECT_FALSE(pending->instantShare);

    // Back to guest mode: the password field goes and is emptied on the next link.
    controller->OnPlugInResponse(LinkPrompt());
    // The same window is used for the new link and falls back to guest mode by itself.
    EXPECT_FALSE(link->IsUserMode());
    EXPECT_EQ(link->GetPasswordEdit()->text(), "");
}

TEST_F(RoomWindows, SignedInToTheLinksPortalOnlyConnectIsOffered) {
    controller->GetLogin()->SetLoggedPortal("portal.test");
    controller->GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    controller->OnPlugInResponse(LinkPrompt());
    TWRoomLinkAsGuest *link = controller->GetRoomLinkAsGuestWindow();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetWelcomeLabel()->text(), "Welcome back!");
    EXPECT_FALSE(link->GetUsernameEdit()->isVisible());
    EXPECT_FALSE(link->GetLoginModesLabel()->isVisible());
    // With the name fields gone, Connect moves up into their place.
    EXPECT_EQ(link->GetConnectButton()->geometry().topLeft(), QPoint(30, 230));
    EXPECT_TRUE(link->GetConnectButton()->IsButtonEnabled());
    link->GetShareCheckbox()->setChecked(true);
    emit link->GetConnectButton()->clicked();
    ASSERT_TRUE(QTest::qWaitFor([this] { return userJoinDetails.size() == 1; }, 10000));
    // The user is signed in to this portal already, so no sign-in comes before the join.
    EXPECT_FALSE(userJoinDetails[0].signInFirst);
    // Connect takes the share box into account, unlike Enter in the password field.
    EXPECT_TRUE(userJoinDetails[0].instantShare);
    // This join carries the display name, where the join sent from the PIN window carries the user
    // name "zoe".
    EXPECT_EQ(userJoinDetails[0].user, "Zoe Owner");

    // Another portal: asked as a guest.
    auto *other = LinkPrompt();
    // Only the portal differs, and the sign-in to the first one no longer counts.
    other->portalAddress = "https://elsewhere.test";
    controller->OnPlugInResponse(other);
    EXPECT_TRUE(link->GetUsernameEdit()->isVisible());
}

TEST_F(RoomWindows, AFailedSignInComesBackInUserModeInRed) {
    controller->OnPlugInResponse(LinkPrompt());
    TWRoomLinkAsGuest *link = controller->GetRoomLinkAsGuestWindow();
    controller->SetLoggedDisplayName("");
    link->OnLoginModesChanged();
    ASSERT_TRUE(QTest::qWaitFor([link] { return link->GetPasswordEdit()->geometry() == QRect(30, 275, 274, 37); },
                                5000));
    link->GetUsernameEdit()->setText("zoe");
    Type(link->GetPasswordEdit(), "wrong");
    // Hidden without joining, so the typed name and password stay in the fields, as the checks at
    // the end need.
    link->hide();
    TWRequestResponsePromptForRoomLink *failed = LinkPrompt();
    // Marks the prompt as the return from a failed sign-in, which selects user mode and the red
    // text.
    failed->credentialsMode = true;
    controller->ShowRoomLinkAsGuestWindow(failed, false);
    // The direct call leaves the prompt with the test, and the checks that follow show the window
    // does not need it any longer.
    delete failed;
    EXPECT_TRUE(link->isVisible());
    EXPECT_TRUE(link->IsUserMode());
    EXPECT_EQ(link->GetWelcomeLabel()->text(), "Invalid Username or Password, please try again");
    EXPECT_EQ(link->GetWelcomeLabel()->styleSheet(), "color: red;");
    EXPECT_FALSE(link->GetPromptLabel()->isVisible());
    // Both entries are kept for correcting, whereas an ordinary new link empties the password.
    EXPECT_EQ(link->GetUsernameEdit()->text(), "zoe");
    EXPECT_EQ(link->GetPasswordEdit()->text(), "wrong");
    EXPECT_TRUE(link->GetPasswordEdit()->isVisible());
    EXPECT_TRUE(link->IsShaking());
    link->grab().save("shots/TWRoomLinkAsGuest-failed.png");
}

TEST_F(RoomWindows, SharingOnConnectionMutesAllWithoutStoringAndClearingBringsTheStoredBack) {
    // Only the speaker is stored as muted. After the box is cleared it must differ from the other
    // two, which shows that the stored values return and not one common default.
    TWApplication::SetConfig("callPref", "speakerMute", true);
    controller->OnPlugInResponse(LinkPrompt());
    TWRoomLinkAsGuest *link = controller->GetRoomLinkAsGuestWindow();
    // A real click: setChecked() would change the box without emitting clicked().
    QTest::mouseClick(link->GetShareCheckbox(), Qt::LeftButton);
    ASSERT_TRUE(link->GetShareCheckbox()->isChecked());
    EXPECT_TRUE(link->IsCameraMuted());
    EXPECT_TRUE(link->IsMicMuted());
    EXPECT_TRUE(link->IsSpeakerMuted());
    // The camera shows as muted, yet nothing was written for it. The muting lasts only as long as
    // the box is ticked.
    EXPECT_FALSE(TWApplication::ExistConfig("callPref", "cameraMute"));
    QTest::mouseClick(link->GetShareCheckbox(), Qt::LeftButton);
    // The camera and the microphone have no stored choice and go back to unmuted.
    EXPECT_FALSE(link->IsCameraMuted());
    EXPECT_FALSE(link->IsMicMuted());
    EXPECT_TRUE(link->IsSpeakerMuted());
}


// Single sign-on configured after the window came up: the mode link opens
// the portal's sign-on page through the checked opener (a web address only)
// and sends one user join marked for single sign-on, without credentials,
// sign-in or instant share; the window closes in guest mode.
TEST_F(RoomWindows, TheModeLinkUnderSingleSignOnOpensTheSignOnPageAndSendsASingleSignOnJoin) {
    // Lives across both cases, so the final check sees everything that was opened in either of
    // them.
    TWRecordingOpener opener;
    struct Case {
        const char *signOnAddress;
        bool opened;
    };
    const Case cases[] = {{"file:///etc/passwd", false}, {"https://sso.portal.test/login", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signOnAddress);
        TalvoClientFakeReset();  // this case's log lines only
        // Single sign-on has to be off while the prompt is shown and is turned on further down.
        // That way the mode link must read the setting when it is followed, not when the window
        // came up.
        TWApplication::SetConfig("external", "AuthenticationMethod", QString());
        controller->OnPlugInResponse(LinkPrompt());
        TWRoomLinkAsGuest *link = controller->GetRoomLinkAsGuestWindow();
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(link->isVisible());
        ASSERT_TRUE(link->GetLoginModesLabel()->isVisible());
        // Ticked so that the check on instantShare below shows the box being ignored on this path.
        link->GetShareCheckbox()->setChecked(true);
        TWApplication::SetConfig("external", "AuthenticationMethod", QString("SAML"));
        TWApplication::SetConfig("external", "SAMLAuthenticationUrl", QString(c.signOnAddress));
        // The list grows over both cases, so each one waits for a single entry more than it found.
        const size_t before = userJoinDetails.size();
        emit link->GetLoginModesLabel()->linkActivated("http://changeModes");
        ASSERT_TRUE(QTest::qWaitFor([&] { return userJoinDetails.size() == before + 1; }, 10000));
        const UserJoin &join = userJoinDetails.back();
        // The join goes out in both cases, even when the sign-on address is refused and no page
        // opens.
        EXPECT_TRUE(join.samlUser);
        EXPECT_FALSE(join.signInFirst);
        EXPECT_FALSE(join.instantShare);
        EXPECT_EQ(join.password, "");
        EXPECT_EQ(join.portal, "https://portal.test");
        EXPECT_EQ(join.roomKey, "Ab12");
        EXPECT_FALSE(link->isVisible());
        EXPECT_FALSE(link->IsUserMode());
        EXPECT_EQ(controller->GetLogin()->GetPendingRoomLink(), nullptr);
        // The refusal is logged for the file address and must be absent for the web one. The log
        // was reset at the start of the case, so an earlier line cannot satisfy this.
        EXPECT_EQ(TWFakeLogHas("Refused to open a URL (scheme \"file\""), !c.opened);
    }
    // Only the web address reached the desktop's opener.
    EXPECT_EQ(opener.WaitForOpened(10000), "https://sso.portal.test/login\n");
    // SetUp does not touch these settings, so they are emptied here to keep later tests out of
    // single sign-on.
    TWApplication::SetConfig("external", "AuthenticationMethod", QString());
    TWApplication::SetConfig("external", "SAMLAuthenticationUrl", QString());
}

}  // namespace
