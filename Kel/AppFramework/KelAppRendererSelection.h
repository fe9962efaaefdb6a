// The participants the router has selected for video, by selection position,
// as the renderer keeps them for the application. The call engine numbers
// positions up to 23 and does not bound its selected count by the 16 slots
// kept here: positions from 16 up are not stored and the count is clamped.
// The owner (the renderer) guards the record with its selection lock.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERERSELECTION_H
#define KEL_APPFRAMEWORK_KELAPPRENDERERSELECTION_H

#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelAppSelectionSlots = 16;

struct KelAppRendererSelection {
    KelRemoteParticipant selected[kelAppSelectionSlots];  // null handles where none
    KelUint32 count;
};

KelAppRendererSelection *KelAppRendererSelectionConstruct(KelAppRendererSelection *selection);
// Releases every stored participant.
void KelAppRendererSelectionDestruct(KelAppRendererSelection *selection);
// Stores the participant (a reference) at its position, replacing what was
// there; false for a position of 16 or more, which is not kept.
KelBool KelAppRendererSelectionStore(KelAppRendererSelection *selection, KelUint32 position,
                                     const KelRemoteParticipant *participant);
// The new selected count (at most 16): the participants from it up to the
// old count are released.
void KelAppRendererSelectionSetCount(KelAppRendererSelection *selection, KelUint32 count);
// Appends the stored participants below the count, in position order, to out.
void KelAppRendererSelectionGetList(const KelAppRendererSelection *selection, KelVector_KelRemoteParticipant *out);

#endif
