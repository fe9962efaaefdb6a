#include "Products/Client/ClientLib/Logic/AppLogicViews.h"

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicAppObjects.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"
#include "Products/Client/ClientLib/Logic/AppLogicShareSource.h"

namespace {

constexpr KelUint32 kLectureNoCommand = 3;
constexpr KelUint32 kPortalFeatureSixteenViews = 13;
// Receive limit while the user prefers low bandwidth (video preference 3).
constexpr KelUint32 kLowBandwidthReceive = 280000;
constexpr KelUint32 kVideoPreferenceLowBandwidth = 3;
// The receive limit the renderer takes as none.
constexpr KelUint32 kReceiveUnlimited = 100000000;

void NotifyLectureModeStage(AppLogic_ *logic, KelUint32 stage) {
    KEL_LOG_DEBUG(AppLogicCategory(), "Sending TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE with  stage = %d",
                  static_cast<int>(stage));
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof stage);
}

void RestoreSavedView(AppLogic_ *logic) {
    SetLectureModeViews(logic, logic->lectureRestoreTiles, logic->lectureRestorePreferredLayout, false);
}

// The smaller of two limits in bit/s, as unsigned numbers: -1 never wins.
KelUint32 Smaller(KelUint32 a, KelInt32 b) {
    const KelUint32 u = static_cast<KelUint32>(b);
    return a < u ? a : u;
}

}  // namespace

void LogicSetLectureModeViews(AppLogic_ *logic, const KelUint32 *command) {
    if (logic == nullptr || command == nullptr) {
        return;
    }
    const KelInt app = AppLogicCategory();
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr || block->participant == nullptr) {
        KEL_LOG_INFO(app, "Postponing Setting view with value : (%d)", static_cast<int>(*command));
        logic->lecturePendingCommand = *command;
        return;
    }
    if (*command <= kLectureNoCommand) {
        logic->lectureView = *command;
    }
    switch (*command) {
    case 0:
        SetLectureModeViews(logic, 0, 1, true);
        break;
    case 1:
        SetLectureModeViews(logic, 1, 1, true);
        break;
    case 2:
        logic->lectureViewLock = false;
        logic->lectureRestoreFlag = true;
        RestoreSavedView(logic);
        NotifyLectureModeStage(logic, 1);
        break;
    case kLectureNoCommand: {
        logic->lectureViewLock = false;
        logic->lectureRestoreFlag = false;
        RestoreSavedView(logic);
        logic->lectureMode = false;
        NotifyLectureModeStage(logic, 10);
        // The view now shown is the one to come back to next time.
        const KelUint32 tiles = GetNumberOfTiles(logic);
        const KelUint32 layout = AppConfigurationPreferredLayoutEnabled(&appConfig) ? 1 : 0;
        KEL_LOG_DEBUG(app, "Lecture Mode : Saving :  (%d, %d, %d, %d)", 0, 0, static_cast<int>(tiles),
                      static_cast<int>(layout));
        logic->lectureRestoreTiles = tiles;
        logic->lectureRestorePreferredLayout = layout;
        break;
    }
    default:
        break;
    }
    logic->lectureCurrentCommand = *command;
    logic->lecturePendingCommand = *command;
}

void SetLectureModeViews(AppLogic_ *logic, KelUint32 views, KelUint32 preferred, KelBool stopSharing) {
    const KelInt app = AppLogicCategory();
    AppFramework_ *block = AppFrameworkOf(logic);
    KEL_LOG_INFO(app, "Setting view :  (%d, %d)", static_cast<int>(views), static_cast<int>(preferred));
    if (block == nullptr) {
        return;
    }
    if (stopSharing) {
        Unshare(logic);
    } else {
        const KelUint32 cap = LogicIsPortalFeaturesEnabled(logic, kPortalFeatureSixteenViews) ? 16 : 9;
        if (views > cap) {
            views = cap;
            KEL_LOG_INFO(app, "Setting view readjusted depending on portal support:  (%d, %d)", static_cast<int>(views),
                         static_cast<int>(preferred));
        }
        logic->participantsLimit = views;
    }
    AppSetMaxParticipants(logic, views);
    KelAppRendererSetNumPreferredParticipants(&block->renderer, static_cast<KelInt32>(preferred));
}

void AppSetMaxParticipants(AppLogic_ *logic, KelUint32 count) {
    const KelInt app = AppLogicCategory();
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return;
    }
    if (logic->lectureViewLock && count > 1) {
        KEL_LOG_WARNING(app, "Invalid set max participant in lecture mode  = %d", static_cast<int>(count));
        char presenter[2];
        AppLogicCopyCallText(logic, logic->lecturePresenter, sizeof logic->lecturePresenter, presenter,
                             sizeof presenter);
        count = presenter[0] != '\0' ? 1 : 0;
    }
    KEL_LOG_INFO(app, "updated set max participant = %d", static_cast<int>(count));
    KelAppRendererSetMaxParticipants(&block->renderer, count);
}

