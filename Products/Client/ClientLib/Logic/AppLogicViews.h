// The views of a conference the logic limits: the lecture-mode views, the
// most participants shown, stopping the user's share, the decode budget
// from the encoder's pixel rate, and the send and receive bit-rate limits.
//
// Threads: the event thread (the setters also on a request call); the
// framework block is the event thread's.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICVIEWS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICVIEWS_H

#include "Products/Client/ClientLib/Logic/AppLogic.h"

// A lecture-mode command (0 attendee view, 1 presenter view, 2 back to the
// saved view, 3 out of lecture mode). Before the conference's participant
// exists it waits as the pending command.
void LogicSetLectureModeViews(AppLogic_ *logic, const KelUint32 *command);
void SetLectureModeViews(AppLogic_ *logic, KelUint32 views, KelUint32 preferred, KelBool stopSharing);
// The renderer's most participants; under the lecture view lock at most the presenter.
void AppSetMaxParticipants(AppLogic_ *logic, KelUint32 count);
// The user's tile count, held to nine (sixteen with the portal's feature):
// the logic's limit, the configured tiles outside lecture mode, the
// renderer's most participants; a lecture's saved layout takes it too.
void LogicSetParticipantsLimit(AppLogic_ *logic, KelUint32 number);
// Stops the user's share (in a joined conference) and forgets the screen chosen.
void Unshare(AppLogic_ *logic);
void LogicUpdateCpuPixelRatePerStream(AppLogic_ *logic);
// kbit/s, or -1 for the bound user's profile limit alone. Without a framework block nothing.
void SetSendMaxKbps(AppLogic_ *logic, KelInt32 kbps);
void SetRecvMaxKbps(AppLogic_ *logic, KelInt32 kbps);

#endif
