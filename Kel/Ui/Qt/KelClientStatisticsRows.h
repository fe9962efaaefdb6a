// The texts of the statistics dialog, made from the call engine's numbers
// without a window system: the bandwidth fields and the six tables (sent and
// received video, audio and application), one row per stream.
#ifndef KEL_UI_QT_KELCLIENTSTATISTICSROWS_H
#define KEL_UI_QT_KELCLIENTSTATISTICSROWS_H

#include <string>
#include <vector>

#include "Kel/Client/KelLocalParticipant.h"

// Tables in window order.
enum KelClientStatisticsTable : int {
    KEL_STATISTICS_TX_VIDEO = 0,
    KEL_STATISTICS_TX_AUDIO = 1,
    KEL_STATISTICS_TX_APPLICATION = 2,
    KEL_STATISTICS_RX_VIDEO = 3,
    KEL_STATISTICS_RX_AUDIO = 4,
    KEL_STATISTICS_RX_APPLICATION = 5,
    KEL_STATISTICS_TABLE_COUNT = 6,
};

// Bandwidth fields in kbit/s, "∞" for an unknown bandwidth.
enum KelClientStatisticsField : int {
    KEL_STATISTICS_TX_AVAILABLE = 0,
    KEL_STATISTICS_TX_VIDEO_RATE,
    KEL_STATISTICS_TX_AUDIO_RATE,
    KEL_STATISTICS_TX_APPLICATION_RATE,
    KEL_STATISTICS_TX_TOTAL,
    KEL_STATISTICS_RX_AVAILABLE,
    KEL_STATISTICS_RX_VIDEO_RATE,
    KEL_STATISTICS_RX_AUDIO_RATE,
    KEL_STATISTICS_RX_APPLICATION_RATE,
    KEL_STATISTICS_RX_TOTAL,
    KEL_STATISTICS_FIELD_COUNT,
};

struct KelClientStatisticsColumn {
    const char *identifier;
    const char *header;
    int width;
};

struct KelClientStatisticsSnapshot {
    std::string fields[KEL_STATISTICS_FIELD_COUNT];
    // Each row holds one text per column of its table.
    std::vector<std::vector<std::string>> tables[KEL_STATISTICS_TABLE_COUNT];
};

// The columns of a table.
const std::vector<KelClientStatisticsColumn> &KelClientStatisticsColumns(KelClientStatisticsTable table);
const char *KelClientStatisticsTableTitle(KelClientStatisticsTable table);

// One refresh: reads lp into snapshot, fetching its sources and participants
// into the three scratch lists (emptied again); media records come from
// allocator.
void KelClientStatisticsCollect(KelLocalParticipant *lp, KelVector_KelLocalSource *localSources,
                                KelVector_KelRemoteParticipant *remoteParticipants,
                                KelVector_KelRemoteSource *remoteSources, KelAllocator *allocator,
                                KelClientStatisticsSnapshot *snapshot);

#endif
