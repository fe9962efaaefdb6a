/*
 * Rebuilds a source in place, with the flag true only while the storage holds a built source, so
 * nothing is destructed twice or built over.
 */
#include "Kel/AppFramework/KelAppLocalSourceSlot.h"

KelBool KelAppLocalSourceSlotReplace(KelLocalSource *source, KelBool *has, KelSourceType type, const char *name,
                                     void *owner, KelLocalParticipant *participant, KelAllocator *allocator) {
    if (*has) {
        KelLocalSourceDestruct(source);
        *has = false;
    }
    if (participant == nullptr) {
        return true;
    }
    if (KelLocalSourceConstruct(source, type, name, owner, participant, allocator) == nullptr) {
        return false;
    }
    *has = true;
    return true;
}
