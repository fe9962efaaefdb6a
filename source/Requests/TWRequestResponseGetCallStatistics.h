// The request object of TW_REQUEST_TYPE_GET_CALL_STATISTICS: what the
// statistics window asks of the bridge (read everything, read the media
// server's address, switch collection on or off) and, in the answer to a
// read, the conference's numbers. Every number starts at 0, so one whose
// query failed stays 0.
#ifndef SOURCE_TWREQUESTRESPONSEGETCALLSTATISTICS_H
#define SOURCE_TWREQUESTRESPONSEGETCALLSTATISTICS_H

#include <stdint.h>

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include "source/Statistics/TWParticipantStatistics.h"
#include "source/Requests/TWRequestResponse.h"

enum TWStatisticsOperation_ : int32_t {
    TW_STATISTICS_OPERATION_GET_STATISTICS = 0,
    TW_STATISTICS_OPERATION_GET_SERVER_ADDRESS = 1,
    TW_STATISTICS_OPERATION_SET_RECV_MAX = 2,
    TW_STATISTICS_OPERATION_SET_SEND_MAX = 3,
    TW_STATISTICS_OPERATION_ENABLE = 4,
    TW_STATISTICS_OPERATION_DISABLE = 5,
};

class TWRequestResponseGetCallStatistics : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseGetCallStatistics(TWStatisticsOperation_ operation = TW_STATISTICS_OPERATION_GET_STATISTICS);
    ~TWRequestResponseGetCallStatistics() override;

    int GetNumberOfParticipants() const { return int(participants.size()); }
    // Owned by the list; null past its end or for an empty entry.
    TWParticipantStatistics *GetParticipant(unsigned int index) const;
    // Takes ownership; null adds an empty entry.
    void AddPartcipant(TWParticipantStatistics *participant);

    QVector<QSharedPointer<TWParticipantStatistics>> participants;
    TWStatisticsOperation_ operation = TW_STATISTICS_OPERATION_GET_STATISTICS;
    // kbps.
    uint32_t bandwidthSendVideoActual = 0;
    uint32_t bandwidthSendAudioActual = 0;
    uint32_t bandwidthSendAppActual = 0;
    uint32_t bandwidthSendTotalAvailable = 0;
    uint32_t bandwidthSendTotalActual = 0;
    uint32_t bandwidthReceiveVideoActual = 0;
    uint32_t bandwidthReceiveAudioActual = 0;
    uint32_t bandwidthReceiveAppActual = 0;
    uint32_t bandwidthReceiveTotalAvailable = 0;
    uint32_t bandwidthReceiveTotalActual = 0;
    // kbps; -1 automatic.
    int32_t videoSendMax = 0;
    int32_t videoRecvMax = 0;
    uint32_t videoWidth = 0;
    uint32_t videoHeight = 0;
    uint32_t videoCaptureFps = 0;
    uint32_t videoEncodeFps = 0;
    uint32_t videoSendFps = 0;
    uint32_t videoIFrames = 0;
    uint32_t videoFIRs = 0;
    uint32_t videoNacks = 0;
    // ms.
    uint32_t videoRtt = 0;
    uint32_t cpuPercent = 0;
    uint32_t videoTemporalLayers = 0;
    uint32_t videoSpatialLayers = 0;
    // The transmit rate shaper: queueing delay (ms), packets, frames and
    // drops of the normal video and content queues, and delay and packets of
    // their retransmission queues.
    uint32_t shaperVideoDelay = 0;
    uint32_t shaperVideoPackets = 0;
    uint32_t shaperVideoFrames = 0;
    uint32_t shaperVideoDrops = 0;
    uint32_t shaperAppDelay = 0;
    uint32_t shaperAppPackets = 0;
    uint32_t shaperAppFrames = 0;
    uint32_t shaperAppDrops = 0;
    uint32_t shaperVideoRetransmitDelay = 0;
    uint32_t shaperVideoRetransmitPackets = 0;
    uint32_t shaperAppRetransmitDelay = 0;
    uint32_t shaperAppRetransmitPackets = 0;
    // -99: no value (no echo cancellation in force).
    int32_t audioEchoCoupling = 0;
    QString serverAddress;
};

#endif
