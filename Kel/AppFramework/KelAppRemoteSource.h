// The handles of remote sources the renderer gives to the application
// logic: call-engine source handles (one reference on the engine's record),
// so the renderer's callbacks, window events and lists hand the engine's own
// handles over unchanged. A list owns a reference on every source it lists.
#ifndef KEL_APPFRAMEWORK_KELAPPREMOTESOURCE_H
#define KEL_APPFRAMEWORK_KELAPPREMOTESOURCE_H

#include "Kel/AppFramework/KelAppRemoteParticipant.h"
#include "Kel/Client/KelRemoteSource.h"

using KelAppRemoteSource = KelRemoteSource;

// A second reference on other's source; null when that fails.
KelAppRemoteSource *KelAppRemoteSourceConstructCopy(KelAppRemoteSource *source, const KelAppRemoteSource *other);
void KelAppRemoteSourceDestruct(KelAppRemoteSource *source);
// Constructs out as a handle of the source's participant.
void KelAppRemoteSourceGetParticipant(const KelAppRemoteSource *source, KelAppRemoteParticipant *out);
// Copies the source's name, or the empty string, into name (a copy: the
// call engine replaces a source's description when the far end renames it).
// False when the copy fails.
KelBool KelAppRemoteSourceGetName(const KelAppRemoteSource *source, KelString *name);
// Whether the source is a shared window or screen (an application source).
KelBool KelAppRemoteSourceIsWindowShare(const KelAppRemoteSource *source);

struct KelAppRemoteSourceList {
    KelVector_KelRemoteSource *items;
    KelAllocator *allocator;
};

// An empty list; null when its vector cannot be allocated.
KelAppRemoteSourceList *KelAppRemoteSourceListConstruct(KelAppRemoteSourceList *list, KelAllocator *allocator);
// Releases every listed source and the vector.
void KelAppRemoteSourceListDestruct(KelAppRemoteSourceList *list);
KelSizeT KelAppRemoteSourceListSize(const KelAppRemoteSourceList *list);
// The element at index, unchecked.
KelAppRemoteSource *KelAppRemoteSourceListAt(const KelAppRemoteSourceList *list, KelSizeT index);

#endif
