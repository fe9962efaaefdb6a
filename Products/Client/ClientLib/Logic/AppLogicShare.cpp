/*
 * Starts what the user shares in a joined conference, picking one of three ways from the record:
 * an external application source, a screen, or a window. Share first ends a running capturer share
 * through Unshare, then starts the new one, and last applies the receive rate again. Screen and
 * window shares run on the framework block's capturer and are marked by localShare. The external
 * source is instead marked by a non-null appShareSource, which outlives this call and is given
 * back by AppLogicReleaseApplicationSource.
 */
#include "Products/Client/ClientLib/Logic/AppLogicShare.h"

#include <new>

#include "Kel/Client/KelLocalSource.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicShareSource.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"

namespace {

// Compared only when the record's window is not 0: a record with window 0 and kind 2 takes the
// external source path.
constexpr KelUint32 kShareKindScreen = 2;

const char *YesNo(bool value) { return value ? "yes" : "no"; }

// The external source, shared with the conference's participant; false
// (the source released) when it cannot be.
bool ShareApplicationSource(AppLogic_ *logic, KelLocalParticipant *participant) {
    auto *source = static_cast<KelLocalSource *>(KelAllocatorAllocate(logic->allocator, sizeof(KelLocalSource)));
    if (source == nullptr) {
        return false;
    }
    // A null result means nothing was constructed, so the storage is freed without a destruct.
    if (KelLocalSourceConstruct(source, KEL_SOURCETYPE_APPLICATION, "Application", logic, participant,
                                logic->allocator) == nullptr) {
        KelAllocatorDeallocate(logic->allocator, source, sizeof(KelLocalSource));
        return false;
    }
    // Any result but 0 is a failure. The source is fully constructed by now, so it is destructed
    // before its storage goes.
    if (KelLocalParticipantAddLocalSource_(participant, source) != 0) {
        KelLocalSourceDestruct(source);
        KelAllocatorDeallocate(logic->allocator, source, sizeof(KelLocalSource));
        return false;
    }
    // Stored last, so the field never points to a source that the participant refused. From here
    // logic owns it.
    logic->appShareSource = source;
    return true;
}

}  // namespace

void Share(AppLogic_ *logic, const TalvoClientInEventShare_ *record) {
    const KelInt app = AppLogicCategory();
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr || block->participant == nullptr || logic->state.load() != APP_STATE_JOINED) {
        return;
    }
    KEL_LOG_DEBUG(app, "Local share: %s", YesNo(logic->localShare));
    KEL_LOG_DEBUG(app, "Local share: %s, window: %x, appShareSourceBuilt: %u", YesNo(logic->localShare),
                  static_cast<unsigned>(record->window), logic->appShareSource != nullptr ? 1u : 0u);
    // An external source does not set localShare, so on its own it does not lead to this stop.
    if (logic->localShare) {
        Unshare(logic);
        logic->localShare = false;
    }
    if (record->window == 0) {
        // A second request with window 0 finds the source in place and builds nothing.
        if (logic->appShareSource == nullptr) {
            if (!ShareApplicationSource(logic, KelAppParticipantGetLocalParticipant(&block->participant))) {
                KEL_LOG_ERROR(app, "%s", "Failed to share application source");
                return;
            }
            KEL_LOG_INFO(app, "%s", "Local share for external source started");
        }
    } else if (record->kind == kShareKindScreen) {
        KelAppCapturerSetDesktopShareFps(&block->capturer, AppConfigurationGetDesktopShareFps(&appConfig));
        // The identifier is taken up to its field's end, terminated or not.
        char screen[sizeof record->screenId + 1];
        memcpy(screen, record->screenId, sizeof record->screenId);
        screen[sizeof record->screenId] = '\0';
        // The identifier is kept before the start, which reads this copy; a failed start empties
        // it again.
        KelStrLCpy(logic->selectedScreen, screen, sizeof logic->selectedScreen);
        if (AppLogicStartScreenShare(&block->capturer, logic->selectedScreen)) {
            logic->localShare = true;
            LogicUpdateCpuPixelRatePerStream(logic);
            KEL_LOG_INFO(app, "%s", "Local share for screen started");
        } else {
            logic->selectedScreen[0] = '\0';
            KEL_LOG_ERROR(app, "%s", "KelAppCapturerStartScreenShare() returned error!");
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_PARTICIPANT_FAILED);
        }
    } else {
        KelAppCapturerSetWindowShareFps(&block->capturer, AppConfigurationGetWindowShareFps(&appConfig));
        // A window share has no screen, so the identifier of an earlier screen share must not
        // linger.
        logic->selectedScreen[0] = '\0';
        if (KelAppCapturerStartWindowShare(&block->capturer, record->window, "windowName")) {
            logic->localShare = true;
            LogicUpdateCpuPixelRatePerStream(logic);
            KEL_LOG_INFO(app, "%s", "Local share for application window started");
        } else {
            KEL_LOG_ERROR(app, "%s", "KelAppCapturerStartWindowShare() returned error!");
            AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_PARTICIPANT_FAILED);
        }
    }
    // The rate is divided by 1000, so 2500000 becomes 2500. The value -1 is passed on as it is,
    // since integer division would turn it into 0. A failed screen or window start comes through
    // here too; a failed external source has already returned.
    SetRecvMaxKbps(logic, block->maxRecvRate == -1 ? -1 : block->maxRecvRate / 1000);
    KEL_LOG_INFO(app, "%s", "Share started");
}
