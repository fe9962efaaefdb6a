// Screen sharing on the bridge (declared in TWTalvoClientPlugIn.h): the list
// of windows and screens the user may share, the start and stop of the
// user's own share, which received share the conference shows, and the
// shares the library reports added and removed, told to the windows.
#include <string.h>

#include <algorithm>
#include <memory>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Bridge/TWPendingResponses.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"
#include "source/Sharing/TWSpecialShares.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/linux/TWScreenAppShareManager.h"

namespace {

// These limits keep loop indexes inside the arrays of the library's record; SharesBounded applies
// them to the reported counts.
constexpr int kSharesMaxWindows = 128;
constexpr int kSharesMaxScreens = 16;
// Entries 1 to 39 of the received-share list are shares; 0 is "no share".
constexpr int kSharesMaxReceived = 39;

// A count from the library, kept within the record's array.
int SharesBounded(uint32_t count, int limit, const char *what) {
    // The comparison is made unsigned, before the cast to int, so a huge count cannot turn
    // negative and slip under the limit. With a limit of 16, a count of 20 is logged and becomes
    // 16, while 5 passes unchanged.
    if (count > static_cast<uint32_t>(limit)) {
        TW_LOG(TW_LOG_WARNING, QString("The library reported %1 %2; the record holds %3").arg(count).arg(what).arg(limit));
        return limit;
    }
    return static_cast<int>(count);
}

}  // namespace

