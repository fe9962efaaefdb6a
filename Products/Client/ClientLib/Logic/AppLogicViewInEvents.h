// The user interface's in-events for what the user sees of a call and of
// the client: the self-view (preview), the call window's place (resize),
// going offline and back online, and the font the call window draws its
// labels with; the portal services (a direct call, a search) the user asks for.
//
// Threads: the event thread only.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICVIEWINEVENTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICVIEWINEVENTS_H

#include "Products/Client/ClientLib/Logic/AppLogic.h"

// True when the code was one of these (handled, or refused with a WARNING
// when its payload is shorter than the handler reads); false for others.
KelBool AppLogicOnViewInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length);

// Portal request types of an outgoing direct call.
inline constexpr KelUint32 kAppSoapDirectCall = 18;
inline constexpr KelUint32 kAppSoapDirectCallByName = 19;

// A conference request to the portal (its type first) records the user's
// media choices for the call it leads to: camera privacy, microphone and
// speaker mute, from three bytes at the request type's place. Other types
// and records too short for their bytes change nothing.
void LogicHandleSoapRequestForConference(AppLogic_ *logic, const void *record, KelUint32 length);

// At the logic's stop, before the media framework's module goes: the
// user's font is released and the built-in one is the default again.
#endif
