// The conference manager's application-control requests (bind and unbind a
// user, media control, lecture mode) and the local helper server's events,
// on the event thread. A KCAP transaction is answered once; one that is not
// answered (a bind while signed off, an unknown command or code) is closed,
// so the control client keeps no record of it.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelString.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicMediaCommand.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalStatus.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"
#include "Products/Client/ClientLib/Logic/AppWebProxySettings.h"
#include "Products/Common/KcapClient/AppKcapTransaction.h"
#include "Products/Common/KcapClient/KCAPChallengeResponse.h"

namespace {

const char *ControlText(const KelString *s) { return s != nullptr ? KelStringGetCStr(s) : ""; }

KelInt32 BitrateLimit(const AppKcapTransaction_ *t, AppKcapMediaSourceType_ source) {
    const KelUint *limit = AppKcapBindUserTransactionGetBitrateLimit(t, source, APPKCAP_MEDIA_TYPE_VIDEO);
    return limit != nullptr ? static_cast<KelInt32>(*limit) : -1;
}

void StoreDscpValues(const AppKcapTransaction_ *t) {
    const KelInt app = AppLogicCategory();
    AppKcapDscpValues dscp{};
    if (!AppKcapBindUserTransactionGetDSCPValues(t, &dscp)) {
        KEL_LOG_INFO(app, "%s", "No DSCP values are received from portal");
        return;
    }
    // Received in the order signalling, video, audio, data, OAM; stored audio first.
    struct Setting {
        KelUint32 value;
        const char *name;
        KelBool (*set)(AppConfiguration_ *, KelUint32);
    } const settings[] = {
        {dscp.values[2], "audio", AppConfigurationSetAudioIpPrecedence},
        {dscp.values[3], "data", AppConfigurationSetApplicationIpPrecedence},
        {dscp.values[1], "video", AppConfigurationSetVideoIpPrecedence},
        {dscp.values[4], "OAM", AppConfigurationSetOamIpPrecedence},
        {dscp.values[0], "signaling", AppConfigurationSetSignalingIpPrecedence},
    };
    for (const Setting &s : settings) {
        if (s.value > 63) {
            KEL_LOG_WARNING(app, "Invalid DSCP value (%d) for %s is ignored", static_cast<int>(s.value), s.name);
        } else {
            s.set(&appConfig, s.value);
        }
    }
    KEL_LOG_INFO(app, "DSCP values are received from portal are Audio = %d Video = %d, Data = %d, Signaling = %d & Oam = %d",
                 static_cast<int>(dscp.values[2]), static_cast<int>(dscp.values[1]), static_cast<int>(dscp.values[3]),
                 static_cast<int>(dscp.values[0]), static_cast<int>(dscp.values[4]));
}

void OnBindUser(AppLogic_ *logic, AppKcapTransaction_ *t) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_DEBUG(app, "%s", "Recieved KCAP event - BindUser message");
    if (AppLogicCurrentManagerAddress(logic)[0] == '\0') {
        KEL_LOG_INFO(app, "%s", "BindUser request received in signed off state");
        AppKcapTransactionClose(t);
        return;
    }
    AppLogicEndBindUserMonitor(logic);
    const char *user = ControlText(AppKcapBindUserTransactionGetUsername(t));
    const KelString *given = AppKcapBindUserTransactionGetChallenge(t);
    char challenge[257];
    KelStrLCpy(challenge, given != nullptr && given->length > 0 ? KelStringGetCStr(given) : kKcapDefaultChallenge,
               sizeof challenge);
    const KelString *display = AppKcapBindUserTransactionGetDisplayName(t);
    {
        std::lock_guard<std::mutex> lock(logic->displayNameMutex);
        KelStrLCpy(logic->currentDisplayName, display != nullptr && display->length > 0 ? KelStringGetCStr(display) : user,
                   sizeof logic->currentDisplayName);
    }
    const KelString *languageText = AppKcapBindUserTransactionGetLanguage(t);
    const char *language = languageText != nullptr && languageText->length > 0 ? KelStringGetCStr(languageText) : "en";
    logic->language = GetLanguageCode(logic, language);
    logic->profileMaxSendBandwidth = BitrateLimit(t, APPKCAP_MEDIA_SOURCE_LOCAL);
    logic->profileMaxRecvBandwidth = BitrateLimit(t, APPKCAP_MEDIA_SOURCE_REMOTE);
    StoreDscpValues(t);
    if (!logic->guestMode) {
        AppConfigurationSetUserID(&appConfig, user);
    }
    KelStrLCpy(logic->boundUserName, user, sizeof logic->boundUserName);
    KEL_LOG_INFO(app, "User %s (%s) associated with client", user, logic->currentDisplayName);
    KEL_LOG_INFO(app, "User profile (language=%s, max-send-bw=%d, max-recv-bw=%d)", language,
                 static_cast<int>(std::max(logic->profileMaxSendBandwidth, 0)),
                 static_cast<int>(std::max(logic->profileMaxRecvBandwidth, 0)));
    if (logic->roomSystem && AppLogicCurrentManagerId(logic)[0] != '\0') {
        std::reverse(challenge, challenge + strlen(challenge));
    }
    KelString challengeString, key, answer;
    KelStringConstructCStr(&challengeString, challenge, logic->allocator);
    KelStringConstructCStr(&key, AppLogicCurrentPassword(logic), logic->allocator);
    KelStringConstructDefault(&answer, logic->allocator);
    if (BuildKcapChallengeResponse(&challengeString, &answer, &key)) {
        KelStrLCpy(logic->bindUserResponse, KelStringGetCStr(&answer), sizeof logic->bindUserResponse);
    } else {
        logic->bindUserResponse[0] = '\0';
    }
    KelStringDestruct(&challengeString);
    KelStringDestruct(&key);
    KelStringDestruct(&answer);
    logic->userBound = true;
    if (!AppKcapBindUserTransactionRespond(t, APPKCAP_RESPONSE_OK, nullptr, logic->bindUserResponse)) {
        KEL_LOG_ERROR(app, "%s", "Failed in sending response to BindUser request");
        AppKcapTransactionClose(t);
        return;
    }
    // Whether a sign-in runs is read before the status changes: a sign-in
    // woken by the new status reports 2303 itself and would be told twice.
    const bool signInRunning = logic->signInState.load() != 1;
    SubscribeEvent(logic, APP_MANAGER_STATUS_ACTIVE);
    if (!signInRunning) {
        KEL_LOG_DEBUG(app, "%s", "BindUser request received - sending signed-in out event");
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0);
    } else {
        KEL_LOG_DEBUG(app, "%s", "BindUser request received in user sign-in state");
    }
    AppLogicReportPortalAfterBind(logic);
    if (logic->signInWaitState.load() == 1) {
        KelInterruptableSleeperWake(&logic->signInWait);
    }
}

