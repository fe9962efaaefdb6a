// What the application participant tells the renderer attached to its local
// participant about the call: connected (conference mode or a two-party
// call), the conference joined, the call over. Declared apart from the
// renderer's header so the participant needs nothing else of it.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERERCALLSTATE_H
#define KEL_APPFRAMEWORK_KELAPPRENDERERCALLSTATE_H

#include "Kel/Utils/KelTypes.h"

struct KelAppRenderer;

// A call was received or answered: the first resource check comes one
// interval later; without conference mode sources are shown at once.
void KelAppRendererOnConnected_(KelAppRenderer *renderer, KelBool conferenceMode);
// The conference was joined: the caption, the selected-list size, the 3 loudest speakers.
void KelAppRendererOnJoined_(KelAppRenderer *renderer);
// The call ended or all media failed: every budget and the layout back to their defaults.
void KelAppRendererOnLeft_(KelAppRenderer *renderer);

#endif
