// The call's video, layout and audio controls on the bridge (declared in
// TWTalvoClientPlugIn.h): the video area's size, the self-view preview mode
// (read back a moment after a change), the conference layout (read, set,
// and the layout a share asks for unless the user chose otherwise), and
// the volumes and mutes of speaker, microphone and camera.
#include <string.h>

#include <vector>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWEnumConvertor.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Requests/TWRequestResponseConferenceLayout.h"
#include "source/Requests/TWRequestResponsePreviewMode.h"
#include "source/Requests/TWRequestResponseResizeVideo.h"
#include "source/Requests/TWRequestResponseSetVolumeOrMute.h"
#include "source/Requests/TWRequestResponseVisibleStreams.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

namespace {

// The layout record's last three words, as the library's layout code wants them.
constexpr uint32_t kLayoutTail[3] = {16, 16, 1};

// Request 101509: the participants shown, their count at the record's end.
constexpr size_t kVisibleRecordSize = 7712;
constexpr size_t kVisibleCountAt = 7704;

// Private request 300400: the layout now (the last three words unused here).
struct LayoutAnswer_ {
    uint32_t displayPreferred;
    int32_t participantLimit;
    uint32_t unused[3];
};
static_assert(sizeof(LayoutAnswer_) == 20);

}  // namespace

void TWTalvoClientPlugIn::ResizeVideo(TWRequestResponseResizeVideo *request) {
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request passed");
        return;
    }
    TW_LOG(TW_LOG_INFO, QString("ResizeVideo (w=%1, h=%2)").arg(request->width).arg(request->height));
    int32_t rectangle[4] = {0, 0, request->width, request->height};
    const bool queued = TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_RESIZE, rectangle, sizeof rectangle);
    request->SetResponse(queued ? TW_RESPONSE_TYPE_SUCCESS : TW_RESPONSE_TYPE_FAILURE);
    SendResponse(request);
}

void TWTalvoClientPlugIn::SetPreviewMode(TWRequestResponsePreviewMode *request) {
    TW_LOG(TW_LOG_INFO, "Plug-in: Set Preview Mode request received");
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request passed");
    } else {
        if (request->mode < 0 || request->mode > 2) {
            // No mode of the library's: nothing is changed.
            TW_LOG(TW_LOG_WARNING, QString("Preview mode %1 is unknown").arg(request->mode));
        } else {
            TalvoClientInEventPreview_ record;
            memset(&record, 0, sizeof record);
            record.mode = static_cast<uint32_t>(request->mode);
            if (!TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_PREVIEW, &record, sizeof record)) {
                TW_LOG(TW_LOG_ERROR, "Error setting Preview Mode");
            }
        }
        delete request;
    }
    // The windows learn the mode the library took.
    SwitchToUi(TWPendingRequestsDefs::GetSelfView, nullptr, 0);
}

void TWTalvoClientPlugIn::SetVolumeOrMute(TWRequestResponseSetVolumeOrMute *request) {
    TW_LOG(TW_LOG_INFO, "Plug-in: Set Volume or Mute request received");
    if (request == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL request passed");
        return;
    }
    int32_t value = request->value;
    uint8_t flag = static_cast<uint8_t>(value & 0xff);
    switch (request->action) {
    case 1:
    case 2: {
        const uint32_t code =
            request->action == 1 ? TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT : TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN;
        if (TalvoClientSendRequest(code, &value, sizeof value) != TALVO_CLIENT_REQUEST_RESULT_OK) {
            TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT/IN failed");
        }
        break;
    }
    case 3:
    case 4: {
        const uint32_t code = request->action == 3 ? TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT : TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN;
        if (!TalvoClientSendEvent(code, &flag, sizeof flag)) {
            TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT/IN failed");
        }
        break;
    }
    case 5:
        if (!TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_MUTE_VIDEO, &flag, sizeof flag)) {
            TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_IN_EVENT_MUTE_VIDEO failed");
        }
        break;
    case 8:
        if (TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, nullptr, 0)) {
            TW_LOG(TW_LOG_INFO, "TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER");
        } else {
            TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER failed");
        }
        break;
    default:
        // The server's mutes (6, 7) are only reported, never set from here.
        break;
    }
    delete request;
}

void TWTalvoClientPlugIn::GetConferenceLayoutInternal(TWRequestResponseConferenceLayout *request) {
    LayoutAnswer_ layout;
    memset(&layout, 0, sizeof layout);
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, &layout, sizeof layout) != 0) {
        request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
        return;
    }
    TW_LOG(TW_LOG_INFO, QString("participants_limit_manual = %1, displaypreferred = %2")
                            .arg(layout.participantLimit)
                            .arg(layout.displayPreferred));
    request->participantLimit = layout.participantLimit;
    request->displayPreferred = layout.displayPreferred == 1;
    request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
}

