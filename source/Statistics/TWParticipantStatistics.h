// One remote participant's receive statistics, as the statistics answer
// carries them.
#ifndef SOURCE_TWPARTICIPANTSTATISTICS_H
#define SOURCE_TWPARTICIPANTSTATISTICS_H

#include <stdint.h>

#include <QString>

struct TWParticipantStatistics {
    // Its index in the client library's list when it was read.
    uint32_t participantIndex = 0;
    QString participantUri;
    QString participantName;
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    uint32_t videoRxKbps = 0;
    uint32_t audioRxKbps = 0;
    uint32_t firs = 0;
    uint32_t nacks = 0;
    uint32_t fpsReceived = 0;
    uint32_t fpsDecoded = 0;
    uint32_t fpsRendered = 0;
};

#endif
