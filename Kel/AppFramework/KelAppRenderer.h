// The application renderer: the conference window that shows the remote
// participants' video. It is itself a video window (the main window, first
// member) holding up to 18 tiles; it takes participants, sources, selection
// changes and decoded frames from the call engine through hooks installed
// on the local participant, keeps a record per participant and per shown
// source, orders the sources into tiles and renders every frame into the
// tile of its source.
//
// Threads: there is no renderer thread. Configuration comes from the
// application's threads, the hooks from the call engine's, frames from its
// receive threads. Locks (all recursive): the selection lock is held across
// a selection change and the video and participant-data locks are taken
// inside it one at a time; a KelAppVideo's own lock is taken inside the
// video lock, never the other way round.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERER_H
#define KEL_APPFRAMEWORK_KELAPPRENDERER_H

#include <vector>

#include "Kel/AppFramework/KelAppAudioPlayback.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer2dLayoutOptions.h"
#include "Kel/AppFramework/KelAppRendererLayout.h"
#include "Kel/AppFramework/KelAppRendererSelection.h"
#include "Kel/AppFramework/KelAppRendererUpdater.h"
#include "Kel/AppFramework/KelAppRendererView.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Client/KelRemoteSource.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelLayoutMaker.h"

// Video modes of a source.
enum : KelUint32 {
    kelAppVideoModeHidden = 0,
    kelAppVideoModeDocked = 1,  // a video source while its participant is selected; a share in the layout
    kelAppVideoModePinned = 2,
    kelAppVideoModeStatic = 3,  // always in the layout
    kelAppVideoModeFloating = 4,
};

// One per remote participant (its user data). Reference changes under the
// renderer's participant-data lock.
struct KelAppParticipantData {
    KelUint32 selectionPosition;  // 24 not selected
    KelInt64 leftPositionZero;    // ns; 0 never
    KelRemoteSource videoSource;  // impl null when none
    KelBool hasVideo;
    KelInt64 timeStamp;
    KelUint32 refs;
};

// One per video or application source (its user data). The layout view of
// the source comes first, so the layout's pointers lead back to the record.
// Its tile indices and frame size are guarded by lock; the count changes
// under the renderer's video lock.
struct KelAppVideo {
    KelAppLayoutSource layout;
    KelMutex lock;
    KelUint32 mode;
    KelBool inDynamicList;
    KelRemoteSource source;  // a reference
    KelUint32 refs;
};

struct KelAppRenderer;

// The source lists: pinned (mode 2), dynamic (docked shares and the video
// sources of selected participants), static (mode 3), each entry one
// reference; and the layout list made of their entries.
struct KelAppRendererLists {
    std::vector<KelAppVideo *> pinned, dynamic, statics;
    std::vector<KelAppVideo *> layoutList;
};

// What a forwarded window event concerns.
struct KelAppRendererEventParams {
    KelUint8 mainWindow;
    KelUint8 fullScreen;
    KelUint32 monitor;
    KelUint32 item;  // 0 the window, 1 a tile without a source, 2 the source given
    KelRemoteSource *source;
};

using KelAppRendererParticipantCallback = void (*)(KelAppRenderer *renderer, const KelRemoteParticipant *participant,
                                                   void *userData);
using KelAppRendererSourceCallback = void (*)(KelAppRenderer *renderer, KelSourceType type,
                                              const KelRemoteSource *source, void *userData);
// Returns the video mode for the new share (0 leaves it unshown).
using KelAppRendererWindowShareAddedCallback = KelUint32 (*)(KelAppRenderer *renderer, const KelRemoteSource *source,
                                                             void *userData);
using KelAppRendererWindowShareRemovedCallback = void (*)(KelAppRenderer *renderer, const KelRemoteSource *source,
                                                          void *userData);
using KelAppRendererEventCallback = void (*)(KelAppRenderer *renderer, KelInt32 event, void *eventData,
                                             const KelAppRendererEventParams *params, void *userData);

struct KelAppRenderer {
    KelAppRendererView view;  // the main window first
    KelAppRenderer2dLayoutOptions options;
    KelLayoutMaker maker;
    KelMutex layoutLock;
    KelAppRendererUpdater updater;

    KelMutex videoLock;  // the lists, the sources' records and their tiles
    KelAppRendererLists *lists;
    KelAppLayoutOrder order;
    KelUint32 dockedShareCount;
    KelUint32 pinnedCount;

    KelMutex participantDataLock;
    KelMutex selectionLock;
    KelAppRendererSelection selection;

    KelAppAudioPlayback playback;  // volume, energy and playback streams

    KelUint32 maxParticipants;
    KelUint32 participantLimit;
    KelBool autoPreferred;
    KelUint32 preferredCount;
    KelBool conferenceMode;

    KelAppParticipant *participant;
    KelLocalParticipant *localParticipant;
    KelAudioAES *aes;

