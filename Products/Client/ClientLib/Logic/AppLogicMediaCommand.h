// The server's media commands (KCAP media control, the lecture mode's mute)
// handed to the library's in-call settings above the logic, which mute the
// microphone or the camera on the server's behalf. Without a handler set a
// command changes nothing (the out-event 2200 is still raised by its caller).
//
// Threads: the handler is set before the logic starts and cleared after it
// stopped; ProcessMediaCommand runs on the event thread.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICMEDIACOMMAND_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICMEDIACOMMAND_H

#include "Products/Client/ClientLib/Logic/AppLogic.h"

using AppLogicMediaCommandHandler = void (*)(AppLogic_ *logic, const TalvoClientOutEventMediaControl_ *command,
                                             void *data);

// Null clears it.
void AppLogicSetMediaCommandHandler(AppLogicMediaCommandHandler handler, void *data);
void ProcessMediaCommand(AppLogic_ *logic, const TalvoClientOutEventMediaControl_ *command);

#endif
