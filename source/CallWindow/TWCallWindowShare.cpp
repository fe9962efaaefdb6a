// The call window's share control (declared in TWCallWindow.h): the user's
// own share started and stopped from the share drop-down, the window kept
// off the screen it shares, and the received shares, one of them viewed.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QSystemSemaphore>
#include <QWindow>

#include "source/Application/TWApplication.h"
#include "source/CallWindow/TWCallWindow.h"
#include "source/CallWindow/TWCallWindowToolbarShareDropDown.h"
#include "source/CallWindow/TWCallWindowToolbarToggleShareDropDown.h"
#include "source/Controller/TWController.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"
#include "source/Toolbars/TWToolBarButtonDropDownItemListMenu.h"
#include "source/linux/TWScreenAppShareManager.h"

namespace {

// Held while the received shares change or are read (by every process that
// opens the same key).
const char *const kCallShareSemaphore = "GbmecWpxwsuwDjgztsjfdSlxImggQoEwxoeFzqeay";
// Stands for viewing turned off. An empty viewedShare instead means that no share was viewed yet
// or that the viewed one was removed; the toggle button is unchecked in both cases.
const char *const kNoViewedShare = "NO-VIEWED-SHARE";

QString CallShareText(const char *key) { return QCoreApplication::translate("QTTW", key); }

// Makes the request on the heap; the callers here fill in their fields and give it away through
// SendRequest, so they must not touch it after the emit.
TWRequestResponseScreenSharingAction *CallShareRequest(int action) {
    auto *request = new TWRequestResponseScreenSharingAction();
    request->action = action;
    return request;
}

}  // namespace

// screenIndex is reset first, so it is -1 whenever the result is TW_CALL_SHARE_NOT_SCREEN. The
// number of screens is checked before the overlap: with one screen there is nowhere to move to,
// wherever the window lies.
TwCallTypesOfShares TWCallWindow::DetermineTypeOfScreenShare(uint id, TWScreenAppShareManager *manager,
                                                             int &screenIndex) {
    screenIndex = -1;
    if (manager == nullptr || manager->GetScreenCount() == 0) {
        TW_LOG(TW_LOG_INFO, "This is not a screen share");
        return TW_CALL_SHARE_NOT_SCREEN;
    }
    for (int i = 0; i < manager->GetScreenCount(); ++i) {
        const TWSharedScreen *screen = manager->GetScreen(i);
        TW_LOG(TW_LOG_DEBUG, QString("SCREENSHARE: monitor %1  %2, %3, %4, %5")
                                 .arg(screen->id)
                                 .arg(screen->topLeft.x())
                                 .arg(screen->topLeft.y())
                                 .arg(screen->logicalWidth)
                                 .arg(screen->logicalHeight));
        if (screen->id == id) {
            screenIndex = i;
        }
    }
    if (screenIndex < 0) {
        TW_LOG(TW_LOG_INFO, "This is not a screen share");
        return TW_CALL_SHARE_NOT_SCREEN;
    }
    if (manager->GetScreenCount() == 1) {
        TW_LOG(TW_LOG_INFO, "There is only one screen.");
        return TW_CALL_SHARE_ONLY_SCREEN;
    }
    const TWSharedScreen *shared = manager->GetScreen(screenIndex);
    const QRect sharedRect(shared->topLeft, QSize(int(shared->logicalWidth), int(shared->logicalHeight)));
    const QRect windowRect = geometry();
    TW_LOG(TW_LOG_DEBUG, QString("SCREENSHARE: sharedSCreenRect %1, %2, %3, %4")
                             .arg(sharedRect.x())
                             .arg(sharedRect.y())
                             .arg(sharedRect.width())
                             .arg(sharedRect.height()));
    TW_LOG(TW_LOG_DEBUG, QString("SCREENSHARE: Call window rect %1, %2, %3, %4")
                             .arg(windowRect.x())
                             .arg(windowRect.y())
                             .arg(windowRect.width())
                             .arg(windowRect.height()));
    // With a shared screen at 0,0 of 1920 by 1080, a window starting at x 1900 and y 100 still
    // covers 20 columns and must move; one starting at x 1920 touches the edge without overlapping
    // and stays.
    if (sharedRect.intersects(windowRect)) {
        TW_LOG(TW_LOG_INFO, "SCREENSHARE: Call window needs to be vacated into another screen");
        return TW_CALL_SHARE_VACATE_SCREEN;
    }
    TW_LOG(TW_LOG_INFO, "SCREENSHARE: Rects do not overlap!");
    return TW_CALL_SHARE_OTHER_SCREEN;
}

