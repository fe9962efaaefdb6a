// The packet-cache module: its start-up and its log category.
#ifndef KEL_PACKETCACHE_KELPACKETCACHE_H
#define KEL_PACKETCACHE_KELPACKETCACHE_H

#include "Kel/Utils/KelTypes.h"

// "KelPacketCache"; -1 until KelPacketCacheInitialize ran.
extern KelInt kelPacketCacheLogCategory;

// Reference counted: the first call starts the utilities, the Os layer, the
// transports, RTP and the media payload module, then registers the category;
// a failing step undoes the ones already run. The last uninitialise stops
// them in reverse order.
KelBool KelPacketCacheInitialize(void);
void KelPacketCacheUninitialize(void);

// Entry of the module's table: registers the category.
KelBool KelPacketCacheLogInit(void);

#endif
