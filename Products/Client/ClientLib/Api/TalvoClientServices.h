// The library's services above the logic: sounds and tones, lost-device
// reports, the shareable window list, and the device and screen managers
// with their events. They live from the logic's
// construction to its stop and take, on the logic's event thread, the
// events meant for them (their in-events and the end events of their
// threads).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTSERVICES_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTSERVICES_H

#include "Kel/Os/KelAllocator.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Builds the services and hands the logic their event handler; call before
// the logic starts. False (nothing left built) when one cannot be built.
bool TalvoClientServicesConstruct(AppLogic_ *logic, KelAllocator *allocator);
// The logic started: screen events are taken, stored device lists upgraded.
void TalvoClientServicesStart(AppLogic_ *logic);
// The logic is about to stop: screen events are no longer taken.
void TalvoClientServicesStop(AppLogic_ *logic);
// Takes the handler back and frees the services; call after the logic stopped.
void TalvoClientServicesDestruct(AppLogic_ *logic);

#endif
