// KelTransportManager: the process-wide registry that finds transports by
// their table name ("TCP", "UDP", ...). It holds plain pointers: registering
// neither copies nor owns a transport, and the owner unregisters it before
// destroying it. Every operation is serialised by the manager's recursive
// mutex; a transport pointer returned is used without the lock.
#ifndef KEL_TRANSPORT_KELTRANSPORTMANAGER_H
#define KEL_TRANSPORT_KELTRANSPORTMANAGER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

struct KelTransportManager {
    KelUnordered_KelString__KelVoidPtr transports;  // name -> KelTransport *; its allocator serves temporaries
    KelMutex mutex;                                 // recursive; guards the map
};

// Null (nothing to destruct) when the mutex or the map cannot be built.
KelTransportManager *KelTransportManagerConstruct(KelTransportManager *manager, KelAllocator *allocator);
// Frees the map and the mutex; the transports are not touched.
void KelTransportManagerDestruct(KelTransportManager *manager);
KelAllocator *KelTransportManagerGetAllocator(const KelTransportManager *manager);
// The process's manager, built by the module's initialisation.
KelTransportManager *KelTransportManagerGetDefault(void);

// False with a WARNING when the name is taken (the first registration
// stays), with an ERROR when the entry cannot be stored.
KelBool KelTransportManagerRegisterTransport(KelTransportManager *manager, KelTransport *transport);
// WARNING and nothing else when the name is absent or registered to another
// transport object.
void KelTransportManagerUnregisterTransport(KelTransportManager *manager, KelTransport *transport);
// Null with an ERROR when no transport is registered under the name.
KelTransport *KelTransportManagerGetTransport(KelTransportManager *manager, const char *name);

// Init-table pair: the "KelTransportManager" log category and the default
// manager (default malloc allocator).
KelBool KelTransportManagerInitialize(void);
void KelTransportManagerUninitialize(void);

#endif
