// A user in a call shares a window, then the screen, then stops, on the
// program's own Xvfb with openbox: the call window, the controller and the
// bridge on its thread, the fake client library reporting the real windows
// on that display. The share drop-down offers them (never the client's
// own), a chosen window becomes the library's share event with its X
// window, the only screen shrinks the call window to a small window that
// stays on top at the bottom left, and "Stop Sharing" ends the share and
// puts the window back where it was; the shares others send are offered
// by name in the toggle-share drop-down. Pictures are kept as
// Tests/shots/TWCallWindowShare-*.png.
#include <gtest/gtest.h>
#include <string.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/CallWindow/TWCallWindow.h"
#include "source/CallWindow/TWCallWindowToolbarShareDropDown.h"
#include "source/CallWindow/TWCallWindowToolbarToggleShareDropDown.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Toolbars/TWToolBarButtonDropDownItemListMenu.h"
#include "source/Tests/Support/TWFakeLog.h"
#include "source/Tests/Support/TWOpenboxReady.h"

// Qt is not built with ThreadSanitizer (see the bridge's own suite).
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

constexpr int kShareX11WaitMs = 20000;

struct ShareX11Window {
    std::string application;
    std::string title;
    uint32_t id;
};

// What the library reports: the windows the test made and the display's screen.
struct ShareX11Desktop {
    std::mutex mutex;
    std::vector<ShareX11Window> windows;
    QRect screen;
};

std::vector<std::string> ShareX11Events() {
    std::vector<std::string> out;
    for (const TalvoClientFakeRecord &record : TalvoClientFakeRecords()) {
        if (record.kind != TalvoClientFakeRecord::Event) {
            continue;
        }
        if (record.code == TALVO_CLIENT_IN_EVENT_UNSHARE) {
            out.push_back("unshare");
        } else if (record.code == TALVO_CLIENT_IN_EVENT_SHARE && record.bytes.size() == sizeof(TalvoClientInEventShare_)) {
            TalvoClientInEventShare_ share;
            memcpy(&share, record.bytes.data(), sizeof share);
            out.push_back(share.kind == 1 ? "window " + std::to_string(share.window)
                                          : "screen " + std::string(share.screenId));
        }
    }
    return out;
}

std::string ShareX11State(WId window) {
    const std::string xprop = KelTestFindProgram("xprop");
    keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment({"DISPLAY=" + keltest::QtXvfb()->Display()});
    return keltest::RunToEnd({xprop, "-id", std::to_string(window), "_NET_WM_STATE"}, "", options).output;
}

