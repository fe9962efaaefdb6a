// The library's local helper server: started after the application logic
// when the user interface names a port, stopped before the logic goes. It
// listens through the process-wide "UDP" and "TCP" transports; when nothing
// has registered them yet (the media framework registers its own when it is
// initialised first), the helper brings its own pair on a socket/timer loop
// of its own and takes them away again at its stop.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTHELPER_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTHELPER_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// False when the server could not be built or started; *messageType and
// *code then name the user message to raise (0: none, another client holds
// the port). Helper events go to the logic (AppLogicOnHelperEvent).
bool TalvoClientHelperStart(AppLogic_ *logic, const char *endpointId, KelInt32 port, const char *buildTag,
                            KelUint32 *messageType, KelUint32 *code);
// Stops and releases the server and what it brought; nothing when none runs.
void TalvoClientHelperStop(void);
// Whether a server runs (tests).
bool TalvoClientHelperRunning_(void);

#endif
