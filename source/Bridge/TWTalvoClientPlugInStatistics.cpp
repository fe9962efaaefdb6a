// Call statistics: the statistics window's readings, its media server
// address, the send and receive limits and the switch of the library's
// statistics collection. Every figure is a synchronous request on the
// bridge's thread; a reading that fails keeps the field it would fill.
#include <string.h>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWRectangle.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseGetCallStatistics.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

static_assert(sizeof(TalvoClientPrivateRequestGetBandwidthInfo_) == 64);
static_assert(sizeof(TalvoClientPrivateRequestGetRateShaperInfo_) == 64);
static_assert(sizeof(TalvoClientRequestParticipantStatisticsAt_) == 440);
static_assert(sizeof(TWRectangle_) == 16);

namespace {

// Media kinds of the bandwidth record's rows.
constexpr int kBandwidthVideo = 0;
constexpr int kBandwidthAudio = 1;
constexpr int kBandwidthApp = 2;
constexpr int kBandwidthTotal = 3;

// The rate shaper's table: rows delay, packets, frames, drops; columns video
// normal, video retransmission, content normal, content retransmission.
constexpr int kShaperDelay = 0;
constexpr int kShaperPackets = 1;
constexpr int kShaperFrames = 2;
constexpr int kShaperDrops = 3;
constexpr int kShaperVideo = 0;
constexpr int kShaperVideoRetransmit = 1;
constexpr int kShaperApp = 2;
constexpr int kShaperAppRetransmit = 3;
using ShaperTable = uint32_t[4][4];
static_assert(sizeof(ShaperTable) == sizeof(TalvoClientPrivateRequestGetRateShaperInfo_));

// One private request into data; false (logged with its name) when it fails.
bool Private(uint32_t code, const char *name, void *data, uint32_t length) {
    if (TWTalvoClientPlugIn::SendPrivateRequest(code, data, length) != 0) {
        TW_LOG(TW_LOG_ERROR, QString("%1 return error").arg(name));
        return false;
    }
    return true;
}

// One 32-bit figure; field keeps its value when the request fails.
template <typename Field>
void Figure(uint32_t code, const char *name, Field &field) {
    uint32_t value = 0;
    if (Private(code, name, &value, sizeof value)) {
        field = static_cast<Field>(value);
    }
}

#define TW_PRIVATE(code) (code), #code

}  // namespace

void TWTalvoClientPlugIn::CallStatistics(TWRequestResponseGetCallStatistics *request) {
    if (request == nullptr) {
        return;
    }
    switch (request->operation) {
    case TW_STATISTICS_OPERATION_GET_STATISTICS:
        GetCallStatistics(request);
        break;
    case TW_STATISTICS_OPERATION_GET_SERVER_ADDRESS:
        GetServerAddress(request);
        break;
    case TW_STATISTICS_OPERATION_SET_RECV_MAX:
    case TW_STATISTICS_OPERATION_SET_SEND_MAX:
        SetVideoLimit(request);
        break;
    case TW_STATISTICS_OPERATION_ENABLE:
    case TW_STATISTICS_OPERATION_DISABLE:
        StartOrStopStatistics(request);
        break;
    default:
        // Nobody waits for an answer to an operation that does not exist.
        delete request;
        break;
    }
}

void TWTalvoClientPlugIn::GetCallStatistics(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Get statistics request received");
    TalvoClientPrivateRequestGetBandwidthInfo_ bandwidth;
    memset(&bandwidth, 0, sizeof bandwidth);
    if (!Private(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO), &bandwidth, sizeof bandwidth)) {
        // No conference to read: the window keeps what it shows and asks
        // again at its next tick, so the reading is not answered.
        delete request;
        return;
    }
    const TalvoClientPrivateBandwidthGroup_ *groups = bandwidth.groups;
    request->bandwidthSendVideoActual = groups[kBandwidthVideo].send;
    request->bandwidthSendAudioActual = groups[kBandwidthAudio].send;
    request->bandwidthSendAppActual = groups[kBandwidthApp].send;
    request->bandwidthSendTotalAvailable = groups[kBandwidthTotal].availableSend;
    request->bandwidthSendTotalActual = groups[kBandwidthTotal].send;
    request->bandwidthReceiveVideoActual = groups[kBandwidthVideo].receive;
    request->bandwidthReceiveAudioActual = groups[kBandwidthAudio].receive;
    request->bandwidthReceiveAppActual = groups[kBandwidthApp].receive;
    request->bandwidthReceiveTotalAvailable = groups[kBandwidthTotal].availableReceive;
    request->bandwidthReceiveTotalActual = groups[kBandwidthTotal].receive;

    GetTransmitMaxs(request);
    GetCallVideoStatistics(request);
    GetCallAudioStatistics(request);
    GetParticipantsStatistics(request);
    GetCallRateShaperStatistics(request);
    GetCpu(request);
    emit SendPlugInResponse(request);
}

void TWTalvoClientPlugIn::GetTransmitMaxs(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Get send receive limits statistics request received");
    Figure(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS), request->videoSendMax);
    Figure(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS), request->videoRecvMax);
}