void Unshare(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr || logic->state.load() != APP_STATE_JOINED) {
        logic->selectedScreen[0] = '\0';
        return;
    }
    if (AppLogicReleaseApplicationSource(logic)) {
        KEL_LOG_INFO(app, "%s", "Connected external share stopped");
    } else if (logic->localShare && logic->selectedScreen[0] != '\0') {
        KelAppCapturerStopScreenShare(&block->capturer);
        AppLogicScreenShareStopped();
        KEL_LOG_INFO(app, "%s", "Screen share stopped");
    } else {
        KelAppCapturerStopWindowShare(&block->capturer);
        KEL_LOG_INFO(app, "%s", "Application window share stopped");
    }
    logic->selectedScreen[0] = '\0';
    SetRecvMaxKbps(logic, block->maxRecvRate == -1 ? -1 : block->maxRecvRate / 1000);
    KEL_LOG_INFO(app, "%s", "Share stopped");
    logic->localShare = false;
    LogicUpdateCpuPixelRatePerStream(logic);
}

void LogicUpdateCpuPixelRatePerStream(AppLogic_ *logic) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr || block->participant == nullptr) {
        return;
    }
    KelAppCapturerVideoEncodeChangeParams params{};
    if (!KelAppCapturerGetVideoEncodeChangeParams(&block->capturer, &params)) {
        return;
    }
    const KelUint32 pixelRate = params.width * params.height * params.frameRate;
    if (pixelRate == 0) {
        return;
    }
    const bool limited = logic->videoPreference == kVideoPreferenceLowBandwidth;
    const bool screen = logic->localShare && logic->selectedScreen[0] != '\0';
    const bool window = logic->localShare && logic->selectedScreen[0] == '\0';
    KEL_LOG_INFO(AppLogicCategory(), "Recalculating number of decode streams based on encode pixel rate: (%d) and limited BW = %d",
                 static_cast<int>(pixelRate), limited ? 1 : 0);
    KelAppRendererRecalculateCpuPixelRatePerStream(&block->renderer, pixelRate, limited, screen, window);
}

void SetSendMaxKbps(AppLogic_ *logic, KelInt32 kbps) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return;
    }
    const KelInt32 profile = logic->profileMaxSendBandwidth;
    if (kbps == -1) {
        block->maxSendRate = -1;
        KelAppCapturerSetMaxVideoSendBitRate_(&block->capturer, static_cast<KelUint32>(profile));
        KelAppCapturerSetAutoMaxVideoSendBitRate_(&block->capturer, true);
        return;
    }
    block->maxSendRate = static_cast<KelInt32>(static_cast<KelUint32>(kbps) * 1000u);
    KelAppCapturerSetAutoMaxVideoSendBitRate_(&block->capturer, false);
    KelAppCapturerSetMaxVideoSendBitRate_(&block->capturer, Smaller(static_cast<KelUint32>(block->maxSendRate), profile));
}

void SetRecvMaxKbps(AppLogic_ *logic, KelInt32 kbps) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return;
    }
    const KelInt32 profile = logic->profileMaxRecvBandwidth;
    KelUint32 rate = kbps == -1 ? static_cast<KelUint32>(profile)
                                : Smaller(static_cast<KelUint32>(kbps) * 1000u, profile);
    if (AppConfigurationGetVideoPreferences(&appConfig) == kVideoPreferenceLowBandwidth && rate > kLowBandwidthReceive) {
        rate = kLowBandwidthReceive;
    }
    KelAppRendererResetReceiveBandwidth(&block->renderer, rate);
    block->maxRecvRate = rate == kReceiveUnlimited ? -1 : static_cast<KelInt32>(rate);
}

void LogicSetParticipantsLimit(AppLogic_ *logic, KelUint32 number) {
    const KelUint32 limit = LogicIsPortalFeaturesEnabled(logic, TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_16_TILES) ? 16 : 9;
    if (number >= limit) {
        number = limit;
    }
    logic->participantsLimit = number;
    if (!logic->lectureMode) {
        AppConfigurationSetNumberOfTiles(&appConfig, number);
    }
    if (AppFrameworkOf(logic) != nullptr) {
        AppSetMaxParticipants(logic, GetNumberOfTiles(logic));
    }
    if (logic->lectureRestoreFlag) {
        const KelInt app = AppLogicCategory();
        const KelUint32 tiles = AppConfigurationGetNumberOfTiles(&appConfig);
        const KelUint32 layout = AppConfigurationPreferredLayoutEnabled(&appConfig) ? 1 : 0;
        KEL_LOG_INFO(app, "%s", "Updating layout to save when we come out of lecture mode");
        KEL_LOG_DEBUG(app, "Lecture Mode : Saving :  (%d, %d, %d, %d)", 0, 1, static_cast<int>(tiles),
                      static_cast<int>(layout));
        logic->lectureMode = false;
        logic->lectureRestoreFlag = true;
        logic->lectureRestoreTiles = tiles;
        logic->lectureRestorePreferredLayout = layout;
        logic->lecturePendingCommand = 3;
    }
}
