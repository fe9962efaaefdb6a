// Between the renderer and its resource wiring (one renderer, two files).
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERERRESOURCEWIRING__H
#define KEL_APPFRAMEWORK_KELAPPRENDERERRESOURCEWIRING__H

#include "Kel/AppFramework/KelAppRenderer.h"

// The resource state with the renderer's hooks, the CPU budget and machine
// class from the monitor (null: no CPU limit), and the first decode limits.
bool KelAppRendererResourcesBuild_(KelAppRenderer *r, const KelResourceMonitor *monitor);
// The update's resource phase: the show entries sized after the dynamic tiles.
void KelAppRendererPhaseResources_(KelAppRenderer *r);
// Asks the router for the selected-list size the resources allow.
void KelAppRendererRequestSelectedListSize_(KelAppRenderer *r);
// The media path's periodic part: receive bandwidth averaged, the check run.
void KelAppRendererResourceCheck_(KelAppRenderer *r);
// A new video source may be worth probing the link for one more stream.
void KelAppRendererProbe_(KelAppRenderer *r);

#endif
