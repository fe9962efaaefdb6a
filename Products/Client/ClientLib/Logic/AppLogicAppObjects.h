// What the framework block is built with that needs no renderer: the number
// of video tiles and the address family of a conference-server address.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICAPPOBJECTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICAPPOBJECTS_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// participantsLimit, at most 16 with the portal's 16-tile feature, else 9.
KelUint32 GetNumberOfTiles(AppLogic_ *logic);
// 2 (IPv4), 30 (IPv6) or 31 (both) for "scip:host:port;...": 2 when the
// text is missing, too short to hold a host after "scip:", or unresolvable.
KelUint32 GetDestinationIPFamily(KelAllocator *allocator, const char *address);

#endif