// With screens of 1920 by 1080, 2560 by 1440 and 2560 by 1440 and screen 0 excluded, the result is
// 1: the third has the same area, and only a larger one replaces the best so far.
int TWCallWindow::GetNewScreenNumber(int excludedScreen, TWScreenAppShareManager *manager) {
    int best = -1;
    unsigned bestArea = 0;
    for (int i = 0; manager != nullptr && i < manager->GetScreenCount(); ++i) {
        if (i == excludedScreen) {
            continue;
        }
        const TWSharedScreen *screen = manager->GetScreen(i);
        const unsigned area = screen->logicalWidth * screen->logicalHeight;
        if (best < 0 || area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

// The vertical position comes first in the parameters, and the callers pass it so. The geometry is
// saved only when none is kept, so after several screen shares in a row the window still returns
// to where it stood before the first.
void TWCallWindow::MoveCallWindow(int y, int x, int width, int height) {
    if (callWindowContext != nullptr) {
        TW_LOG(TW_LOG_INFO, "Another screen is being shared. So let us not save anything");
    } else {
        // Where the frame stands and the size inside it: what move and resize take back.
        callWindowContext = QSharedPointer<QRect>::create(pos(), size());
    }
    move(x, y);
    updateGeometry();
    resize(width, height);
    updateGeometry();
    // The position is set again after the resize, so that a shift caused by the resize does not
    // remain.
    move(x, y);
    updateGeometry();
    TW_LOG(TW_LOG_INFO, QString("SCREENSHARE: resizing to %1,%2").arg(width).arg(height));
}

void TWCallWindow::SendToSingleScreenShareMode(int screenIndex) {
    TW_LOG(TW_LOG_INFO, "SendToSingleScreenShareMode");
    TW_LOG(TW_LOG_INFO, "We are in SingleScreenShareMode");
    singleScreenShareMode = true;
    const QList<QScreen *> screens = QGuiApplication::screens();
    // The index comes from the manager's list and is used in Qt's list of screens; an index
    // outside that list falls back to the primary screen, and with no screen at all a nominal 800
    // by 600 area is used.
    QScreen *screen = screenIndex >= 0 && screenIndex < screens.size() ? screens.at(screenIndex)
                                                                       : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    // The window's handle takes the flag as it is: setting the widget's
    // flags would make a new X window, and the video's, which the client
    // library draws into, with it.
    SetStaysOnTop(true);
    show();
    // Only what the small window has room for: the share and leave buttons.
    statusLabel_->hide();
    toggleShareButton_->hide();
    layout()->activate();  // the smaller minimum size, before the resize
    // On an area whose bottom row is 1079, the window's top is at 802 and, being 160 high, it ends
    // about 120 rows above the bottom, 10 columns from the position 0.
    MoveCallWindow(area.bottom() - 277, 10, 430, 160);
}

// Can be called outside the mode as well: the flag test keeps it from showing widgets that
// SendToSingleScreenShareMode did not hide.
void TWCallWindow::RecoverFromSingleScreenShareMode() {
    SetStaysOnTop(false);
    if (singleScreenShareMode) {
        TW_LOG(TW_LOG_INFO, "recovering from single screen share mode so show participants.");
        statusLabel_->show();
        toggleShareButton_->show();
    }
    singleScreenShareMode = false;
}

// Before the window has a native handle there is nothing to flag and the call has no effect. The
// flags are written only when they change.
void TWCallWindow::SetStaysOnTop(bool onTop) {
    QWindow *handle = windowHandle();
    if (handle == nullptr) {
        return;
    }
    const Qt::WindowFlags flags = handle->flags();
    if (flags.testFlag(Qt::WindowStaysOnTopHint) != onTop) {
        handle->setFlags(onTop ? flags | Qt::WindowStaysOnTopHint : flags & ~Qt::WindowStaysOnTopHint);
    }
}

bool TWCallWindow::IsStayingOnTop() const {
    return windowHandle() != nullptr && windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

// The kept geometry is dropped even when the window is hidden and was not moved back, so this has
// to run before hide() if the old place matters. Dropping it lets the next MoveCallWindow save a
// fresh one.
void TWCallWindow::RestoreToPrevScreen() {
    RecoverFromSingleScreenShareMode();
    if (isVisible() && callWindowContext != nullptr) {
        const QRect wanted = *callWindowContext;
        move(wanted.topLeft());
        resize(wanted.size());
        const QPoint actual = pos();
        // The window manager may place the window beside the wanted point, for instance by the
        // height of a title bar. Wanted 100,100 and got 100,128: the offset is 0,-28, and the
        // second move aims at 100,72 so that the same shift ends at 100,100.
        if (actual != wanted.topLeft()) {
            const QPoint offset = wanted.topLeft() - actual;
            TW_LOG(TW_LOG_INFO, QString("Wanted to move to (%1, %2) but moved to(%3, %4)")
                                    .arg(wanted.x())
                                    .arg(wanted.y())
                                    .arg(actual.x())
                                    .arg(actual.y()));
            TW_LOG(TW_LOG_INFO, QString("Discovered offset to remove %1, %2").arg(offset.x()).arg(offset.y()));
            move(wanted.topLeft() + offset);
        }
    }
    callWindowContext.reset();
    updateGeometry();
}

// Places the call window first, then asks for the share and records it. requestSent leaves out
// only the request; the placement and sharedWindowId are handled either way.
void TWCallWindow::AddScreenAppShare(uint id, bool requestSent) {
    TWScreenAppShareManager manager;
    manager.SetShareListFromBackend(nullptr);
    // The list the user picked from is preferred, so that the identifier is looked up among the
    // same screens. It is null after a new list was asked for or the conference ended, and the
    // manager then gathers the information itself.
    if (lastSharedApps != nullptr) {
        manager.BuildScreenAppInfoFromBackend(lastSharedApps.data());
    } else {
        manager.BuildScreenAppInfo();
    }
    int screenIndex = -1;
    const TwCallTypesOfShares type = DetermineTypeOfScreenShare(id, &manager, screenIndex);
    if (type != TW_CALL_SHARE_NOT_SCREEN) {
        // Otherwise a report of a chosen window coming to the front would replace the screen
        // share. The null message keeps the current share from being stopped here.
        ScreenAppSharePlayAllStop(nullptr);  // a screen is shared whatever is in front
    }
    switch (type) {
    case TW_CALL_SHARE_NOT_SCREEN:
        TW_LOG(TW_LOG_INFO, "This is not a screen share");
        // Brings the call window back if an earlier screen share moved or shrank it, since sharing
        // a window needs no screen kept free.
        RestoreToPrevScreen();
        break;
    case TW_CALL_SHARE_OTHER_SCREEN:
        TW_LOG(TW_LOG_INFO, "Sharing another escreen - so nothing to do");
        break;
    case TW_CALL_SHARE_ONLY_SCREEN: {
        const TWSharedScreen *screen = manager.GetScreen(screenIndex);
        TW_LOG(TW_LOG_INFO, "Sharing the only screen");
        TW_LOG(TW_LOG_INFO,
               QString("SCREENSHARE: Screen Shared: %1 -- switching call to screen %2").arg(screenIndex).arg(screenIndex));
        TW_LOG(TW_LOG_INFO,
               QString("SCREENSHARE: placing call at point %1,%2").arg(screen->topLeft.x()).arg(screen->topLeft.y()));
        SendToSingleScreenShareMode(screenIndex);
        break;
    }
    case TW_CALL_SHARE_VACATE_SCREEN: {
        TW_LOG(TW_LOG_INFO, "SCREENSHARE: Call window needs to be vacated into another screen");
        const int target = GetNewScreenNumber(screenIndex, &manager);
        const TWSharedScreen *screen = manager.GetScreen(target);
        // Without a target the call window stays where it is, and the share is still requested
        // below.
        if (screen == nullptr) {
            break;
        }
        TW_LOG(TW_LOG_INFO,
               QString("SCREENSHARE: Screen Shared: %1 -- switching call to screen %2").arg(screenIndex).arg(target));
        TW_LOG(TW_LOG_INFO,
               QString("SCREENSHARE: placing call at point %1,%2").arg(screen->topLeft.x()).arg(screen->topLeft.y()));
        MoveCallWindow(screen->topLeft.y(), screen->topLeft.x(), int(screen->logicalWidth), int(screen->logicalHeight));
        break;
    }
    }
    if (!requestSent) {
        TWRequestResponseScreenSharingAction *request = CallShareRequest(TW_REQUEST_RESPONSE_SSA_START_SHARING);
        request->windowId = id;
        if (type != TW_CALL_SHARE_NOT_SCREEN) {
            // A screen share ends the sharing of several applications.
            if (controller != nullptr) {
                controller->SetLastActiveShareManager(QSharedPointer<TWScreenAppShareManager>());
            }
            request->screenShare = true;
            request->singleScreenShare = type == TW_CALL_SHARE_ONLY_SCREEN;
        }
        emit SendRequest(request);
    }
    // Set without waiting for an answer. A non-empty value is read elsewhere as a running share:
    // by UpdateShareButtons for the button's text, and by ScreenAppSharePlayAllStop, which turns
    // it back into a number to compare with the checked rows.
    sharedWindowId = QString::number(id);
}

// Does not refresh the buttons itself; InvokeScreenAppShare does so after its choice is carried
// out.
void TWCallWindow::RemoveScreenAppShare(uint id) {
    TWRequestResponseScreenSharingAction *request = CallShareRequest(TW_REQUEST_RESPONSE_SSA_STOP_SHARING);
    request->windowId = id;
    RestoreToPrevScreen();
    emit SendRequest(request);
    sharedWindowId.clear();
}

// The drop-down's commands are negative numbers passed through an unsigned parameter, so they are
// compared after a cast back: -4 shares the first row at once and follows the rest, -2 replaces
// the selection and starts its first application, -3 replaces the selection without starting one.
// Zero stops, and other values are windows or screens to share.
void TWCallWindow::InvokeScreenAppShare(uint id, bool, TWToolBarButtonMessage *message) {
    const int identifier = static_cast<int>(id);
    if (identifier == -4) {
        // A presentation program first, then the other chosen applications.
        if (message != nullptr && !message->checkedRows.isEmpty()) {
            AddScreenAppShare(static_cast<uint>(message->checkedRows.first()), false);
        }
        // No start is asked for, because the first row was already shared just above.
        ScreenAppSharePlayAll(message, false);
    } else if (identifier == -2 || identifier == -3) {
        // Stopping comes first, while the old selection is still the active list. If the user
        // unchecked every row, this ends the share and the next call returns on the empty message.
        ScreenAppSharePlayAllStop(message);
        ScreenAppSharePlayAll(message, identifier == -2);
    } else if (id == 0) {
        ScreenAppSharePlayAllStop(nullptr);
        RemoveScreenAppShare(0);
        if (controller != nullptr) {
            controller->SetLastActiveShareManager(QSharedPointer<TWScreenAppShareManager>());
        }
    } else {
        AddScreenAppShare(id, false);
    }
    UpdateShareButtons();
    // Once no share runs, a call window that is hidden during a conference has to be brought back.
    if (sharedWindowId.isEmpty() && !isVisible() && conferenceActive_) {
        show();
    }
}

// viewedShare and the button change at once, before any notice confirms the choice; a later
// TW_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE notice overwrites both.
void TWCallWindow::SelectShareToView(const QString &shareName) {
    TWRequestResponseScreenSharingAction *request = CallShareRequest(
        shareName.isEmpty() ? TW_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING : TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE);
    viewedShare = shareName.isEmpty() ? QString(kNoViewedShare) : shareName;
    ShareToggleButtonOn(!shareName.isEmpty());
    request->shareName = shareName;
    emit SendRequest(request);
}

// setChecked does not emit clicked, so this does not open the drop-down through
// OnToggleShareButtonClicked.
void TWCallWindow::ShareToggleButtonOn(bool on) { toggleShareButton_->setChecked(on); }

// The semaphore counts to one and is not recursive: calling this, RemoveFromActiveShares or
// GetActiveShares while holding it would wait forever.
void TWCallWindow::AddToActiveShares(const QString &shareUri, const QString &shareName) {
    QSystemSemaphore semaphore(kCallShareSemaphore, 1, QSystemSemaphore::Open);
    semaphore.acquire();
    activeShares.emplace(shareName, shareUri);
    semaphore.release(1);
}

void TWCallWindow::RemoveFromActiveShares(const QString &shareName) {
    QSystemSemaphore semaphore(kCallShareSemaphore, 1, QSystemSemaphore::Open);
    semaphore.acquire();
    activeShares.erase(shareName);
    semaphore.release(1);
}

// Returns a copy so that callers can go through the shares without holding the semaphore.
std::map<QString, QString> TWCallWindow::GetActiveShares() const {
    QSystemSemaphore semaphore(kCallShareSemaphore, 1, QSystemSemaphore::Open);
    semaphore.acquire();
    std::map<QString, QString> copy = activeShares;
    semaphore.release(1);
    return copy;
}

// Reads the text from the drop-down's own row, so the name is the one the user saw even if the
// shares changed since the list was filled. A row outside the list gives an empty name, which
// SelectShareToView takes as turning viewing off.
QString TWCallWindow::GetSharingParticipantNameForRow(int row) {
    QListWidgetItem *item = toggleShareDropDown_->menu->item(row);
    return item != nullptr ? item->text() : QString();
}

void TWCallWindow::RequestShareListFromBackend(TWRequestResponseScreenSharingActionOrigin_ origin) {
    // Until the new list arrives, a share must not be judged by the old one; AddScreenAppShare
    // builds its own information meanwhile.
    lastSharedApps.reset();
    TWRequestResponseScreenSharingAction *request = CallShareRequest(TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS);
    request->origin = origin;
    emit SendRequest(request);
}

// The cases end in break and not in return, because the buttons are refreshed and the response is
// deleted after the switch.
void TWCallWindow::ProcessIncomingshareRequest(TWRequestResponseScreenSharingAction *response) {
    switch (response->action) {
    case TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS:
        // The list for the call window's own share button; the share toolbar's
        // lists have no toolbar here to go to.
        if (response->origin != TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR || !conferenceActive_) {
            TW_LOG(TW_LOG_INFO, QString("A share list of origin %1 has nowhere to go").arg(int(response->origin)));
            break;
        }
        shareDropDown_->SetShareListFromBackend(response);
        ShowDropDown(shareDropDown_, shareButton_);
        // A copy is kept for AddScreenAppShare, as the response itself is deleted at the end.
        lastSharedApps = QSharedPointer<TWRequestResponseScreenSharingAction>::create(*response);
        // The drop-down was given the response itself, so the list is withdrawn before that object
        // is deleted.
        shareDropDown_->SetShareListFromBackend(nullptr);
        break;
    case TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED:
        AddToActiveShares(response->shareUri, response->shareName);
        viewedShare = response->shareName;
        ShareToggleButtonOn(true);
        break;
    case TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED_NOT_SHOWN:
        // Only makes the share available in the toggle drop-down; what is being viewed stays the
        // same.
        AddToActiveShares(response->shareUri, response->shareName);
        break;
    case TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED:
        RemoveFromActiveShares(response->shareName);
        // Removing a share that is not the viewed one leaves the view and the button alone.
        if (viewedShare == response->shareName) {
            viewedShare.clear();
            ShareToggleButtonOn(false);
        }
        break;
    case TW_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE:
        viewedShare = response->shareName.isEmpty() ? QString(kNoViewedShare) : response->shareName;
        ShareToggleButtonOn(!response->shareName.isEmpty());
        break;
    default:
        TW_LOG(TW_LOG_INFO, QString("Share action %1 is not for the call window").arg(response->action));
        break;
    }
    UpdateShareButtons();
    delete response;
}

// Setup has to run before the width and height are read, since the position is worked out from
// them.
void TWCallWindow::ShowDropDown(TWToolBarButtonDropDown *dropDown, QPushButton *button) {
    dropDown->Setup();
    // The pointer's rows below the panel.
    dropDown->resize(dropDown->width(), dropDown->height() + 20);
    // The middle of the button's top edge, in screen coordinates; the panel is centred on it and
    // ends there.
    const QPoint anchor = button->mapToGlobal(QPoint(button->width() / 2, 0));
    QPoint corner(anchor.x() - dropDown->width() / 2, anchor.y() - dropDown->height());
    QScreen *screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (dropDown->keepOnScreen && screen != nullptr) {
        const QRect area = screen->availableGeometry();
        // The inner qMax keeps the upper bound from falling below the lower one when the panel is
        // wider than the screen; the panel then starts at the left edge.
        corner.setX(qBound(area.left(), corner.x(), qMax(area.left(), area.right() + 1 - dropDown->width())));
        corner.setY(qBound(area.top(), corner.y(), qMax(area.top(), area.bottom() + 1 - dropDown->height())));
    }
    // How far the pointer must sit from the panel's middle to meet the button. With the anchor at
    // x 1900, a panel 300 wide and a screen ending at 1919, the left edge moves from 1750 to 1620,
    // so the middle is at 1770 and the offset is 130. Without a shift it is 0, give or take the
    // rounding of the halves.
    dropDown->arrowOffset = anchor.x() - (corner.x() + dropDown->width() / 2);
    dropDown->move(corner);
    dropDown->show();
}

// Opens nothing itself: the drop-down appears when the list arrives in
// ProcessIncomingshareRequest, which accepts it only with this origin and during a conference.
void TWCallWindow::OnShareButtonClicked() {
    UpdateShareButtons();  // the button shows whether a share runs, not the click
    RequestShareListFromBackend(TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR);
}

void TWCallWindow::OnToggleShareButtonClicked() {
    // Undoes the flip that the click made on the checkable button, so that it keeps showing
    // whether a share is viewed.
    ShareToggleButtonOn(!viewedShare.isEmpty() && viewedShare != kNoViewedShare);
    ShowDropDown(toggleShareDropDown_, toggleShareButton_);
}

void TWCallWindow::OnShareDropDownMessage(TWToolBarButtonMessage message) {
    // A chosen row shares its window or screen; the summary of the checked
    // rows changes the chosen applications (-3).
    int id = message.listItem != nullptr ? message.listItem->data(Qt::UserRole).toInt() : -3;
    if (id > 0 && IsThisSpecialShare(static_cast<uint>(id))) {
        // InvokeScreenAppShare starts the first row, so the picked one goes in front: picking 30
        // with 12 checked gives 30, 12. Both become chosen applications, and a row that was
        // already checked and now appears twice is simply marked twice.
        message.checkedRows.prepend(id);
        id = -4;
    }
    InvokeScreenAppShare(static_cast<uint>(id), false, &message);
}

void TWCallWindow::OnToggleShareDropDownMessage(TWToolBarButtonMessage message) {
    // With two shares, rows 0 and 1 view one of them and row 2 turns viewing off. Without shares
    // there is nothing to choose, and the message is ignored.
    const size_t shares = GetActiveShares().size();
    if (shares == 0 || message.value < 0) {
        return;
    }
    // The last row turns viewing off.
    if (static_cast<size_t>(message.value) >= shares) {
        SelectShareToView(QString());
    } else {
        SelectShareToView(GetSharingParticipantNameForRow(message.value));
    }
}

// Resets this window's own sharing state and emits no stop request, because the null message makes
// ScreenAppSharePlayAllStop return before that step. Several end-of-call paths run it in turn; a
// repeat finds nothing shared and no kept geometry, so the window is not moved again.
void TWCallWindow::EndSharing() {
    ScreenAppSharePlayAllStop(nullptr);
    shareDropDown_->hide();
    toggleShareDropDown_->hide();
    // Any of the three can be left on its own: RemoveScreenAppShare, for one, clears the
    // identifier, while a kept geometry alone still means that the window has a place to return
    // to.
    if (!sharedWindowId.isEmpty() || singleScreenShareMode || callWindowContext != nullptr) {
        RestoreToPrevScreen();
    }
    sharedWindowId.clear();
    QSystemSemaphore semaphore(kCallShareSemaphore, 1, QSystemSemaphore::Open);
    semaphore.acquire();
    activeShares.clear();
    semaphore.release(1);
    viewedShare.clear();
    lastSharedApps.reset();
    // Comes after sharedWindowId is cleared, since the button's text and checked state are taken
    // from it.
    UpdateShareButtons();
}

// Derives the buttons from the state alone, so it can be called after any change, and it also
// corrects the flip that a click makes on the checkable share button. The toggle button's checked
// state is left to ShareToggleButtonOn, as it depends on the viewed share and not on the user's
// own.
void TWCallWindow::UpdateShareButtons() {
    const bool sharing = !sharedWindowId.isEmpty();
    shareButton_->setText(CallShareText(sharing ? "APP_STRINGS_MWBT_STOP_SHARING" : "APP_STRINGS_ZOV_CALL_TB_TIP_SHARE"));
    shareButton_->setToolTip(CallShareText("APP_STRINGS_ZOV_CALL_TB_TIP_SHARE"));
    shareButton_->setChecked(sharing);
    shareButton_->setEnabled(conferenceActive_ && !quitting_);
    toggleShareButton_->setText(CallShareText("APP_STRINGS_ZOV_CALL_TB_TIP_SHARE_TOGGLE"));
    toggleShareButton_->setToolTip(CallShareText("APP_STRINGS_ZOV_CALL_TB_TIP_SHARE_TOGGLE"));
    toggleShareButton_->setEnabled(conferenceActive_ && !quitting_);
}