void TWTalvoClientPlugIn::GetCallVideoStatistics(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Get video statistics request received");
    TWRectangle_ resolution;
    memset(&resolution, 0, sizeof resolution);
    if (Private(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION), &resolution, sizeof resolution)) {
        request->videoWidth = static_cast<uint32_t>(TwRectangleGetWidth(resolution));
        request->videoHeight = static_cast<uint32_t>(TwRectangleGetHeight(resolution));
    }
    TalvoClientPrivateRequestGetVideoFrameRateInfo_ rates;
    memset(&rates, 0, sizeof rates);
    if (Private(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO), &rates, sizeof rates)) {
        request->videoCaptureFps = rates.capture;
        request->videoEncodeFps = rates.encode;
        request->videoSendFps = rates.send;
    }
    Figure(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES), request->videoIFrames);
    Figure(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS), request->videoFIRs);
    Figure(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS), request->videoNacks);
    Figure(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT), request->videoRtt);
    uint32_t layers[2] = {0, 0};
    if (Private(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS), layers, sizeof layers)) {
        request->videoTemporalLayers = layers[0];
        request->videoSpatialLayers = layers[1];
    }
}

void TWTalvoClientPlugIn::GetCallAudioStatistics(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Get audio statistics request received");
    Figure(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS), request->audioEchoCoupling);
}

void TWTalvoClientPlugIn::GetParticipantsStatistics(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Get number of particpants request received");
    uint32_t count = 0;
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count) !=
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS return error");
        return;
    }
    for (uint32_t index = 0; index < count; ++index) {
        GetParticipantStatistics(request, index);
    }
}

void TWTalvoClientPlugIn::GetParticipantStatistics(TWRequestResponseGetCallStatistics *request, uint32_t index) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Get participant statistics request received");
    TalvoClientRequestParticipantStatisticsAt_ record;
    memset(&record, 0, sizeof record);
    record.index = index;
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &record, sizeof record) !=
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT return error");
        return;
    }
    const TalvoClientParticipantStatistics_ &s = record.statistics;
    auto *participant = new TWParticipantStatistics();
    participant->participantIndex = index;
    participant->participantUri = QString::fromLatin1(s.uri, static_cast<int>(qstrnlen(s.uri, sizeof s.uri)));
    participant->participantName = TW_RECORD_GET(s.name);
    participant->frameWidth = static_cast<uint32_t>(TwRectangleGetWidth(s.videoResolution));
    participant->frameHeight = static_cast<uint32_t>(TwRectangleGetHeight(s.videoResolution));
    participant->videoRxKbps = s.videoKbpsReceived;
    participant->audioRxKbps = s.audioKbpsReceived;
    participant->firs = s.firsSent;
    participant->nacks = s.nacksSent;
    participant->fpsReceived = s.receivedFrameRate;
    participant->fpsDecoded = s.decodedFrameRate;
    participant->fpsRendered = s.displayedFrameRate;
    request->AddPartcipant(participant);
}

void TWTalvoClientPlugIn::GetCallRateShaperStatistics(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Get rate shaper statistics request received");
    ShaperTable table;
    memset(table, 0, sizeof table);
    if (!Private(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO), table, sizeof table)) {
        return;
    }
    request->shaperVideoDelay = table[kShaperDelay][kShaperVideo];
    request->shaperVideoPackets = table[kShaperPackets][kShaperVideo];
    request->shaperVideoFrames = table[kShaperFrames][kShaperVideo];
    request->shaperVideoDrops = table[kShaperDrops][kShaperVideo];
    request->shaperAppDelay = table[kShaperDelay][kShaperApp];
    request->shaperAppPackets = table[kShaperPackets][kShaperApp];
    request->shaperAppFrames = table[kShaperFrames][kShaperApp];
    request->shaperAppDrops = table[kShaperDrops][kShaperApp];
    request->shaperVideoRetransmitDelay = table[kShaperDelay][kShaperVideoRetransmit];
    request->shaperVideoRetransmitPackets = table[kShaperPackets][kShaperVideoRetransmit];
    request->shaperAppRetransmitDelay = table[kShaperDelay][kShaperAppRetransmit];
    request->shaperAppRetransmitPackets = table[kShaperPackets][kShaperAppRetransmit];
}

void TWTalvoClientPlugIn::GetCpu(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Get CPU statistics request received");
    Figure(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL), request->cpuPercent);
}

void TWTalvoClientPlugIn::GetServerAddress(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Get server address received");
    char address[257];
    memset(address, 0, sizeof address);
    if (!Private(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP), address, sizeof address)) {
        delete request;
        return;
    }
    request->serverAddress = QString::fromLatin1(address, static_cast<int>(qstrnlen(address, sizeof address)));
    emit SendPlugInResponse(request);
}

void TWTalvoClientPlugIn::SetVideoLimit(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: SetVideo limit");
    if (request->operation == TW_STATISTICS_OPERATION_SET_SEND_MAX) {
        int32_t limit = request->videoSendMax;
        Private(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS), &limit, sizeof limit);
    } else {
        int32_t limit = request->videoRecvMax;
        Private(TW_PRIVATE(TALVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS), &limit, sizeof limit);
    }
    // A limit is set, not answered.
    delete request;
}

void TWTalvoClientPlugIn::StartOrStopStatistics(TWRequestResponseGetCallStatistics *request) {
    TW_LOG(TW_LOG_DEBUG, QString("StartOrStopStatistics %1").arg(request->operation));
    const uint32_t code = request->operation == TW_STATISTICS_OPERATION_ENABLE
                              ? TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE
                              : TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE;
    if (SendPrivateRequest(code, nullptr, 0) == 0) {
        request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    } else {
        TW_LOG(TW_LOG_ERROR, "StartOrStopStatistics return error");
        request->SetErrorAndSubcode(2);
    }
    emit SendPlugInResponse(request);
}
