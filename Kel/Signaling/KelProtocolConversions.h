// Conversions between records of the common protocol and presence package
// schemas and the signalling value types: show parameters, identity lists,
// and presence status.
#ifndef KEL_SIGNALING_KELPROTOCOLCONVERSIONS_H
#define KEL_SIGNALING_KELPROTOCOLCONVERSIONS_H

#include "Kel/Signaling/KelIdentity.h"
#include "Kel/Signaling/KelPresencePackageSchema.h"
#include "Kel/Signaling/KelPresenceStatus.h"
#include "Kel/Signaling/KelProtocolSchema.h"
#include "Kel/Signaling/KelShowParameters.h"

// An empty protocol record holding each member present in params; null when
// a member cannot be stored (nothing is left to destroy then).
KelProtocolShowParameters *KelProtocolShowParametersConstructFromGeneric(KelProtocolShowParameters *record,
                                                                         const KelShowParameters *params,
                                                                         KelAllocator *allocator);
// Clears the mask and sets each member present in the record; unparsed
// content is dropped.
KelShowParameters *KelShowParametersConstructFromProtocol(KelShowParameters *params,
                                                          const KelProtocolShowParameters *record);

// Appends one identity per protocol identity, in order, with the list's
// allocator; an identity that cannot be appended is skipped. The list, or
// null when the vector is null.
KelVector_KelIdentity *KelIdentityListAppendFromProtocol(KelVector_KelIdentity *list,
                                                         const KelVector_KelProtocolIdentity *identities);
// The reverse, with the vector's allocator; null when the list is null.
KelVector_KelProtocolIdentity *KelProtocolIdentityListAppendFromGeneric(KelVector_KelProtocolIdentity *identities,
                                                                       const KelVector_KelIdentity *list);

// Writes the status into the document: the entity, the entity notes, and a
// tuple per contact stamped with the current local time, which is also
// stored into the status's contacts. False when memory runs out.
KelBool KelPresenceStatusToPresencePackage(KelPresenceStatus *status, KelPresencePackagePresence *document);
// Reads the document into the status: the entity, the notes and one contact
// per tuple (replacing the status's contacts). A tuple without a contact
// element gives an empty address; a contact without priority priority 0.
// False when memory runs out.
KelBool KelPresencePackageToPresenceStatus(const KelPresencePackagePresence *document, KelPresenceStatus *status);

#endif
