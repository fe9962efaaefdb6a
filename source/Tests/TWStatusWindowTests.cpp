// The status window, offscreen: its form, the newest message first with its
// icon, the device-loss lines, messages it does not show (and frees), Close
// emptying the list so a reopened window shows only what came after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Requests/TWRequestResponseUserMessage.h"
#include "source/Windows/TWStatusWindow.h"

namespace {

// Allocates the notice with new and gives it away: the tests pass it straight to OnAppendMessage
// and never delete it. An empty replacement gives the line that asks for an alternative, whether
// noAlternative is 0 or 1.
TWRequestResponse *StatusLost(const char *name, const char *replacement, int noAlternative) {
    auto *notice = new TWRequestResponseGetOrUpdateConfiguration();
    notice->ConfigurationType = TW_CONFIGURATION_TYPE_DEVICE_SELECTION_CHANGED;
    notice->DeviceLostName = name;
    notice->DeviceReplacementName = replacement;
    notice->DeviceLostNoAlternative = noAlternative;
    return notice;
}

// The number is cast to the message kind unchecked, so a test can also build a kind the window has
// no line for, such as 7.
TWRequestResponse *StatusUser(int kind) {
    return new TWRequestResponseUserMessage(TWUserMessageDefs::UserMessageType_(kind));
}

// Whether the row's icon is the warning's (it is the reddest of the two).
bool StatusWarningIcon(QListWidget *list, int row) {
    // Both icons are drawn at the same size and compared as images, because QIcon has no
    // comparison of its own.
    const QImage icon = list->item(row)->icon().pixmap(16, 16).toImage();
    const QImage warning = QIcon(":/images/status_icon_warning.png").pixmap(16, 16).toImage();
    return icon == warning;
}

TEST(StatusWindow, ItsFormIsTheOneUsersKnow) {
    TWApplication::LoadLanguage("en");
    TWStatusWindow window(nullptr, nullptr);
    EXPECT_EQ(window.objectName().toStdString(), "TWStatusWindow");
    EXPECT_EQ(window.size(), QSize(500, 200));
    // Minimum and maximum share the width of 500, so the window can only grow in height, from 200
    // to 250.
    EXPECT_EQ(window.minimumSize(), QSize(500, 200));
    EXPECT_EQ(window.maximumSize(), QSize(500, 250));
    EXPECT_EQ(window.Form().listStatus->geometry(), QRect(21, 21, 449, 117));
    EXPECT_TRUE(window.Form().listStatus->wordWrap());
    EXPECT_EQ(window.Form().StatusWindowCancelButton->geometry(), QRect(370, 150, 100, 25));
    EXPECT_EQ(window.Form().StatusWindowCancelButton->text().toStdString(), "Close");
    // The title is compared without the blanks around it, so padding in the translated text does
    // not matter.
    EXPECT_EQ(window.windowTitle().trimmed().toStdString(), "Status");
}

TEST(StatusWindow, TheNewestLineComesFirstWithItsIcon) {
    TWApplication::LoadLanguage("en");
    TWStatusWindow window(nullptr, nullptr);
    // Kind 2 goes in first and kind 0 second, so the camera line of kind 0 must stand in row 0 and
    // the connection line in row 1.
    window.OnAppendMessage(StatusUser(2));
    window.OnAppendMessage(StatusUser(0));
    EXPECT_EQ(window.GetLines(), (QStringList{"Error trying to start camera. Please verify that camera is not being "
                                              "used by another application.",
                                              "Message: Failed to connect (error 1001)"}));
    EXPECT_TRUE(StatusWarningIcon(window.GetList(), 0));
    EXPECT_TRUE(StatusWarningIcon(window.GetList(), 1));

    // Device losses, with the information icon; an empty replacement is none.
    window.OnAppendMessage(StatusLost("USB Cam", "Built-in Cam", 0));
    window.OnAppendMessage(StatusLost("Headset", "", 1));
    window.OnAppendMessage(StatusLost("Dock Mic", "", 0));
    // The list now has five rows, and mid(0, 3) takes the three device lines in the reverse of
    // their arrival.
    EXPECT_EQ(window.GetLines().mid(0, 3), (QStringList{"Dock Mic was lost. Please select an alternative.",
                                                        "Headset was lost. Please select an alternative.",
                                                        "USB Cam was lost. Using Built-in Cam instead."}));
    // Row 0 is now the Dock Mic line; the two warnings have moved down to rows 3 and 4.
    EXPECT_FALSE(StatusWarningIcon(window.GetList(), 0));

    // A kind it does not show adds nothing (and is freed: LeakSanitizer), and so does null.
    window.OnAppendMessage(StatusUser(7));
    window.OnAppendMessage(new TWRequestResponse(TW_REQUEST_TYPE_QUIT));
    window.OnAppendMessage(nullptr);
    // Two user messages and three device losses make five; the last three calls leave the count as
    // it was.
    EXPECT_EQ(window.GetLines().size(), 5);
}

TEST(StatusWindow, CloseEmptiesItSoAReopenedWindowShowsOnlyNewLines) {
    TWApplication::LoadLanguage("en");
    TWStatusWindow window(nullptr, nullptr);
    window.show();
    window.OnAppendMessage(StatusUser(3));
    window.OnAppendMessage(StatusUser(4));
    // The click goes through the real button, so this also covers the connection from the button
    // to hiding and emptying.
    QTest::mouseClick(window.Form().StatusWindowCancelButton, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.GetLines().isEmpty());
    // Appended while the window is hidden: the line must be kept and be there once the window is
    // shown.
    window.OnAppendMessage(StatusUser(1));
    window.show();
    EXPECT_EQ(window.GetLines().size(), 1);
    EXPECT_TRUE(window.GetLines().first().startsWith("Error trying to start microphone"));
}

TEST(StatusWindow, GoldenWithThreeLines) {
    TWApplication::LoadLanguage("en");
    QFile sheet(":/qss/default.qss");  // as the program sets it
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    TWStatusWindow window(nullptr, nullptr);
    window.OnAppendMessage(StatusUser(4));
    window.OnAppendMessage(StatusLost("USB Cam", "Built-in Cam", 0));
    window.OnAppendMessage(StatusUser(0));
    window.show();
    // An empty string means the picture matches; otherwise the text says what differs and becomes
    // the failure message.
    const QString difference = keltest::QtCompareGolden(window.grab().toImage(), "TWStatusWindow");
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
    // The style sheet belongs to the whole application, so it is taken off again for the tests
    // that run later in this process.
    qApp->setStyleSheet(QString());
}

}  // namespace
