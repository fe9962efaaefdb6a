// The call window's share drop-downs and share control, offscreen: the rows
// the share drop-down offers in each sharing state (the call window's own
// window never), the received shares in the toggle-share drop-down and the
// requests a choice there sends, how a screen share meets the window's
// screen, and the drop-down panel's pointer and size.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/CallWindow/TWCallWindow.h"
#include "source/CallWindow/TWCallWindowToolbarShareDropDown.h"
#include "source/CallWindow/TWCallWindowToolbarToggleShareDropDown.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Widgets/TWHLayout.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"
#include "source/Toolbars/TWToolBarButtonDropDownItemListMenu.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/linux/TWScreenAppShareManager.h"

namespace {

// One row as the user sees it: its text, identifier, whether it is
// highlighted and whether it carries a check box (checked or not).
struct CallShareRow {
    std::string text;
    int id;
    bool highlighted;
    std::string box;  // "", "[ ]" or "[x]"
    // Lets whole row lists be compared with one EXPECT_EQ, so that a missing, extra or misplaced
    // row fails as well as a wrong one.
    bool operator==(const CallShareRow &o) const {
        return text == o.text && id == o.id && highlighted == o.highlighted && box == o.box;
    }
};

// googletest uses this to print both lists when they differ; without it a failure would show the
// rows as raw bytes.
std::ostream &operator<<(std::ostream &out, const CallShareRow &row) {
    return out << "{" << row.text << ", " << row.id << ", " << row.highlighted << ", " << row.box << "}";
}

// Reads the menu back from its items and not from the data it was built from, so the tests see
// what was really put on screen.
std::vector<CallShareRow> CallShareRows(TWToolBarButtonDropDownItemListMenu *menu) {
    std::vector<CallShareRow> rows;
    for (int i = 0; i < menu->count(); ++i) {
        QListWidgetItem *item = menu->item(i);
        std::string text = item->text().toStdString();
        // Some rows have no text of their own and show a widget instead, so the text is taken from
        // the label inside it. With several labels the last one found is used.
        if (text.empty() && menu->itemWidget(item) != nullptr) {
            for (QLabel *label : menu->itemWidget(item)->findChildren<QLabel *>()) {
                text = label->text().toStdString();
            }
        }
        QCheckBox *box = TWHLayout::FindRowCheckBox(menu, item);
        const QColor colour = item->background().color();
        // A row without an identifier reads as 0, because toInt() of an empty value is 0. The
        // brush style is checked along with the colour, so an item with no background set does not
        // count as highlighted.
        rows.push_back({text, item->data(Qt::UserRole).toInt(),
                        item->background().style() != Qt::NoBrush && colour == QColor(173, 221, 80),
                        box == nullptr ? "" : box->isChecked() ? "[x]" : "[ ]"});
    }
    return rows;
}

// Stands in for the library's answer to a request for the local windows and screens: two windows,
// 501 and 502, and one screen with the identifier 1.
std::unique_ptr<TWRequestResponseScreenSharingAction> CallShareAnswer() {
    auto answer = std::make_unique<TWRequestResponseScreenSharingAction>();
    answer->action = TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
    answer->origin = TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR;
    // The second window has no title, which covers the row text: "Editor" with "Notes" becomes
    // "Editor-Notes", while "Viewer" stands alone without a dash.
    answer->applications = {SharedWindow("Editor", "Notes", 501), SharedWindow("Viewer", "", 502)};
    TWSharedScreen screen;
    // The two sizes differ on purpose. The rows show 2880x1800, so a drop-down that took the other
    // size, 1440x900, would fail.
    screen.Init("Display 1", 2880, 1800, 0, 0, 1, 1440, 900);
    answer->screens = {screen};
    return answer;
}

// Each case sets up the sharing state, builds a new drop-down and compares its complete list of
// rows, so their order and the closing row are checked too.
TEST(CallWindowShare, TheShareListsRowsFollowTheSharingState) {
    TWApplication::LoadLanguage("en");
    TWController controller(new TWFakeKCP());
    TWCallWindow window(nullptr, &controller);
    struct Case {
        const char *what;
        bool multiShare;
        const char *current;
        bool screenShareMode;
        bool activeSelection;  // a share list in use with Viewer chosen
        std::vector<CallShareRow> rows;
    };
    // What is shared now is highlighted and adds a stop row with identifier 0. With several shares
    // allowed, the windows get check boxes but the screen does not, and the last row starts
    // sharing (-2) while none is chosen and stops it once one is. In the share toolbar the windows
    // are left out, and the last row is present even when nothing is shared, then as the way out
    // of that mode.
    const Case cases[] = {
        {"nothing shared",
         false,
         "",
         false,
         false,
         {{"Editor-Notes", 501, false, ""}, {"Viewer", 502, false, ""}, {"Display 1 (2880x1800)===", 1, false, ""}}},
        {"the screen shared",
         false,
         "1",
         false,
         false,
         {{"Editor-Notes", 501, false, ""},
          {"Viewer", 502, false, ""},
          {"Display 1 (2880x1800)===", 1, true, ""},
          {"Stop Sharing===", 0, false, ""}}},
        {"a window shared", false, "502", false, false,
         {{"Editor-Notes", 501, false, ""},
          {"Viewer", 502, true, ""},
          {"Display 1 (2880x1800)===", 1, false, ""},
          {"Stop Sharing===", 0, false, ""}}},
        {"several at once, none chosen",
         true,
         "",
         false,
         false,
         {{"Editor-Notes", 501, false, "[ ]"},
          {"Viewer", 502, false, "[ ]"},
          {"Display 1 (2880x1800)===", 1, false, ""},
          {"Start Sharing===", -2, false, ""}}},
        {"several at once, one chosen",
         true,
         "",
         false,
         true,
         {{"Editor-Notes", 501, false, "[ ]"},
          {"Viewer", 502, false, "[x]"},
          {"Display 1 (2880x1800)===", 1, false, ""},
          {"Stop Sharing===", 0, false, ""}}},
        {"the share toolbar, nothing shared", false, "", true, false,
         {{"Display 1 (2880x1800)", 1, false, ""}, {"Exit Screen Share Mode===", 0, false, ""}}},
        {"the share toolbar, the screen shared", false, "1", true, false,
         {{"Display 1 (2880x1800)", 1, true, ""}, {"Stop Sharing===", 0, false, ""}}},
    };
    for (const Case &c : cases) {
        // A setting for the whole program, not for this window, so each case sets it anew and it
        // is switched off again after the loop.
        TWCustomizationManager::SetIsMultiShareOn(c.multiShare);
        if (c.activeSelection) {
            auto active = QSharedPointer<TWScreenAppShareManager>::create();
            active->AddApp(TWSharedApp("Viewer", QImage(), 502, false));
            // The chosen windows live in a share list of their own, apart from the list of what
            // can be shared. Marking Viewer here is what ticks its box and turns the last row from
            // start to stop.
            active->GetApp(0)->selected = true;
            controller.SetLastActiveShareManager(active);
        } else {
            // The controller is shared by all cases, so the active list of an earlier case has to
            // be cleared or its choice would appear in this one.
            controller.SetLastActiveShareManager(QSharedPointer<TWScreenAppShareManager>());
        }
        QPushButton host;
        QString current = c.current;
        TWCallWindowToolbarShareDropDown dropDown(&host, current, &window, c.screenShareMode);
        dropDown.SetController(&controller);
        auto answer = CallShareAnswer();
        // The call window's own window, when listed, is never offered.
        answer->applications.append(SharedWindow("Quorum", "Self", static_cast<uint32_t>(window.winId())));
        // Stores the library's list; Setup then builds the rows from it, so the two calls must
        // come in this order.
        dropDown.SetShareListFromBackend(answer.get());
        dropDown.Setup();
        // The answer held three windows but two are expected: the one with the call window's own
        // identifier has been left out.
        EXPECT_EQ(CallShareRows(dropDown.menu), c.rows) << c.what;
        // The list shown is the controller's last share list.
        ASSERT_NE(controller.GetLastShareManager(), nullptr) << c.what;
        EXPECT_EQ(controller.GetLastShareManager()->GetScreenCount(), 1) << c.what;
        // The list is 25 pixels a row; the panel 10 wider and higher than the list.
        EXPECT_EQ(dropDown.menu->height(), 25 * dropDown.menu->count()) << c.what;
        EXPECT_EQ(dropDown.height(), dropDown.menu->contentsRect().height() + 10) << c.what;
        // The answer is gone: the next rows come from the desktop itself (no windows offscreen).
        answer.reset();
        dropDown.Setup();
        // Which rows the desktop gives depends on the machine, so it is only checked that there
        // are some. This also shows that Setup can run again after the answer it was given has
        // been deleted.
        EXPECT_EQ(CallShareRows(dropDown.menu).empty(), false) << c.what;
    }
    TWCustomizationManager::SetIsMultiShareOn(false);
    controller.SetLastActiveShareManager(QSharedPointer<TWScreenAppShareManager>());
}

// The requests the window sent, as "<action>:<name or window>[:screen][:single]", deleting them.
std::vector<std::string> CallShareSent(QSignalSpy &spy) {
    // The spy keeps bare pointers, so this helper acts as the receiver: it reads each request,
    // deletes it and then clears the spy. Without the clear, the next call would read deleted
    // objects.
    std::vector<std::string> out;
    for (const QList<QVariant> &arguments : spy) {
        auto *request = arguments.at(0).value<TWRequestResponse *>();
        auto *share = qobject_cast<TWRequestResponseScreenSharingAction *>(request);
        // Requests of other kinds are left out of the result but still deleted below, so an
        // expected list speaks for the sharing requests alone.
        if (share != nullptr) {
            // The name is used when there is one, otherwise the window number: viewing Ann's share
            // gives "3:Ann", and sharing window 501 gives "6:501".
            std::string text = std::to_string(share->action) + ":" +
                               (share->shareName.isEmpty() ? std::to_string(share->windowId) : share->shareName.toStdString());
            text += share->screenShare ? ":screen" : "";
            text += share->singleScreenShare ? ":single" : "";
            out.push_back(text);
        }
        delete request;
    }
    spy.clear();
    return out;
}

// Builds the kind of notice that reports a change to a received share. The tests hand it to
// OnResponse and do not delete it.
TWRequestResponseScreenSharingAction *CallShareNotice(int action, const char *name, const char *uri) {
    auto *notice = new TWRequestResponseScreenSharingAction();
    notice->action = action;
    notice->shareName = name;
    notice->shareUri = uri;
    return notice;
}

TEST(CallWindowShare, ReceivedSharesAreOfferedByNameAndTheChoiceIsSent) {
    // QSignalSpy stores the arguments of a signal as QVariant values, so the pointer type must be
    // registered under the name the signal uses before a spy is made.
    qRegisterMetaType<TWRequestResponse *>("TWRequestResponse*");
    TWApplication::LoadLanguage("en");
    TWCallWindow window(nullptr, nullptr);
    window.SetActiveConference(true, false);
    QSignalSpy sent(&window, &TWCallWindow::SendRequest);
    TWCallWindowToolbarToggleShareDropDown *dropDown = window.GetToggleShareDropDown();
    dropDown->Setup();
    // With no shares the list is not left empty: a single row explains why, with identifier 0 and
    // no highlight.
    EXPECT_EQ(CallShareRows(dropDown->menu),
              (std::vector<CallShareRow>{{"There are no shares in the conference", 0, false, ""}}));

    // Bob's share is added as shown and becomes the viewed one. Ann's is added as not shown, so it
    // joins the list and leaves the view alone. The second notice for Bob carries another address
    // but changes nothing: shares are kept by name, and the first address stays.
    window.OnResponse(CallShareNotice(TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED, "Bob", "scip:bob"));
    window.OnResponse(CallShareNotice(TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED_NOT_SHOWN, "Ann", "scip:ann"));
    window.OnResponse(CallShareNotice(TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED_NOT_SHOWN, "Bob", "scip:other"));
    EXPECT_EQ(window.GetActiveShares(), (std::map<QString, QString>{{"Ann", "scip:ann"}, {"Bob", "scip:bob"}}));
    EXPECT_EQ(window.GetViewedShare(), "Bob");
    EXPECT_TRUE(window.GetToggleShareButton()->isChecked());
    dropDown->Setup();
    // The rows follow the order of the names and not of arrival, so Ann stands above Bob although
    // his share came first.
    EXPECT_EQ(CallShareRows(dropDown->menu), (std::vector<CallShareRow>{{"Ann", 0, false, ""},
                                                                        {"Bob", 0, true, ""},
                                                                        {"Stop Viewing Share===", 0, false, ""}}));
    EXPECT_TRUE(dropDown->menu->rowsHaveIcons);

    // Choosing Ann views her share; the last row views none.
    struct Choice {
        int row;
        std::string sent;
        QString viewed;
        bool toggled;
    };
    // Row 0 is Ann, and choosing her sends action 3 with her name. Row 2 is the closing row, which
    // sends action 5 with no name, hence the window number 0 in "5:0", and sets the viewed share
    // to the marker for none.
    for (const Choice &c : {Choice{0, "3:Ann", "Ann", true}, Choice{2, "5:0", "NO-VIEWED-SHARE", false}}) {
        // Built again for each choice, since the highlighted row changes with the viewed share.
        dropDown->Setup();
        dropDown->menu->SelectItem(dropDown->menu->item(c.row));
        EXPECT_EQ(CallShareSent(sent), std::vector<std::string>{c.sent});
        EXPECT_EQ(window.GetViewedShare(), c.viewed);
        EXPECT_EQ(window.GetToggleShareButton()->isChecked(), c.toggled);
    }
    dropDown->Setup();
    EXPECT_TRUE(CallShareRows(dropDown->menu).back().highlighted);  // "Stop Viewing Share"
    // The library changing the viewed share; a removed share leaves the list.
    window.OnResponse(CallShareNotice(TW_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE, "Bob", "scip:bob"));
    // The view follows the library's notice without a request going back; the empty list of sent
    // requests at the end confirms it.
    EXPECT_EQ(window.GetViewedShare(), "Bob");
    window.OnResponse(CallShareNotice(TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED, "Bob", "scip:bob"));
    EXPECT_EQ(window.GetActiveShares(), (std::map<QString, QString>{{"Ann", "scip:ann"}}));
    // Ann's share is still there, but the removed one was being viewed, so the button goes off and
    // the window does not switch to another share by itself.
    EXPECT_FALSE(window.GetToggleShareButton()->isChecked());
    // The conference's end forgets them.
    window.SetActiveConference(false, false);
    EXPECT_TRUE(window.GetActiveShares().empty());
    // Covers everything since the last choice: the library's notices and the end of the conference
    // made the window send no sharing request.
    EXPECT_TRUE(CallShareSent(sent).empty());
}

TEST(CallWindowShare, AScreenShareIsToldApartByWhereTheWindowStands) {
    TWCallWindow window(nullptr, nullptr);
    // The window lies entirely within the first screen of each case, which spans 0 to 1920 across,
    // so sharing that screen would show the window itself.
    window.setGeometry(100, 100, 800, 500);
    struct Screen {
        unsigned id;
        int x;
        unsigned width;
        unsigned height;
    };
    struct Case {
        std::vector<Screen> screens;
        uint shared;
        TwCallTypesOfShares type;
        int index;
        // An index into the list of screens, not a screen identifier; -1 means that there is no
        // other screen to move to.
        int moveTo;  // GetNewScreenNumber for the shared screen
    };
    // Identifier 0x3a00001 matches no screen, so it is taken as a window. Sharing screen 1 of two
    // gives index 0, a window in the way and a move to index 1; sharing screen 2 leaves the window
    // where it is. In the last case the two remaining screens have 1920 x 1080 = 2073600 and 1280
    // x 1024 = 1310720 pixels, so the larger one, index 0, is chosen.
    const Case cases[] = {
        {{}, 1, TW_CALL_SHARE_NOT_SCREEN, -1, -1},
        {{{1, 0, 1920, 1080}}, 0x3a00001, TW_CALL_SHARE_NOT_SCREEN, -1, -1},
        {{{1, 0, 1920, 1080}}, 1, TW_CALL_SHARE_ONLY_SCREEN, 0, -1},
        {{{1, 0, 1920, 1080}, {2, 1920, 1280, 1024}}, 1, TW_CALL_SHARE_VACATE_SCREEN, 0, 1},
        {{{1, 0, 1920, 1080}, {2, 1920, 1280, 1024}}, 2, TW_CALL_SHARE_OTHER_SCREEN, 1, 0},
        // Equal largest areas: the lower index.
        {{{1, 0, 1920, 1080}, {2, 1920, 1920, 1080}, {3, 3840, 1920, 1080}}, 1, TW_CALL_SHARE_VACATE_SCREEN, 0, 1},
        {{{1, 0, 1920, 1080}, {2, 1920, 1280, 1024}, {3, 3200, 2560, 1440}}, 3, TW_CALL_SHARE_OTHER_SCREEN, 2, 0},
    };
    for (const Case &c : cases) {
        TWScreenAppShareManager manager;
        for (const Screen &s : c.screens) {
            TWSharedScreen screen;
            screen.Init("", int(s.width), int(s.height), s.x, 0, s.id, s.width, s.height);
            manager.AddScreen(screen);
        }
        // Starts at a value that no case expects, so a call that fails to set the index is
        // noticed.
        int index = 7;
        EXPECT_EQ(window.DetermineTypeOfScreenShare(c.shared, &manager, index), c.type) << c.shared;
        EXPECT_EQ(index, c.index) << c.shared;
        // For a share that is not a screen the index is -1, which is no position in the list, so 0
        // is passed instead.
        EXPECT_EQ(TWCallWindow::GetNewScreenNumber(std::max(index, 0), &manager), c.moveTo) << c.shared;
    }
}

TEST(CallWindowShare, AScreenUnderTheWindowIsVacatedAndTheWindowComesBackWhenTheShareEnds) {
    qRegisterMetaType<TWRequestResponse *>("TWRequestResponse*");
    TWApplication::LoadLanguage("en");
    TWCallWindow window(nullptr, nullptr);
    window.SetActiveConference(true, false);
    window.setGeometry(100, 100, 800, 500);
    window.show();
    // pos() includes the window frame and size() does not. The later checks build their rectangle
    // in the same way, so the two can be compared.
    const QRect before(window.pos(), window.size());
    QSignalSpy sent(&window, &TWCallWindow::SendRequest);
    // The library's list: two screens side by side.
    auto *list = new TWRequestResponseScreenSharingAction();
    list->action = TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
    TWSharedScreen left;
    left.Init("Left", 1920, 1080, 0, 0, 1, 1920, 1080);
    TWSharedScreen right;
    right.Init("Right", 1280, 1024, 1920, 0, 2, 1280, 1024);
    list->screens = {left, right};
    list->applications = {SharedWindow("Editor", "Notes", 501)};
    // InvokeScreenAppShare is given a bare identifier, so the window must have the list of screens
    // before the steps run. The answer also opens the share drop-down, which is hidden again
    // because the steps call the window directly.
    window.OnResponse(list);
    ASSERT_TRUE(window.GetShareDropDown()->isVisible());
    window.GetShareDropDown()->hide();

    struct Step {
        uint share;
        std::string sent;
        QRect where;  // the frame's corner and the size inside it
        bool stopped;
    };
    // The steps build on each other, each starting from where the last one left the window. Moving
    // from screen to screen must not replace the remembered place, or the window share would
    // restore a screen-sized window. The fourth step repeats the first to show that the place is
    // remembered again after it has been used.
    const Step steps[] = {
        // The left screen lies under the window: it moves to the right one, whole.
        {1, "6:1:screen", QRect(1920, 0, 1280, 1024), false},
        // Now the right one is under it: back to the left, the first place still kept.
        {2, "6:2:screen", QRect(0, 0, 1920, 1080), false},
        // A window share: the window goes back where it was.
        {501, "6:501", before, false},
        {1, "6:1:screen", QRect(1920, 0, 1280, 1024), false},
        // Stop: back again.
        {0, "7:0", before, true},
    };
    for (const Step &step : steps) {
        window.InvokeScreenAppShare(step.share, false, nullptr);
        EXPECT_EQ(CallShareSent(sent), std::vector<std::string>{step.sent}) << step.share;
        EXPECT_EQ(QRect(window.pos(), window.size()), step.where) << step.share;
        // The shared identifier is kept as text: it is empty after the stop and filled after each
        // start, including a change from one share to another.
        EXPECT_EQ(window.GetSharedWindowId().isEmpty(), step.stopped) << step.share;
        EXPECT_FALSE(window.IsInSingleScreenShareMode());
    }
    window.SetActiveConference(false, false);
}

TEST(CallWindowShare, ThePanelsPointerHangsUnderItsCentreShiftedByTheOffset) {
    struct Case {
        int width;
        int offset;
        std::vector<QPoint> points;
    };
    // The tip lies at half the width plus the offset, and the base 20 pixels higher, 10 to each
    // side. With width 100 and offset -37 that is 50 - 37 = 13 for the tip and 3 and 23 for the
    // base. An odd width rounds down, so 101 gives 50 as well. The last point repeats the first to
    // close the shape.
    const Case cases[] = {
        {100, 0, {{50, 80}, {40, 60}, {60, 60}, {50, 80}}},
        {100, -37, {{13, 80}, {3, 60}, {23, 60}, {13, 80}}},
        {101, 0, {{50, 80}, {40, 60}, {60, 60}, {50, 80}}},
    };
    for (const Case &c : cases) {
        const QPolygon polygon = TWToolBarButtonDropDown::PointerPolygon(c.width, 80, c.offset);
        EXPECT_EQ(std::vector<QPoint>(polygon.begin(), polygon.end()), c.points) << c.width << " " << c.offset;
    }
}

}  // namespace

