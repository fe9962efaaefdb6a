// A joined call's participant details by index: address and display name
// from the call engine, the rest (meeting-control identifier, kind, role)
// from the far-end camera control's participant map.
//
// Threads: a request call while the event thread changes the call.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPPARTICIPANTDETAILS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPPARTICIPANTDETAILS_H

#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"

// Fills details (nothing outside a joined call or past the last
// participant); keepKinds: recorder and legacy participants keep their own
// kinds (2, 3), else they are reported as participants (1). True when the
// participant was there.
KelBool GetParticipantDetailsAt(AppLogic_ *logic, AppFecc_ *fecc, TalvoClientRequestParticipantDetails_ *details,
                                KelUint32 index, KelAllocator *allocator, bool keepKinds);
// Request 101614: the index in the record's first word, the details after it.
KelUint32 AppOnGuiGetParticipantDetailsAt(AppLogic_ *logic, AppFecc_ *fecc, void *record, KelUint32 length);
// Private request 300717: the index in the tunnel's value, the details at its data.
KelUint32 AppOnPrivateGetParticipantDetailsAt(AppLogic_ *logic, AppFecc_ *fecc,
                                              const TalvoClientRequestPrivate_ *request);

#endif
