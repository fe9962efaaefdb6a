// How a remote participant's video is shown, as the user interface asks
// (in-event 1401): pinned ahead of the others, or in one of the renderer's
// video modes; showing one pinned through a mode change also makes it the
// participant whose camera is steered.
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"

namespace {

// The user interface's video-mode index to the renderer's video mode.
constexpr KelUint32 kRendererVideoModes[] = {0, 1, 2, 3, 4};
constexpr KelUint32 kVideoModePinned = 2;

}  // namespace

KelUint32 AppFeccSetParticipantVideoMode(AppFecc_ *f, const TalvoClientInEventSetParticipantVideoMode_ *record) {
    const KelInt app = AppLogicCategory();
    char uri[sizeof record->uri];
    memcpy(uri, record->uri, sizeof uri);
    uri[sizeof uri - 1] = '\0';
    const KelUint32 mode = record->videoMode;
    bool success = false;
    if (record->action != kAppFeccActionPin && record->action != kAppFeccActionSetVideoMode) {
        KEL_LOG_WARNING(app, "Unknown action type %d", static_cast<int>(record->action));
    } else if (mode < sizeof kRendererVideoModes / sizeof kRendererVideoModes[0] &&
               f->participantVideoMode != nullptr) {
        success = f->participantVideoMode(uri, record->action, kRendererVideoModes[mode],
                                          f->participantVideoModeData) != 0;
    }
    if (!success) {
        KEL_LOG_INFO(app, "Failed to set video mode of %s to %i", uri, static_cast<int>(mode));
    }
    if (record->action != kAppFeccActionPin) {
        if (success && mode == kVideoModePinned) {
            AppFeccSetControlled(f, uri);
        } else {
            AppFeccClearFeccControlState(f);
        }
    }
    TalvoClientOutEventSetParticipantVideoModeDone_ done{};
    KelStrLCpy(done.uri, uri, sizeof done.uri);
    done.videoMode = mode;
    done.success = success;
    if (f->logic != nullptr) {
        AppLogicSendOutEvent(f->logic, TALVO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, &done, sizeof done);
    }
    return success ? 1 : 0;
}