namespace {

TEST(CallWindowShare, ChosenApplicationsAreSharedAsEachComesToTheFront) {
    qRegisterMetaType<TWRequestResponse *>("TWRequestResponse*");
    TWApplication::LoadLanguage("en");
    // Choosing several windows at once needs this setting. It belongs to the whole program, so it
    // is switched off again at the end.
    TWCustomizationManager::SetIsMultiShareOn(true);
    TWController controller(new TWFakeKCP());
    TWCallWindow window(nullptr, &controller);
    window.SetActiveConference(true, false);
    QSignalSpy sent(&window, &TWCallWindow::SendRequest);
    auto answer = CallShareAnswer();
    answer->applications.append(SharedWindow("Keynote", "Deck", 503));
    QSharedPointer<TWScreenAppShareManager> list(new TWScreenAppShareManager());
    list->BuildScreenAppInfoFromBackend(answer.get());
    // The window looks up names and identifiers in the controller's last list, so this has to be
    // in place before the first question about a share.
    controller.SetLastShareManager(list);

    // Only the three presentation-program names count.
    struct Special {
        uint id;
        bool special;
    };
    // Keynote is in the list and counts, Editor is in it but is an ordinary program, and 999 is
    // not in the list at all, which must give a plain no.
    for (const Special &c : {Special{503, true}, Special{501, false}, Special{999, false}}) {
        EXPECT_EQ(window.IsThisSpecialShare(c.id), c.special) << c.id;
    }

    // Choosing Editor and Keynote without starting: nothing shared yet.
    TWToolBarButtonMessage choice;
    choice.checkedRows = {501, 503};
    // Negative numbers serve as commands here, passed through the unsigned parameter by a cast.
    // This one takes over the ticked rows and starts following the front window, but sends no
    // request yet.
    window.InvokeScreenAppShare(static_cast<uint>(-3), false, &choice);
    EXPECT_TRUE(window.IsFollowingTheFrontWindow());
    ASSERT_NE(controller.GetLastActiveShareManager(), nullptr);
    EXPECT_EQ(controller.GetLastActiveShareManager()->FindIndex(-1, true), 0);
    // Viewer was not ticked, so looking for it among the chosen windows finds nothing.
    EXPECT_EQ(controller.GetLastActiveShareManager()->FindIndex(502, true), -1);
    EXPECT_TRUE(CallShareSent(sent).empty());

    // The front window is shared when it is a chosen one, once.
    struct Front {
        const char *application;
        uint window;
        std::vector<std::string> sent;
    };
    const std::string start = std::to_string(TW_REQUEST_RESPONSE_SSA_START_SHARING) + ":";
    // Viewer comes to the front but was not chosen, so nothing is sent. Editor is shared when it
    // arrives, and the same notice again sends nothing because it is already the shared window.
    // Keynote then takes over with a start request alone, with no stop before it.
    for (const Front &c : {Front{"Viewer", 502, {}}, Front{"Editor", 501, {start + "501"}}, Front{"Editor", 501, {}},
                           Front{"Keynote", 503, {start + "503"}}}) {
        QSharedPointer<TWTopScreenWindow> front(new TWTopScreenWindow(c.application, c.window, false));
        window.OnWindowChanged(front);
        EXPECT_EQ(CallShareSent(sent), c.sent) << c.application;
    }
    EXPECT_EQ(window.GetSharedWindowId(), "503");

    // Stop: the window stops following and the share ends.
    window.InvokeScreenAppShare(0, false, nullptr);
    EXPECT_FALSE(window.IsFollowingTheFrontWindow());
    // Stopping also drops the list of chosen windows, so a later front window cannot start a share
    // from the old choice.
    EXPECT_EQ(controller.GetLastActiveShareManager(), nullptr);
    EXPECT_EQ(CallShareSent(sent), std::vector<std::string>{std::to_string(TW_REQUEST_RESPONSE_SSA_STOP_SHARING) + ":0"});

    // A presentation program chosen from the list is shared at once and followed.
    QListWidgetItem row;
    // The identifier is stored under the same role that the real rows use, so the window can read
    // this item as if the user had picked it.
    row.setData(Qt::UserRole, 503);
    TWToolBarButtonMessage pick;
    pick.type = TW_TOOLBAR_MESSAGE_LIST_SELECTION;
    pick.listItem = &row;
    // The signal is emitted in place of a click. The row is a local object, so it has to live
    // until the handler has read it; the request is checked right after, without waiting for an
    // event loop.
    emit window.GetShareDropDown()->SendMessage(pick);
    EXPECT_EQ(CallShareSent(sent), std::vector<std::string>{start + "503"});
    EXPECT_TRUE(window.IsFollowingTheFrontWindow());
    window.SetActiveConference(false, false);
    // The conference's end stops the following too, without a separate stop from the user.
    EXPECT_FALSE(window.IsFollowingTheFrontWindow());
    // Called for its clean-up: it deletes whatever requests the end of the conference may have
    // caused, and the result is not checked.
    CallShareSent(sent);
    TWCustomizationManager::SetIsMultiShareOn(false);
}

}  // namespace
