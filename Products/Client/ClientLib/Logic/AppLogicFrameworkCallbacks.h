// What the media framework reports to the logic: the capturer's notices
// (the local share's capture ended) and the renderer's window shares coming
// and going, reported to the user interface or, while the user interface
// has them suppressed, reported for others' shares only.
//
// Threads: the callbacks run on the capturer's and renderer's threads and
// only raise out-events and change atomic flags; the registration runs on
// the event thread, which owns the framework block.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICFRAMEWORKCALLBACKS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICFRAMEWORKCALLBACKS_H

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppCpuResourceManager.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// The capturer's information callback (user data: the logic).
void CaptureInfo(KelAppCapturer *capturer, KelUint32 kind, const void *params, void *logic);
// Window-share callbacks (user data: the logic). The shares keep the
// renderer's own placement (docked).
KelUint32 ShareAddEvent(KelAppRenderer *renderer, const KelRemoteSource *source, void *logic);
void ShareRemEvent(KelAppRenderer *renderer, const KelRemoteSource *source, void *logic);
KelUint32 ShareAddEventNoAction(KelAppRenderer *renderer, const KelRemoteSource *source, void *logic);
void ShareRemEventNoAction(KelAppRenderer *renderer, const KelRemoteSource *source, void *logic);
// The renderer's participant-limit notices (user data: the logic): the
// limit of its reason (CPU or bandwidth) kept for request 101502, that
// reason's alarm raised while fewer are shown than the tiles and the call's
// other members would fill (cleared otherwise), then private out-event
// 200400 (the shown limit, at most the tiles) and out-event 1800
// {bandwidth limit, CPU limit, tiles}. Other kinds and reasons are ignored.
void RenderInfo(KelAppRenderer *renderer, KelUint32 kind, const KelAppRendererParticipantLimitParams *params,
                void *logic);
// The call window's snapped size (a window inside the user interface's):
// a placed window's rectangle takes it from its corner; out-event 1700
// {width, height}.
void SnapResize(KelAppRenderer *renderer, KelUint32 width, KelUint32 height, void *logic);
// The renderer's CPU-usage report (user data: the logic): a measure (any
// action but 9, nothing) is queued for the event thread (internal event 25)
// while the library runs and answered with its action, as carried out; 9
// otherwise. A full queue tells the user (message 86).
KelUint32 OnCpuUsageChangeEvent(KelAppRenderer *renderer, const KelAppCpuUsageImpactInfo *info, void *logic);
// The capturer's encoder-configuration callback (user data: the logic):
// every encoder runs with decoding loop mode 1 and at most two spatial
// layers (eight on a room system). A room system's camera encoder is kept
// as the logic's video encoder and gets five threads on a machine of more
// than four processors (exactly four of a Core i7 kind), else two. Once a
// camera encoder is configured the event thread hears of it (internal
// event 28) while the library runs.
void EncoderCallback(KelAppCapturer *capturer, KelEncoder *encoder, KelBool isWindowShare, void *logic);
// The renderer's window events (user data: the logic), by window event:
// 2 closes a floating share (2007 with 0); 3 a key (2000 {A, B}); 4 its
// release (2001 {A, 0}); 5 a press, which for a double click on a shared
// window floats it from the call window or docks it again (2007 with the
// floating window, 0 for none) before 2002; 6 and 7 the pointer (2003,
// 2004); 9 a window action (2006 {D, B, C, kind 0-2, else 3}). The event
// data is the window's pointer record: a 32-bit kind and the 32 bytes A,
// B, C, D and the rest, which 2002 to 2004 carry.
void WindowEvent(KelAppRenderer *renderer, KelInt32 event, void *eventData, const KelAppRendererEventParams *params,
                 void *logic);
// The renderer's participant callbacks (user data: the logic): the camera
// control's participant map is rebuilt, and private out-event 200600 then
// out-event 1202 carry the number of participants the renderer lists (the
// local endpoint among them). A member leaving during a lecture: the
// presenter leaving forgets the presenter and tells the user interface
// (2802 with an empty presenter) and the event thread (the normal view);
// nothing more when the one removed is this endpoint.
void ParticipantAdded(KelAppRenderer *renderer, const KelRemoteParticipant *participant, void *logic);
void ParticipantRemoved(KelAppRenderer *renderer, const KelRemoteParticipant *participant, void *logic);
void ParticipantChanged(KelAppRenderer *renderer, AppLogic_ *logic);
// The renderer's remote-source callbacks (user data: the logic): a video
// source coming or going takes its participant out of or into privacy for
// the camera control; a video or audio source gives out-event 1210 (added)
// or 1211 (removed) {kind 0 video or 2 audio, participant URI, participant
// name, source name}. Window shares are reported by the share callbacks.
void ParticipantRemoteSourceAddEvent(KelAppRenderer *renderer, KelSourceType type, const KelRemoteSource *source,
                                     void *logic);
void ParticipantRemoteSourceRemovedEvent(KelAppRenderer *renderer, KelSourceType type, const KelRemoteSource *source,
                                         void *logic);
// Registers the window-share pair that the logic's share-events switch
// chooses with a block's renderer.
void AppLogicRegisterShareEvents(AppLogic_ *logic, KelAppRenderer *renderer);

#endif
