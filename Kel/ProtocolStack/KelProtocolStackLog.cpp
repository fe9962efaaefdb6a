/*
 * Registers the protocol stack's log categories and keeps their indexes in globals that start at
 * -1; a second run finds the same names and stores the same indexes, and the result is true.
 */
#include "Kel/ProtocolStack/KelProtocolStackLog.h"

#include "Kel/Os/KelLog.h"

KelInt kelProtocolStackLogCategory = -1;
KelInt kelProtocolStackStatsLogCategory = -1;
KelInt kelProtocolStackRttLogCategory = -1;

KelBool KelProtocolStackLogInit(void) {
    // Registering a name twice gives back its index.
    kelProtocolStackLogCategory = KelLogRegisterCategory("KelProtocolStack", "Protocol stack");
    kelProtocolStackStatsLogCategory =
        KelLogRegisterCategory("KelProtocolStackStats", "Protocol stack transaction statistics");
    kelProtocolStackRttLogCategory =
        KelLogRegisterCategory("KelProtocolStackRtt", "Protocol stack round-trip time statistics");
    return true;
}