void TWTalvoClientPlugIn::SetConferenceLayout(TWRequestResponseConferenceLayout *request) {
    TWRequestResponseConferenceLayout now;
    GetConferenceLayoutInternal(&now);
    uint32_t displayPreferred = now.displayPreferred ? 1 : 0;
    int32_t limit = now.participantLimit;
    switch (request->subFunction) {
    case 0:
        displayPreferred = 1;
        break;
    case 1:
        displayPreferred = 0;
        break;
    case 3:
        limit = 9;
        break;
    default:
        limit = request->participantLimit;
        break;
    }
    TW_LOG(TW_LOG_INFO, QString("Setting layout participants_limit_manual = %1, displaypreferred = %2")
                            .arg(limit)
                            .arg(displayPreferred));
    TalvoClientPrivateInEventLayout_ record;
    memset(&record, 0, sizeof record);
    record.displayPreferred = displayPreferred;
    record.participantLimit = static_cast<uint32_t>(limit);
    memcpy(record.values, kLayoutTail, sizeof record.values);
    const bool queued = TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, &record, sizeof record);
    request->SetResponse(queued ? TW_RESPONSE_TYPE_SUCCESS : TW_RESPONSE_TYPE_FAILURE);
    // The windows refresh from the layout read back.
    SwitchToUi(TWPendingRequestsDefs::GetLayout, nullptr, 0);
}

void TWTalvoClientPlugIn::GetConferenceLayout(TWRequestResponseConferenceLayout *request) {
    GetConferenceLayoutInternal(request);
    SendResponse(request);
}

void TWTalvoClientPlugIn::HandleConferenceLayout(TWRequestResponseConferenceLayout *request) {
    if (request == nullptr) {
        return;
    }
    TW_LOG(TW_LOG_INFO, QString("layout subfunction = %1").arg(request->subFunction));
    if (request->subFunction == 4) {
        GetConferenceLayout(request);
        SwitchToUi(TWPendingRequestsDefs::GetLayoutLater, nullptr, 0);
        return;
    }
    if (request->subFunction == 0 || request->subFunction == 1) {
        // What the user chose stays, whatever shares come and go.
        lastLayoutChoice_ = request->subFunction == 0 ? 2 : 1;
    }
    SetConferenceLayout(request);
    delete request;
}

void TWTalvoClientPlugIn::OnSetPreferredLayoutIfRequired() {
    if (lastLayoutChoice_ == 1) {
        TW_LOG(TW_LOG_DEBUG, "User specified grid");
        return;
    }
    TW_LOG(TW_LOG_INFO, "We are going to set the layout to preferred and get the layout to generate a notification "
                        "for front end to refresh itself");
    TWRequestResponseConferenceLayout layout;
    layout.subFunction = 0;
    layout.participantLimit = -1;
    SetConferenceLayout(&layout);
}

void TWTalvoClientPlugIn::OnSetGridLayoutIfRequired() {
    if (lastLayoutChoice_ == 2) {
        return;
    }
    TW_LOG(TW_LOG_INFO, "We are going to set the layout to grid and get the layout to generate a notification for "
                        "front end to refresh itself");
    TWRequestResponseConferenceLayout layout;
    layout.subFunction = 1;
    layout.participantLimit = -1;
    SetConferenceLayout(&layout);
}

void TWTalvoClientPlugIn::OnGetLayout() {
    auto *layout = new TWRequestResponseConferenceLayout();
    layout->subFunction = 4;
    GetConferenceLayout(layout);
}

void TWTalvoClientPlugIn::OnGetSelfView() {
    uint32_t record[2] = {0, 0};
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PREVIEW_MODE, record, sizeof record) !=
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        return;
    }
    auto *preview = new TWRequestResponsePreviewMode();
    preview->mode = TWEnumConvertor::GetTwPreviewMode(record[0]);
    preview->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    SendResponse(preview);
}

void TWTalvoClientPlugIn::OnGetVisibleAtendees() {
    std::vector<uint8_t> record(kVisibleRecordSize, 0);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, record.data(),
                               static_cast<uint32_t>(record.size())) != TALVO_CLIENT_REQUEST_RESULT_OK) {
        return;
    }
    int32_t count = 0;
    memcpy(&count, record.data() + kVisibleCountAt, sizeof count);
    auto *visible = new TWRequestResponseVisibleStreams();
    visible->visibleCount = count;
    visible->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    SendResponse(visible);
}
