// The room and developer windows on the program's own Xvfb with openbox, as
// the user meets them (room details, how to join a room link, its PIN, the
// developer settings): the room-link PIN prompt stays above the other
// windows, the fixed-size windows offer no maximise, and each is kept as a
// picture in Tests/shots/ (frame and title included).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <string>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Contacts/TWContact.h"
#include "source/Controller/TWController.h"
#include "source/Configuration/TWDevSettings.h"
#include "source/Login/TWFancyGuestPlaceHolderLineEdit.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Requests/TWRequestResponseRoomSetting.h"
#include "source/Rooms/TWRoomDetailsWindow.h"
#include "source/Rooms/TWRoomLinkAsGuest.h"
#include "source/Rooms/TWRoomLinkPin.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWOpenboxReady.h"

namespace {

std::string Property(WId window, const char *name) {
    const std::string xprop = KelTestFindProgram("xprop");
    keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment({"DISPLAY=" + keltest::QtXvfb()->Display()});
    return keltest::RunToEnd({xprop, "-id", std::to_string(window), name}, "", options).output;
}

void Shot(const char *name) {
    QTest::qWait(300);
    QDir().mkpath("shots");
    QApplication::primaryScreen()->grabWindow(0).save(QString("shots/%1.png").arg(name));
}

TEST(TWRoomWindowsX11, ThePinPromptStaysAboveAndTheFixedWindowsCannotBeMaximised) {
    KEL_TEST_QT_NEEDS_X11();
    ASSERT_FALSE(KelTestFindProgram("xprop").empty());
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    TWApplication::LoadLanguage("en");
    auto *bridge = new TWFakeKCP();
    for (int type = TW_REQUEST_TYPE_ROOM_URL_SETTING; type <= TW_REQUEST_TYPE_ROOM_MODERATOR_PIN; ++type) {
        bridge->SetScript(type, [type](TWRequestResponse *request) {
            auto *setting = static_cast<TWRequestResponseRoomSetting *>(request);
            setting->value = type == TW_REQUEST_TYPE_ROOM_URL_SETTING   ? "https://portal.test/join/Ab12"
                             : type == TW_REQUEST_TYPE_ROOM_PIN         ? "@@@@@@@@"
                             : type == TW_REQUEST_TYPE_ROOM_WEBCAST_PIN ? ""
                                                                        : "";
            return true;
        });
    }
    TWController controller(bridge);

    TWContact room;
    room.entityId = "room-7";
    room.entityType = 2;
    room.displayName = "Design Review";
    controller.ShowRoomDetailsWindow(&room);
    TWRoomDetailsWindow *details = controller.GetRoomDetailsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(details, 20000));
    ASSERT_TRUE(QTest::qWaitFor([details] { return !details->GetRoomLinkEdit()->text().isEmpty(); }, 20000));
    std::string actions;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            actions = Property(details->winId(), "_NET_WM_ALLOWED_ACTIONS");
            return actions.find("_NET_WM_ACTION_CLOSE") != std::string::npos;
        },
        20000))
        << actions;
    EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
    Shot("TWRoomDetailsWindow-x11");
    details->close();

    auto *prompt = new TWRequestResponsePromptForRoomLink();
    prompt->portalAddress = "https://portal.test";
    prompt->roomKey = "Ab12";
    controller.OnPlugInResponse(prompt);
    TWRoomLinkAsGuest *link = controller.GetRoomLinkAsGuestWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(link, 20000));
    QTest::keyClicks(link->GetUsernameEdit(), "Guest Gil");
    Shot("TWRoomLinkAsGuest-x11");
    link->close();

    auto *refused = new TWRequestResponseJoinLinkAsGuest();
    refused->portalAddress = "https://portal.test";
    refused->roomKey = "Ab12";
    refused->guestName = "Guest Gil";
    refused->errorCode = 6;
    controller.OnPlugInResponse(refused);
    TWRoomLinkPin *pin = controller.GetRoomLinkPinWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pin, 20000));
    std::string state;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            state = Property(pin->winId(), "_NET_WM_STATE");
            return state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
        },
        20000))
        << state;
    Shot("TWRoomLinkPin-x11");
    QTest::keyClicks(pin->GetPinEdit(), "1234");
    QTest::keyClick(pin->GetPinEdit(), Qt::Key_Return);
    // Asked again: the wrong-PIN text.
    auto *again = new TWRequestResponseJoinLinkAsGuest();
    again->portalAddress = "https://portal.test";
    again->roomKey = "Ab12";
    again->guestName = "Guest Gil";
    again->errorCode = 6;
    controller.OnPlugInResponse(again);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pin, 20000));
    EXPECT_TRUE(QTest::qWaitFor([pin] { return !pin->IsShaking(); }, 5000));
    Shot("TWRoomLinkPin-again-x11");
    pin->close();

    TWDevSettings::SetAccessCodeDigest(QCryptographicHash::hash("code", QCryptographicHash::Sha256));
    controller.OnLoggingEvent(TW_LOGGING_OPERATION_DEVELOPER_SETTINGS);
    TWDevSettings *dev = controller.GetDevSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dev, 20000));
    Shot("TWDevSettings-locked-x11");
    dev->GetCodeEdit()->setText("code");
    QTest::mouseClick(dev->GetEnterButton(), Qt::LeftButton);
    ASSERT_TRUE(dev->IsUnlocked());
    Shot("TWDevSettings-x11");
    TWDevSettings::SetAccessCodeDigest(QByteArray());
}

}  // namespace