    KelAppRendererParticipantCallback participantAdded;
    KelAppRendererParticipantCallback participantRemoved;
    KelAppRendererSourceCallback sourceAdded;
    KelAppRendererSourceCallback sourceRemoved;
    KelAppRendererWindowShareAddedCallback windowShareAdded;
    KelAppRendererWindowShareRemovedCallback windowShareRemoved;
    KelAppRendererEventCallback eventCallback;
    void *userData;
    KelAllocator *allocator;
};

// A top-level window "Conference" of width × height, shown, stopped until
// KelAppRendererStart. maxParticipants above 16 counts as 16; a preferred
// count of -1 makes the count follow the active speakers. participant (may
// be null) is attached. Null, with nothing left, on failure (no display).
KelAppRenderer *KelAppRendererConstruct(KelAppRenderer *renderer, KelInt32 width, KelInt32 height,
                                        const KelAppRenderer2dLayoutOptions *options, KelUint32 maxParticipants,
                                        KelInt32 preferredParticipants, KelAppParticipant *participant,
                                        void *userData, KelAllocator *allocator);
void KelAppRendererDestruct(KelAppRenderer *renderer);

// Run state: frames are dropped unless started.
void KelAppRendererStart(KelAppRenderer *renderer);
void KelAppRendererReset(KelAppRenderer *renderer);
void KelAppRendererStop(KelAppRenderer *renderer);

// False when one is already attached / none is.
KelBool KelAppRendererAttachParticipant_(KelAppRenderer *renderer, KelAppParticipant *participant);
KelBool KelAppRendererDetachParticipant_(KelAppRenderer *renderer);
void KelAppRendererOnConnected_(KelAppRenderer *renderer, KelBool conferenceMode);
void KelAppRendererOnJoined_(KelAppRenderer *renderer);
void KelAppRendererOnLeft_(KelAppRenderer *renderer);

void KelAppRendererRegisterParticipantAddedCallback(KelAppRenderer *renderer, KelAppRendererParticipantCallback fn);
void KelAppRendererRegisterParticipantRemovedCallback(KelAppRenderer *renderer, KelAppRendererParticipantCallback fn);
void KelAppRendererRegisterParticipantRemoteSourceAddCallback(KelAppRenderer *renderer,
                                                              KelAppRendererSourceCallback fn);
void KelAppRendererRegisterParticipantRemoteSourceRemovedCallback(KelAppRenderer *renderer,
                                                                  KelAppRendererSourceCallback fn);
void KelAppRendererRegisterWindowShareAddedCallback(KelAppRenderer *renderer,
                                                    KelAppRendererWindowShareAddedCallback fn);
void KelAppRendererRegisterWindowShareRemovedCallback(KelAppRenderer *renderer,
                                                      KelAppRendererWindowShareRemovedCallback fn);
void KelAppRendererRegisterEventCallback(KelAppRenderer *renderer, KelAppRendererEventCallback fn);

// Playback volume in per cent: stores min(volume, 200) and returns it.
KelUint32 KelAppRendererSetAudioPlaybackVolume(KelAppRenderer *renderer, KelUint32 volume);
KelUint32 KelAppRendererGetAudioPlaybackVolume(KelAppRenderer *renderer);
// The average playback energy (dB).
KelInt KelAppRendererGetEnergy(KelAppRenderer *renderer);

// Video modes 0 to 3 (floating windows are not made: mode 4 is refused and
// leaves the mode as it was). Nothing for a source without a record.
void KelAppRendererSetVideoMode(KelAppRenderer *renderer, KelRemoteSource *source, KelUint32 mode);
KelUint32 KelAppRendererGetVideoMode(KelAppRenderer *renderer, const KelRemoteSource *source);
// The tile (static or dynamic) a source's frames go to, or 18.
KelUint32 KelAppRendererGetSourceTile(KelAppRenderer *renderer, const KelRemoteSource *source);
void KelAppRendererGetSelectedParticipantList_(KelAppRenderer *renderer, KelVector_KelRemoteParticipant *list);
void KelAppRendererUpdate(KelAppRenderer *renderer, KelUint32 mask);

// The call engine's events, as the hooks installed on the local participant
// deliver them (they find the renderer in its renderer slot).
void KelAppRendererOnRemoteParticipantJoined_(KelAppRenderer *renderer, KelRemoteParticipant *participant);
void KelAppRendererOnRemoteParticipantLeft_(KelAppRenderer *renderer, KelRemoteParticipant *participant);
void KelAppRendererOnRemoteSourceAdded_(KelAppRenderer *renderer, KelRemoteParticipant *participant,
                                        KelRemoteSource *source);
void KelAppRendererOnRemoteSourceRemoved_(KelAppRenderer *renderer, KelRemoteParticipant *participant,
                                          KelRemoteSource *source);
void KelAppRendererOnSelectionChange_(KelAppRenderer *renderer, KelRemoteParticipant *participants,
                                      const KelUint32 *oldPositions, const KelUint32 *newPositions, KelUint32 changes,
                                      KelUint32 selectedCount);
// True when a video frame was rendered into a tile.
KelBool KelAppRendererOnReceivedMedia_(KelAppRenderer *renderer, KelRemoteSource *source, KelMediaFrame *frame);

#endif