QString ShareX11RowText(TWToolBarButtonDropDownItemListMenu *menu, int row) {
    QListWidgetItem *item = menu->item(row);
    if (!item->text().isEmpty()) {
        return item->text();
    }
    QWidget *widget = menu->itemWidget(item);
    const QList<QLabel *> labels = widget != nullptr ? widget->findChildren<QLabel *>() : QList<QLabel *>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

// Opens the share drop-down from the Share button, as the user does, and
// waits for the bridge's list to fill it.
TWCallWindowToolbarShareDropDown *ShareX11Open(TWCallWindow *window) {
    TWCallWindowToolbarShareDropDown *dropDown = window->GetShareDropDown();
    QTest::mouseClick(window->GetShareButton(), Qt::LeftButton);
    if (!QTest::qWaitFor([dropDown] { return dropDown->isVisible() && dropDown->menu->count() > 0; }, kShareX11WaitMs)) {
        return nullptr;
    }
    return dropDown;
}

// Clicks the row whose text starts with the given text; false when none does.
bool ShareX11Choose(TWCallWindowToolbarShareDropDown *dropDown, const QString &text) {
    TWToolBarButtonDropDownItemListMenu *menu = dropDown->menu;
    for (int row = 0; row < menu->count(); ++row) {
        if (ShareX11RowText(menu, row).startsWith(text)) {
            const QPoint centre = menu->visualItemRect(menu->item(row)).center();
            QTest::mouseClick(menu->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
            return true;
        }
    }
    return false;
}

void ShareX11Shot(const char *name) {
    QTest::qWait(200);
    QDir().mkpath("shots");
    QApplication::primaryScreen()->grabWindow(0).save(QString("shots/TWCallWindowShare-%1.png").arg(name));
}

TEST(CallWindowShareX11, AUserInACallSharesAWindowThenTheOnlyScreenAndStops) {
    KEL_TEST_QT_NEEDS_X11();
    ASSERT_FALSE(KelTestFindProgram("xprop").empty());
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    TWApplication::LoadLanguage("en");
    TWControllerTimingReset();
    TWBridgeTimingReset();

    QLabel report("  Quarterly figures");
    report.setWindowTitle("Quarterly Report");
    report.setGeometry(520, 80, 360, 240);
    QLabel slides("  Slide 1 of 12");
    slides.setWindowTitle("Slides");
    slides.setGeometry(560, 360, 320, 200);
    for (QWidget *w : {static_cast<QWidget *>(&report), static_cast<QWidget *>(&slides)}) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kShareX11WaitMs));
    }

    auto desktop = std::make_shared<ShareX11Desktop>();
    desktop->screen = QApplication::primaryScreen()->geometry();
    TalvoClientFakeReset();
    TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
    script.requests[TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS] = [desktop](void *data, uint32_t) {
        auto *record = static_cast<TalvoClientRequestGetWindowsAndDesktops_ *>(data);
        std::lock_guard<std::mutex> lock(desktop->mutex);
        for (size_t i = 0; i < desktop->windows.size(); ++i) {
            TW_RECORD_PUT(record->applicationNames[i], QByteArray(desktop->windows[i].application.c_str()));
            TW_RECORD_PUT(record->windowNames[i], QByteArray(desktop->windows[i].title.c_str()));
            record->windowIds[i] = desktop->windows[i].id;
        }
        record->numWindows = uint32_t(desktop->windows.size());
        record->numDesktops = 1;
        TW_RECORD_PUT(record->desktopNames[0], QByteArray("Display 1"));
        TW_RECORD_PUT(record->desktopIds[0], QByteArray("xvfb-screen-0"));
        const QRect s = desktop->screen;
        record->desktopBounds[0] = {s.x(), s.y(), s.width(), s.height()};
        record->desktopWorkAreas[0] = {s.x(), s.y(), s.width(), s.height()};
        record->desktopDensities[0] = {96, 96, true, {}};
        return 0u;
    };
    TalvoClientFakeSetScript(script);
    auto controller = std::make_unique<TWController>();
    ASSERT_TRUE(QTest::qWaitFor([] { return TWFakeLogHas(">>>>>>> Login failed"); }, kShareX11WaitMs));
    controller->OnConferenceActive("Weekly Review", false);
    TWCallWindow *window = controller->GetCallWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kShareX11WaitMs));
    window->move(40, 60);
    window->resize(760, 460);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->pos() == QPoint(40, 60); }, kShareX11WaitMs));
    const QRect before(window->pos(), window->size());
    const WId videoId = window->GetVideoWidget()->winId();
    {
        std::lock_guard<std::mutex> lock(desktop->mutex);
        desktop->windows = {{"editor", "Quarterly Report", static_cast<uint32_t>(report.winId())},
                            {"viewer", "Slides", static_cast<uint32_t>(slides.winId())},
                            {"Quor", "Weekly Review", static_cast<uint32_t>(window->winId())}};
    }

    // The list: the two windows (not the client's own), the screen, nothing to stop.
    TWCallWindowToolbarShareDropDown *dropDown = ShareX11Open(window);
    ASSERT_NE(dropDown, nullptr);
    std::vector<QString> rows;
    for (int row = 0; row < dropDown->menu->count(); ++row) {
        rows.push_back(ShareX11RowText(dropDown->menu, row));
    }
    const QString screenRow =
        QString("Display 1 (%1x%2)===").arg(desktop->screen.width()).arg(desktop->screen.height());
    EXPECT_EQ(rows, (std::vector<QString>{"editor-Quarterly Report", "viewer-Slides", screenRow}));
    EXPECT_LT(dropDown->geometry().bottom(), window->GetShareButton()->mapToGlobal(QPoint(0, 0)).y());
    ShareX11Shot("list");

    // A window: the library shares that X window; the call window stays.
    ASSERT_TRUE(ShareX11Choose(dropDown, "editor-Quarterly Report"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !ShareX11Events().empty(); }, kShareX11WaitMs));
    EXPECT_EQ(ShareX11Events(), std::vector<std::string>{"window " + std::to_string(report.winId())});
    EXPECT_EQ(window->GetSharedWindowId(), QString::number(report.winId()));
    EXPECT_EQ(window->GetShareButton()->text(), "Stop Sharing");
    EXPECT_FALSE(window->IsInSingleScreenShareMode());
    EXPECT_EQ(QRect(window->pos(), window->size()), before);

    // The only screen: the window shrinks to 430 by 160 at the bottom left and stays on top.
    dropDown = ShareX11Open(window);
    ASSERT_NE(dropDown, nullptr);
    EXPECT_EQ(ShareX11RowText(dropDown->menu, dropDown->menu->count() - 1), "Stop Sharing===");
    ASSERT_TRUE(ShareX11Choose(dropDown, "Display 1"));
    ASSERT_TRUE(QTest::qWaitFor([] { return ShareX11Events().size() >= 3; }, kShareX11WaitMs));
    EXPECT_EQ(ShareX11Events(), (std::vector<std::string>{"window " + std::to_string(report.winId()), "unshare",
                                                         "screen xvfb-screen-0"}));
    EXPECT_TRUE(window->IsInSingleScreenShareMode());
    EXPECT_TRUE(window->IsStayingOnTop());
    // The library's view is still the window it was given.
    EXPECT_EQ(window->GetVideoWidget()->winId(), videoId);
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->size() == QSize(430, 160) && window->pos() == QPoint(10, area.bottom() - 277); },
        kShareX11WaitMs))
        << window->pos().x() << "," << window->pos().y() << " " << window->width() << "x" << window->height();
    std::string state;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            state = ShareX11State(window->winId());
            return state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
        },
        kShareX11WaitMs))
        << state;
    ShareX11Shot("single-screen");

    // Stop: the library's share ends and the window is back where it was.
    dropDown = ShareX11Open(window);
    ASSERT_NE(dropDown, nullptr);
    ASSERT_TRUE(ShareX11Choose(dropDown, "Stop Sharing"));
    ASSERT_TRUE(QTest::qWaitFor([] { return ShareX11Events().size() >= 4; }, kShareX11WaitMs));
    EXPECT_EQ(ShareX11Events().back(), "unshare");
    EXPECT_TRUE(window->GetSharedWindowId().isEmpty());
    EXPECT_FALSE(window->IsInSingleScreenShareMode());
    EXPECT_FALSE(window->IsStayingOnTop());
    EXPECT_EQ(window->GetVideoWidget()->winId(), videoId);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QRect(window->pos(), window->size()) == before; }, kShareX11WaitMs))
        << window->pos().x() << "," << window->pos().y() << " " << window->width() << "x" << window->height();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ShareX11State(window->winId()).find("_NET_WM_STATE_ABOVE") == std::string::npos; },
        kShareX11WaitMs));
    EXPECT_EQ(window->GetShareButton()->text(), "Start Sharing");
    ShareX11Shot("stopped");

    // Shares others send: offered by name in the toggle-share drop-down.
    for (const char *name : {"Ann Lee", "Bob Ray"}) {
        auto *notice = new TWRequestResponseScreenSharingAction();
        notice->action = TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED;
        notice->shareName = name;
        notice->shareUri = QString("scip:%1").arg(name);
        window->OnResponse(notice);
    }
    QTest::mouseClick(window->GetToggleShareButton(), Qt::LeftButton);
    TWToolBarButtonDropDownItemList *received = window->GetToggleShareDropDown();
    ASSERT_TRUE(QTest::qWaitFor([received] { return received->isVisible(); }, kShareX11WaitMs));
    EXPECT_EQ(received->menu->count(), 3);
    ShareX11Shot("received");
    received->hide();

    controller.reset();
    TalvoClientFakeReset();
}

}  // namespace
