// The log categories of the transport module.
#ifndef KEL_TRANSPORT_KELTRANSPORTLOG_H
#define KEL_TRANSPORT_KELTRANSPORTLOG_H

#include "Kel/Utils/KelTypes.h"

// "KelTransport" (sockets, host names, interfaces, transports) and
// "KelSocketEngine" (the socket loop). -1 until KelTransportLogInit ran:
// messages logged before then are dropped.
extern KelInt kelTransportLogCategory;
extern KelInt kelSocketEngineLogCategory;

// Registers both categories; false when either registration fails. Entry of
// the transport module's init table; it has no uninitialiser.
KelBool KelTransportLogInit(void);

#endif