// Carries out one sharing action from a window and owns the request: the unique_ptr frees it on
// every way out of the switch, including the early break for a bad screen number.
void TWTalvoClientPlugIn::HandleScreenSharingAction(TWRequestResponseScreenSharingAction *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL Request");
        return;
    }
    std::unique_ptr<TWRequestResponseScreenSharingAction> owned(request);
    switch (request->action) {
    case TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE: {
        TW_LOG(TW_LOG_INFO, ">> TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE");
        // The received shares as the library has them now.
        GetAllShares();
        // Shares are matched by name, and the first match wins when two have the same name. The
        // loop has to stop there, because SwitchToShare reads the list again into the same record.
        // With no match the view stays as it is.
        for (int index = 1; index <= kSharesMaxReceived; ++index) {
            if (request->shareName == TW_RECORD_GET(windowShares_->shareNames[index])) {
                SwitchToShare(index);
                break;
            }
        }
        break;
    }
    case TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT:
        TW_LOG(TW_LOG_INFO, ">> TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT");
        // The received shares as the library has them now.
        GetAllShares();
        if (windowShares_->newShare > windowShares_->numShares) {
            SwitchToShare(0);
        } else {
            // Stepping past the last share is allowed, because SwitchToShare turns an index above
            // numShares into 0. With three shares and the third on view, 4 is passed and the view
            // ends at "no share".
            SwitchToShare(static_cast<int>(windowShares_->currentShare) + 1);
        }
        break;
    case TW_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING:
        TW_LOG(TW_LOG_INFO, ">> TW_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING");
        // Index 0 is the "no share" entry, so this stops the viewing of received shares and,
        // outside lecture mode, brings the grid layout back. The user's own share is not touched.
        SwitchToShare(0);
        break;
    case TW_REQUEST_RESPONSE_SSA_START_SHARING: {
        TW_LOG(TW_LOG_INFO, ">> TW_REQUEST_RESPONSE_SSA_START_SHARING");
        // The mode is set before the share is sent, since OnNotifyAddShare tests it to decide
        // against viewing the new share. OnNotifyRemoveShare clears it.
        if (request->singleScreenShare) {
            TW_LOG(TW_LOG_DEBUG, "start sharing in single screen share mode");
            singleScreenShare_ = true;
        }
        const uint32_t handle = request->windowId;
        // An earlier share is ended first, so that the new one replaces it. A handle of 0 means
        // that no share has been recorded.
        if (sharedHandle_ != 0) {
            TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
            TW_LOG(TW_LOG_INFO, QString("Unsharing app/screen with handle = %1").arg(sharedHandle_));
        }
        TWScreenAppShareManager::BringToTop(handle);
        TalvoClientInEventShare_ share;
        memset(&share, 0, sizeof share);
        if (request->screenShare) {
            share.kind = 2;
            share.window = 1;
            // Screens are numbered from 1, in the order PrepareLocalApplicationList last stored
            // them: handle 2 takes screenIds_[1]. A handle of 0, or one above the list's size,
            // sends no share. Before the first listing screenIds_ is empty, so every screen number
            // is refused.
            if (handle == 0 || handle > static_cast<uint32_t>(screenIds_.size())) {
                TW_LOG(TW_LOG_WARNING, QString("out of bounds : SIZE = %1, ASKING = %2")
                                           .arg(screenIds_.size())
                                           .arg(static_cast<int64_t>(handle) - 1));
                // Leaves the whole switch, not just this branch. The cast in the log line above
                // makes handle 0 show as -1 instead of a wrapped unsigned number.
                break;
            }
            const QString &screenId = screenIds_.at(static_cast<int>(handle) - 1);
            TW_LOG(TW_LOG_INFO, QString("Sharing screen with index : %1, id : %2").arg(handle - 1).arg(screenId));
            // An ASCII identifier of at most 127 bytes.
            TW_RECORD_PUT(share.screenId, screenId.toLatin1());
        } else {
            // A window is named by its handle alone. The screen branch instead puts a fixed 1 in
            // the window field and names the screen by its identifier.
            share.kind = 1;
            share.window = handle;
            TW_LOG(TW_LOG_INFO, QString("Sharing window with handle: %1").arg(handle));
        }
        // The handle is recorded only once the library has taken the event, as the next start uses
        // it to decide whether to unshare first.
        if (TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SHARE, &share, sizeof share)) {
            sharedHandle_ = handle;
            TW_LOG(TW_LOG_INFO, QString("Sharing app/screen with handle: %1").arg(handle));
        }
        break;
    }
    case TW_REQUEST_RESPONSE_SSA_STOP_SHARING:
        TW_LOG(TW_LOG_INFO, ">> TW_REQUEST_RESPONSE_SSA_STOP_SHARING");
        TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
        TW_LOG(TW_LOG_INFO, "Stop Sharing requested");
        break;
    case TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS: {
        TW_LOG(TW_LOG_INFO, ">> TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS");
        // The record holds the names of up to 128 windows as well as the screens, so it is kept on
        // the heap instead of the stack.
        auto record = std::make_unique<TalvoClientRequestGetWindowsAndDesktops_>();
        memset(record.get(), 0, sizeof *record);
        // A failure is logged but the window still gets its answer, built from whatever the record
        // holds. If the library wrote nothing, the zeroed counts give two empty lists.
        if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, record.get(), sizeof *record) !=
            TALVO_CLIENT_REQUEST_RESULT_OK) {
            TW_LOG(TW_LOG_ERROR,
                   "error calling TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS - some data may be imncomplete");
        }
        auto *answer = new TWRequestResponseScreenSharingAction();
        answer->action = TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
        // The origin is copied from the request, so the answer carries the same one as the
        // question.
        answer->origin = request->origin;
        PrepareLocalApplicationList(*record, answer);
        SendResponse(answer);
        break;
    }
    default:
        TW_LOG(TW_LOG_INFO, ">> Unknown share request");
        break;
    }
}

