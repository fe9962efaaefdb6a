// A capturer record's optional local source: the one a record holds while
// the capturer is attached to a participant, replaced or dropped as the
// participant changes. Shared by the audio and video capturer records.
#ifndef KEL_APPFRAMEWORK_KELAPPLOCALSOURCESLOT_H
#define KEL_APPFRAMEWORK_KELAPPLOCALSOURCESLOT_H

#include "Kel/Client/KelLocalSource.h"

struct KelLocalParticipant;

// Destructs *source when *has says it is built; then, when participant is
// given, builds it of type, named name, for owner. False when that fails
// (*has then false).
KelBool KelAppLocalSourceSlotReplace(KelLocalSource *source, KelBool *has, KelSourceType type, const char *name,
                                     void *owner, KelLocalParticipant *participant, KelAllocator *allocator);

#endif
