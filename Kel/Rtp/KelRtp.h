// The RTP module: its start-up and its log categories.
#ifndef KEL_RTP_KELRTP_H
#define KEL_RTP_KELRTP_H

#include "Kel/Utils/KelTypes.h"

// "KelRtp", "KelRtcp", "KelRtcpFeedback" and "KelRtpNack"; -1 until
// KelRtpInitialize ran (messages logged before then are dropped).
extern KelInt kelRtpLogCategory;
extern KelInt kelRtcpLogCategory;
extern KelInt kelRtcpFeedbackLogCategory;
extern KelInt kelRtpNackLogCategory;

// Reference counted: the first call starts the utilities, the Os layer and
// ICE, then registers the four categories; a failing step undoes the ones
// already run. The last uninitialise stops them in reverse order.
KelBool KelRtpInitialize(void);
void KelRtpUninitialize(void);

// Entry of the module's table: registers the four categories in order and
// stops at the first that cannot be registered.
KelBool KelRtpLogInit(void);

#endif