// Fills the answer with the windows and screens on offer and, as a side effect, rebuilds
// screenIds_, which a later start of a screen share depends on.
void TWTalvoClientPlugIn::PrepareLocalApplicationList(const TalvoClientRequestGetWindowsAndDesktops_ &record,
                                                      TWRequestResponseScreenSharingAction *answer) {
    const int windows = SharesBounded(record.numWindows, kSharesMaxWindows, "windows");
    TW_LOG(TW_LOG_INFO, QString("Number of app %1 ").arg(windows));
    TWSpecialShares special;
    for (int i = 0; i < windows; ++i) {
        SharedWindow window(TW_RECORD_GET(record.applicationNames[i]), TW_RECORD_GET(record.windowNames[i]),
                            record.windowIds[i]);
        if (window.IsInIgnoreList()) {
            continue;
        }
        // A window with a special name is listed under the name TWSpecialShares gives for it; an
        // empty name there means that it is left out of the list.
        if (TWSpecialShares::CheckIfSpecial(window.name)) {
            window.name = special.GetApplicationName(window.name);
            if (window.name.isEmpty()) {
                continue;
            }
        }
        answer->applications.append(window);
    }
    const int screens = SharesBounded(record.numDesktops, kSharesMaxScreens, "screens");
    TW_LOG(TW_LOG_INFO, QString("Number of desktops %1 ").arg(screens));
    // Cleared first so that identifiers from an earlier listing do not shift the numbering. No
    // screen is skipped in the loop below, which keeps list positions and screen numbers in step.
    screenIds_.clear();
    for (int i = 0; i < screens; ++i) {
        const QString name = TW_RECORD_GET(record.desktopNames[i]);
        const QString id = TW_RECORD_GET(record.desktopIds[i]);
        TW_LOG(TW_LOG_DEBUG, QString("...index=%1, name %2, windowId=%3)").arg(i).arg(name, id));
        const TalvoClientDesktopDensity_ &density = record.desktopDensities[i];
        // The factor comes from the screen's density and is applied to the full size only: with a
        // factor of 2, bounds of 1920 by 1080 are given as 3840 by 2160. The work area is passed
        // on unscaled.
        const int factor = TWSharedScreen::GetScaleFactor(density.horizontal, density.vertical);
        TW_LOG(TW_LOG_INFO,
               QString("...RESOLUTION=%1, %2), scale=%3").arg(density.horizontal).arg(density.vertical).arg(factor));
        screenIds_.append(id);
        const TalvoClientBounds_ &bounds = record.desktopBounds[i];
        const TalvoClientBounds_ &area = record.desktopWorkAreas[i];
        TWSharedScreen screen;
        // The number given to the window is i + 1, and it comes back as windowId when the screen
        // is shared. Negative work area sizes are raised to 0, since the cast to unsigned would
        // make them huge.
        screen.Init(name, bounds.width * factor, factor * bounds.height, area.x, area.y, static_cast<unsigned>(i + 1),
                    static_cast<unsigned>(std::max(area.width, 0)), static_cast<unsigned>(std::max(area.height, 0)));
        answer->screens.append(screen);
    }
    answer->Debug();
}

// Refreshes windowShares_ from the library and returns the library's result code. The record is
// created on the first call and reused after that, so windowShares_ is never null once this has
// returned. When the viewed share differs from the one in the previous record, the windows are
// told.
uint32_t TWTalvoClientPlugIn::GetAllShares() {
    TW_LOG(TW_LOG_DEBUG, "GetAllShares");
    if (windowShares_ == nullptr) {
        windowShares_ = std::make_shared<TalvoClientRequestWindowShares_>();
        memset(windowShares_.get(), 0, sizeof *windowShares_);
    }
    TalvoClientRequestWindowShares_ &shares = *windowShares_;
    // Must be read before the request, which overwrites the same record.
    const uint32_t before = shares.currentShare;
    const uint32_t result = TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_WINDOW_SHARES, &shares, sizeof shares);
    if (shares.numShares > static_cast<uint32_t>(kSharesMaxReceived)) {
        shares.numShares = SharesBounded(shares.numShares, kSharesMaxReceived, "received shares");
    }
    // An index outside the list is treated as "no share", which keeps the array look-ups below
    // within entries 0 to 39.
    if (shares.currentShare > static_cast<uint32_t>(kSharesMaxReceived)) {
        shares.currentShare = 0;
    }
    if (shares.currentShare != before) {
        auto *changed = new TWRequestResponseScreenSharingAction();
        changed->action = TW_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE;
        // When viewing has ended, currentShare is 0 and the windows get the texts of entry 0.
        changed->shareUri = TW_RECORD_GET(shares.shareIds[shares.currentShare]);
        changed->shareName = TW_RECORD_GET(shares.shareNames[shares.currentShare]);
        emit SendPlugInResponse(changed);
    }
    return result;
}

