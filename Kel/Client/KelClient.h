// The call engine's module start: the layers it stands on and its log
// categories. Senders, receivers, the media session and the remote
// participant handles log only after KelClientInitialize ran.
#ifndef KEL_CLIENT_KELCLIENT_H
#define KEL_CLIENT_KELCLIENT_H

#include "Kel/Utils/KelTypes.h"

// "KelClientSender", "KelClientReceiver", "KelClientBw", "KelClientBitRate",
// "KelClientBitRateDebug"; -1 until KelClientInitialize ran. "KelClient" is
// the codec plug-in layer's kelClientLogCategory.
extern KelInt kelClientSenderLogCategory;
extern KelInt kelClientReceiverLogCategory;
extern KelInt kelClientBwLogCategory;
extern KelInt kelClientBitRateLogCategory;
extern KelInt kelClientBitRateDebugLogCategory;

// Reference counted; a failing step undoes the ones already run.
KelBool KelClientInitialize(void);
void KelClientUninitialize(void);

#endif
