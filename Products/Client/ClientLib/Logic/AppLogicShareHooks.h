// The screens the user may share are known to the library's device services
// above the logic (their screen manager): the logic reaches them through
// these hooks to start a screen share on its capturer and to tell that the
// share ended. Without hooks set no screen can be shared.
//
// Threads: set before the logic starts, cleared after it stopped; called on
// the event thread.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSHAREHOOKS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSHAREHOOKS_H

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

struct AppLogicShareHooks_ {
    // Starts capturer's share of the screen whose identifier is screenId;
    // false when no screen has it or the share does not start.
    KelBool (*startScreenShare)(KelAppCapturer *capturer, const char *screenId, void *data);
    // The screen share started through startScreenShare has stopped.
    void (*screenShareStopped)(void *data);
    void *data;
};

// Null clears them.
void AppLogicSetShareHooks(const AppLogicShareHooks_ *hooks);
KelBool AppLogicStartScreenShare(KelAppCapturer *capturer, const char *screenId);
void AppLogicScreenShareStopped(void);

#endif