// Shows the received share at the given index, or none for 0. It refreshes the list first, so the
// index is checked against the current count, and callers must expect windowShares_ to change
// under them.
bool TWTalvoClientPlugIn::SwitchToShare(int index) {
    GetAllShares();
    TalvoClientRequestWindowShares_ &shares = *windowShares_;
    if (index >= 0 && static_cast<uint32_t>(index) == shares.currentShare) {
        TW_LOG(TW_LOG_INFO, QString("We are already showing this share - but we will switch again =%1").arg(index));
    }
    // With two shares, 2 is kept while 3 and -1 both become 0. The negative test comes first, as
    // the cast would turn -1 into a very large number.
    if (index < 0 || static_cast<uint32_t>(index) > shares.numShares) {
        index = 0;
    }
    // The whole record goes back to the library, with the wanted index in newShare and action set
    // to 1. The action stays in the shared record afterwards; OnNotifyAddShare puts it back to 0
    // before its query.
    shares.newShare = static_cast<uint32_t>(index);
    shares.action = 1;
    TW_LOG(TW_LOG_DEBUG, QString("We are going to switch to the share %1").arg(index));
    const uint32_t result = TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_WINDOW_SHARES, &shares, sizeof shares);
    if (result != TALVO_CLIENT_REQUEST_RESULT_OK) {
        TW_LOG(TW_LOG_WARNING, QString("Error=%1 setting share").arg(result));
    } else {
        TW_LOG(TW_LOG_DEBUG, QString("Current share updated to index=%1").arg(index));
    }
    // Layout changes are queued through SwitchToUi instead of being made here: the preferred
    // layout when a share is shown, the grid when none is.
    if (!lectureMode_) {
        SwitchToUi(index != 0 ? TWPendingRequestsDefs::SetPreferredLayout : TWPendingRequestsDefs::SetGridLayout, nullptr,
                   0);
    } else {
        TW_LOG(TW_LOG_INFO, "In certain conditions like lecture mode- we don't need to change layout");
    }
    return true;
}

// Handles a share the library reports as added: finds it in the refreshed list, may switch to it,
// and tells the windows. If the share can't be identified or found, the windows hear nothing.
int TWTalvoClientPlugIn::OnNotifyAddShare(const std::shared_ptr<TWPendingResponse> &entry, unsigned instances) {
    TW_LOG(TW_LOG_DEBUG, "UI thread:  TALVO_CLIENT_OUT_EVENT_ADD_SHARE");
    if (entry == nullptr || entry->payload.isNull()) {
        TW_LOG(TW_LOG_WARNING, "uri null");
        return 0;
    }
    // The text ends at the first zero byte, or at the payload's end if there is none, so padding
    // does not spoil the comparison with the list's identifiers.
    const QByteArray uri = entry->payload.left(static_cast<int>(qstrnlen(entry->payload.constData(), entry->payload.size())));
    if (uri.isEmpty()) {
        TW_LOG(TW_LOG_WARNING, "uri empty");
        return 0;
    }
    char pid[129] = {};
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PID, pid, sizeof pid) != TALVO_CLIENT_REQUEST_RESULT_OK) {
        TW_LOG(TW_LOG_WARNING, "error getting pid");
        return 0;
    }
    // Forces an end to the text even if the library filled all 129 bytes. The empty test below is
    // needed because a byte array contains the empty text, which would mark every share as the
    // user's own.
    pid[sizeof pid - 1] = 0;
    // A share of this client's own carries its process identifier.
    const bool local = pid[0] != 0 && uri.contains(pid);
    if (windowShares_ != nullptr) {
        windowShares_->action = 0;
    }
    if (GetAllShares() != TALVO_CLIENT_REQUEST_RESULT_OK) {
        return 0;
    }
    TalvoClientRequestWindowShares_ &shares = *windowShares_;
    // Entry 0 is never a real share, so 0 can stand for "not found". GetAllShares has capped
    // numShares at 39, which keeps the loop inside the array.
    int found = 0;
    for (int i = 1; i <= static_cast<int>(shares.numShares) && found == 0; ++i) {
        if (uri == QByteArray(shares.shareIds[i], static_cast<int>(qstrnlen(shares.shareIds[i], sizeof shares.shareIds[i])))) {
            found = i;
        }
    }
    if (found == 0) {
        return 0;
    }
    int type = TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED;
    // With more than one instance waiting, only the last is worth showing. The earlier ones are
    // announced as added but not shown, which spares the view from jumping through each in turn.
    if (instances > 1) {
        TW_LOG(TW_LOG_INFO, QString("New share but not switching as more newer shares waiting = %1").arg(QString::fromUtf8(uri)));
        type = TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED_NOT_SHOWN;
    } else if (singleScreenShare_) {
        TW_LOG(TW_LOG_DEBUG, "We are in single screenshare mode, so do not switch to share as we do not want to view it.");
    } else {
        // Saved ahead of the switch, because shares refers to the record that SwitchToShare
        // refreshes. A value of 0 means that nothing was being viewed.
        const uint32_t before = shares.currentShare;
        SwitchToShare(found);
        if (before == 0) {
            TW_LOG(TW_LOG_INFO, "Switching to preferred mode");
            SwitchToUi(TWPendingRequestsDefs::SetPreferredLayout, nullptr, 0);
        }
    }
    auto *added = new TWRequestResponseScreenSharingAction();
    added->action = type;
    added->shareUri = QString::fromUtf8(uri);
    added->shareName = TW_RECORD_GET(windowShares_->shareNames[found]);
    added->ownShare = local;
    emit SendPlugInResponse(added);
    return 0;
}

