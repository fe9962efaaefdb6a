// The log categories of the protocol stack.
#ifndef KEL_PROTOCOLSTACK_KELPROTOCOLSTACKLOG_H
#define KEL_PROTOCOLSTACK_KELPROTOCOLSTACKLOG_H

#include "Kel/Utils/KelTypes.h"

// "KelProtocolStack" (everything), "KelProtocolStackStats" (the statistics
// summary of a peer) and "KelProtocolStackRtt" (the round-trip estimator).
// -1 until KelProtocolStackLogInit ran: messages logged before are dropped.
extern KelInt kelProtocolStackLogCategory;
extern KelInt kelProtocolStackStatsLogCategory;
extern KelInt kelProtocolStackRttLogCategory;

// Registers the three categories; true. Entry of the module's init table
// without an uninitialiser.
KelBool KelProtocolStackLogInit(void);

#endif