void OnUnbindUser(AppLogic_ *logic, AppKcapTransaction_ *t) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_DEBUG(app, "%s", "Recieved KCAP event - UnbindUser message");
    if (!AppKcapUnbindUserTransactionRespond(t, APPKCAP_RESPONSE_OK, nullptr)) {
        KEL_LOG_ERROR(app, "%s", "Failed in sending response to UnbindUser request");
        AppKcapTransactionClose(t);
        return;
    }
    AppLogicEndBindUserMonitor(logic);
    Logout(logic);
    SubscribeEvent(logic, APP_MANAGER_STATUS_INACTIVE);
    if (logic->signInState.load() != 1) {
        KEL_LOG_INFO(app, "%s", "User unbound by server as part of sign-in thru client interface.");
        return;
    }
    if (!logic->userBound) {
        KEL_LOG_INFO(app, "%s",
                     "User unbound by server as part of sign-in thru browser interface. Ignoring the event and "
                     "waiting for bindUser.");
        return;
    }
    KEL_LOG_INFO(app, "%s", "User unbound by server. Signing out");
    if (logic->guestMode) {
        // Back to the signed-in user: the endpoint linked to the user again,
        // then the manager connection with the stored values.
        logic->guestMode = false;
        logic->guestId = 0;
        AppLogicClearPortalFeaturesGuest();
        LogicReconnectSignedInUser(logic);
    } else {
        LogicSignOff(logic, true, INTERNAL_SIGN_OUT_REASON_UNBOUND);
    }
}