// Tells the windows which share has gone, then refreshes the list and returns to the grid if
// nothing is left to view.
void TWTalvoClientPlugIn::OnNotifyRemoveShare(const std::shared_ptr<TWPendingResponse> &entry) {
    TW_LOG(TW_LOG_DEBUG, "UI thread:  TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE");
    if (entry == nullptr || entry->payload.isNull()) {
        return;
    }
    const QByteArray uri = entry->payload.left(static_cast<int>(qstrnlen(entry->payload.constData(), entry->payload.size())));
    // An existing record is deliberately not refreshed yet: the name of the removed share has to
    // come from the list as last read. The library is asked here only when there is no record at
    // all.
    if (windowShares_ == nullptr) {
        GetAllShares();
    }
    // Reads windowShares_ at each call, so the same helper serves the old list in the loop and the
    // refreshed one after it. The length is limited to the field's size in case an identifier
    // fills it.
    auto idOf = [this](int i) {
        return QByteArray(windowShares_->shareIds[i],
                          static_cast<int>(qstrnlen(windowShares_->shareIds[i], sizeof windowShares_->shareIds[i])));
    };
    for (int i = 1; i <= kSharesMaxReceived; ++i) {
        if (idOf(i) == uri) {
            auto *removed = new TWRequestResponseScreenSharingAction();
            removed->action = TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED;
            removed->shareUri = QString::fromUtf8(uri);
            removed->shareName = TW_RECORD_GET(windowShares_->shareNames[i]);
            emit SendPlugInResponse(removed);
            // Single screen share mode lasts until a listed share is removed; from then on, added
            // shares may be switched to again.
            if (singleScreenShare_) {
                TW_LOG(TW_LOG_DEBUG, "End of Single screen share mode");
                singleScreenShare_ = false;
            }
            break;
        }
    }
    // The library has dropped the share already.
    GetAllShares();
    // Two cases count as the last share gone: nothing is viewed any more, or the list's single
    // entry is still the removed share. If another share remains on view, the layout is left
    // alone.
    if (windowShares_->currentShare == 0 || (windowShares_->numShares == 1 && idOf(1) == uri)) {
        TW_LOG(TW_LOG_INFO, "Last share is removed");
        SwitchToUi(TWPendingRequestsDefs::SetGridLayout, nullptr, 0);
    }
}