void OnMediaControl(AppLogic_ *logic, AppKcapTransaction_ *t) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_DEBUG(app, "%s", "Recieved KCAP event - MediaControl message");
    KelUint32 command = 0;
    switch (AppKcapMediaControlTransactionGetCommand(t)) {
    case APPKCAP_MEDIA_COMMAND_MUTE:
        command = 0;
        break;
    case APPKCAP_MEDIA_COMMAND_UNMUTE:
        command = 1;
        break;
    case APPKCAP_MEDIA_COMMAND_SILENCE:
        command = 2;
        break;
    default:
        KEL_LOG_ERROR(app, "%s", "KCAP MediaControl request contained an invalid/unknown command type");
        AppKcapTransactionClose(t);
        return;
    }
    const KelSizeT channels = AppKcapMediaControlTransactionGetChannelListCount(t);
    for (KelSizeT i = 0; i < channels; ++i) {
        TalvoClientOutEventMediaControl_ record{};
        record.command = command;
        switch (AppKcapMediaControlTransactionGetChannelMediaType(t, i)) {
        case APPKCAP_MEDIA_TYPE_VIDEO:
            record.mediaType = 0;
            break;
        case APPKCAP_MEDIA_TYPE_APPLICATION:
            record.mediaType = 1;
            break;
        case APPKCAP_MEDIA_TYPE_AUDIO:
            record.mediaType = 2;
            break;
        default:
            record.mediaType = 3;
            break;
        }
        switch (AppKcapMediaControlTransactionGetChannelMediaSourceType(t, i)) {
        case APPKCAP_MEDIA_SOURCE_LOCAL:
            record.sourceType = 0;
            break;
        case APPKCAP_MEDIA_SOURCE_REMOTE:
            record.sourceType = 1;
            break;
        default:
            record.sourceType = 2;
            break;
        }
        ProcessMediaCommand(logic, &record);
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_MEDIA_CONTROL, &record, sizeof record);
    }
    if (!AppKcapMediaControlTransactionRespond(t, APPKCAP_RESPONSE_OK, nullptr)) {
        KEL_LOG_ERROR(app, "%s", "Failed in sending response to MediaControl request");
        AppKcapTransactionClose(t);
    }
}

void QueueLectureEvent(AppLogic_ *logic, KelUint32 code, KelUint32 value) {
    if (AppLogicLibraryStarted(logic)) {
        OnEvent(EVENT_SOURCE_INTERNAL, code, &value, sizeof value, logic);
    }
}

void OnLectureMode(AppLogic_ *logic, AppKcapTransaction_ *t) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_DEBUG(app, "%s", "Recieved KCAP event - LectureMode message");
    const KelUint32 stage = AppKcapLectureModeGetStage(t);
    if (stage == 0) {
        if (logic->lectureMode) {
            KEL_LOG_DEBUG(app, "%s", "Ignoring as We are already in lecture mode");
        } else {
            logic->lectureModeSeen = true;
            const KelUint32 lectureStage = 3;
            KEL_LOG_DEBUG(app, "Sending TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE with  stage = %d", 3);
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &lectureStage, sizeof lectureStage);
            const KelUint32 tiles = AppConfigurationGetNumberOfTiles(&appConfig);
            const KelUint32 layout =
                logic->appObjects != nullptr ? (AppConfigurationPreferredLayoutEnabled(&appConfig) ? 1u : 0u) : 1u;
            KEL_LOG_DEBUG(app, "Lecture Mode : Saving :  (%d, %d, %d, %d)", 1, 0, static_cast<int>(tiles),
                          static_cast<int>(layout));
            logic->lectureMode = true;
            logic->lectureViewLock = true;
            logic->lectureRestoreFlag = false;
            logic->lectureRestoreTiles = tiles;
            logic->lectureRestorePreferredLayout = layout;
        }
    }
    if (stage != 2) {
        const char *presenter = AppKcapLectureModeGetPresenterParticipantId(t);
        if (presenter != nullptr && presenter[0] != '\0') {
            char record[257] = {};
            KelStrLCpy(record, presenter, sizeof record);
            AppLogicSetCallText(logic, logic->lecturePresenter, presenter, sizeof logic->lecturePresenter);
            KEL_LOG_DEBUG(app, "Sending TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED with  presenter = %s",
                          record);
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, record, sizeof record);
        }
        KelUint32 view;
        if (stage == 1) {
            KEL_LOG_INFO(app, "%s", "Lecture mode : Coming out of lecture mode visually");
            view = 3;
        } else if (presenter == nullptr || presenter[0] == '\0') {
            view = 0;
        } else {
            // An unknown own identifier (empty) never makes this endpoint the presenter.
            view = logic->participantId[0] != '\0' && strstr(presenter, logic->participantId) != nullptr ? 2 : 1;
        }
        QueueLectureEvent(logic, APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, view);
    }
    if (AppKcapLectureModeGetDismissed(t) == 0) {
        KEL_LOG_DEBUG(app, "%s", "Sending TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED");
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED, nullptr, 0);
    }
    const KelUint32 mute = AppKcapLectureModeGetMuteAudio(t);
    if (mute == 0 || mute == 1) {
        QueueLectureEvent(logic, APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS, mute == 1 ? 1u : 0u);
    }
    if (!AppKcapLectureModeTransactionRespond(t, APPKCAP_RESPONSE_OK, nullptr)) {
        KEL_LOG_ERROR(app, "%s", "Failed in sending response to Lecture mode request");
        AppKcapTransactionClose(t);
    }
}

}  // namespace

KelBool AppLogicLectureInternalEvent(AppLogic_ *logic, const AppLogicEvent_ *event) {
    KelUint32 value = 0;
    const bool given = event->data != nullptr && event->length == sizeof value;
    if (given) {
        memcpy(&value, event->data, sizeof value);
    }
    if (event->code == APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW) {
        if (given) {
            LogicSetLectureModeViews(logic, &value);
        }
        return true;
    }
    if (event->code != APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS) {
        return false;
    }
    if (!given) {
        return true;
    }
    TalvoClientOutEventMediaControl_ record{value != 0 ? 1u : 0u, 2, 1};
    KEL_LOG_DEBUG(AppLogicCategory(), "Sending TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE with  mute status = %d",
                  static_cast<int>(value));
    ProcessMediaCommand(logic, &record);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_MEDIA_CONTROL, &record, sizeof record);
    if (logic->lectureMode) {
        const KelUint32 stage = value != 0 ? 2 : 0;
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof stage);
    }
    return true;
}

void AppLogicHandleKcapEvent(AppLogic_ *logic, KelUint32 code, void *transaction) {
    auto *t = static_cast<AppKcapTransaction_ *>(transaction);
    switch (code) {
    case APPKCAP_EVENT_REQUEST_BINDUSER:
        OnBindUser(logic, t);
        return;
    case APPKCAP_EVENT_REQUEST_UNBINDUSER:
        OnUnbindUser(logic, t);
        return;
    case APPKCAP_EVENT_REQUEST_MEDIACONTROL:
        OnMediaControl(logic, t);
        return;
    case APPKCAP_EVENT_REQUEST_LECTUREMODE:
        OnLectureMode(logic, t);
        return;
    default:
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Received unknown KCAP event");
        AppKcapTransactionClose(t);
        return;
    }
}

void AppLogicHandleHelperEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length) {
    const KelInt app = AppLogicCategory();
    switch (code) {
    case 0:
        KEL_LOG_DEBUG(app, "%s", "Received browser signin - APP_HELPEREVENT_SIGNIN");
        if (logic->signInState.load() != 1) {
            KEL_LOG_INFO(app, "Received browser signin is ignored while user signin (state = %d) is in progress",
                         static_cast<int>(logic->signInState.load()));
            return;
        }
        if (data != nullptr && length == sizeof(TalvoClientInEventSignIn_)) {
            logic->signInState = 11;
            LogicSignIn(logic, static_cast<const TalvoClientInEventSignIn_ *>(data), TALVO_CLIENT_SIGN_IN_BROWSER);
            logic->signInState = 1;
        }
        return;
    case 1:
        KEL_LOG_DEBUG(app, "%s", "Received APP_HELPEREVENT_CLIENT_LINK");
        if (data != nullptr && length == sizeof(TalvoClientPrivateOutEventGuestConferenceBeginPrompt_)) {
            AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT, data, length);
        }
        return;
    case 2:
        KEL_LOG_DEBUG(app, "%s", "Received APP_HELPEREVENT_QUIT");
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_APP_EXIT, nullptr, 0);
        return;
    case 3:
        KEL_LOG_DEBUG(app, "%s", "Received APP_HELPEREVENT_PING");
        return;
    case 4:
        KEL_LOG_DEBUG(app, "%s", "Received APP_HELPEREVENT_ECHO");
        return;
    default:
        KEL_LOG_WARNING(app, "%s", "Got an unhandled AppHelperEvent!");
        return;
    }
}
