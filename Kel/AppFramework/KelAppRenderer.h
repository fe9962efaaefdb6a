// The application renderer: the conference window that shows the remote
// participants' video. It is itself a video window (the main window, first
// member) holding up to 18 tiles; it takes participants, sources, selection
// changes and decoded frames from the call engine through hooks installed
// on the local participant, keeps a record per participant and per shown
// source, orders the sources into tiles and renders every frame into the
// tile of its source.
//
// Threads: configuration comes from the application's threads, the hooks
// from the call engine's, frames from its receive and decoder threads. The
// renderer's one thread of its own (the reaper) destroys windows off their
// event threads and runs the periodic resource check off the media path.
//
// Locks (all recursive), outermost first; a lock is only ever taken while
// holding locks above it in this list, never one below:
//   1. the resource lock (resources.lock, taken through
//      KelAppRendererResourcesLocker): budgets, show parameters, the CPU
//      manager. The resource check, update phase 16 and every resource
//      setting hold it while they ask the router for windows and shows and
//      while they read the layout (taking the locks below). The conference
//      calls the renderer (joins, leaves, selections, new sources) holding
//      its notify lock, so the one call that delivers under that lock, the
//      selected-list size, is sent after the resource lock is left (the last
//      release sends it). It is never taken with any lock below held: a
//      selection change asks for the selected-list size only after leaving
//      its locks. The media path only averages the receive bandwidth under
//      it and hands a due check to the reaper: a frame arrives on a decoder's
//      thread that holds the decoder's lock, and what the check sends may
//      make that thread the conference's notifier, delivering the removal of
//      a source whose decoder it is inside of (and the conference destroys
//      removed decoders under its notify lock).
//   2. the selection lock, held across a selection change;
//   3. the video lock: the source lists, the layout order, the sources'
//      records and their tiles;
//   4. inside the video lock, one at a time: the participant-data lock, a
//      KelAppVideo's own lock (the tile locks of an update take every shown
//      source's, then the layout lock), the playback lock.
// The preview lock (the self view's) and the window-group lock are leaves:
// no other lock is taken inside them, and they are taken with none of 1 to 4
// held. The update lock guards only the running flag and the deferred mask
// and is never held across a phase. The call engine's router calls that show or
// hide a source are made with no lock of 2 to 4 held.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERER_H
#define KEL_APPFRAMEWORK_KELAPPRENDERER_H

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppAudioPlayback.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer2dLayoutOptions.h"
#include "Kel/AppFramework/KelAppRendererCallState.h"
#include "Kel/AppFramework/KelAppRendererLayout.h"
#include "Kel/AppFramework/KelAppRendererPreview.h"
#include "Kel/AppFramework/KelAppRendererResources.h"
#include "Kel/AppFramework/KelAppRendererSelection.h"
#include "Kel/AppFramework/KelAppRendererUpdater.h"
#include "Kel/AppFramework/KelAppRemoteSource.h"
#include "Kel/AppFramework/KelAppRendererView.h"
#include "Kel/AppFramework/KelAppWindowReaper.h"
#include "Kel/AppFramework/KelResourceMonitor.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Client/KelRemoteSource.h"
#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Ui/KelFont.h"
#include "Kel/Utils/KelLayoutMaker.h"
#include "Kel/Video/Common/KelYuv420.h"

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

struct KelAppRenderer;

// A source in a top-level window of its own (video mode 4), titled with its
// participant's name. The last reference (counted atomically) forwards a
// close event and hands the window to the renderer's reaper.
struct KelFloatingWindow {
    KelWindow window;
    KelRemoteSource source;  // a reference
    std::atomic<KelUint32> refs;
    KelAppRenderer *renderer;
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
    KelFloatingWindow *floating;  // one reference in mode 4, else null; under lock
};

// One per remote audio source (its user data): a playback stream on the
// speaker. The count changes under the audio lock (the playback record's).
struct KelAppAudioPlayer {
    KelUint32 refs;
    KelRemoteSource source;          // a reference
    KelAudioPlaybackStream *stream;  // null while there is no speaker
};

struct KelAppRenderer;

// The source lists: pinned (mode 2), dynamic (docked shares and the video
// sources of selected participants), static (mode 3), each entry one
// reference; and the layout list made of their entries.
struct KelAppRendererLists {
    std::vector<KelAppVideo *> pinned, dynamic, statics;
    std::vector<KelAppVideo *> layoutList;
    // Participant URI text ("user@host") to the name its label shows; under the display-name lock.
    std::map<std::string, std::string> displayNames;
};

// What a forwarded window event concerns.
struct KelAppRendererEventParams {
    KelUint8 mainWindow;
    KelUint8 fullScreen;
    KelUint32 monitor;
    KelUint32 item;  // 0 the window, 1 a tile without a source, 2 the source given
    KelAppRemoteSource *source;
};
KelBool KelAppRendererEventParamsIsMainWindow(const KelAppRendererEventParams *params);
KelBool KelAppRendererEventParamsIsFullScreen(const KelAppRendererEventParams *params);
KelUint32 KelAppRendererEventParamsGetMonitor(const KelAppRendererEventParams *params);
KelUint32 KelAppRendererEventParamsGetItem(const KelAppRendererEventParams *params);
// The source the event concerns (item 2), or null; valid during the callback.
KelAppRemoteSource *KelAppRendererEventParamsGetSource(const KelAppRendererEventParams *params);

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
// The layout wants the (child) main window at width × height.
using KelAppRendererSnapResizeCallback = void (*)(KelAppRenderer *renderer, KelUint32 width, KelUint32 height,
                                                  void *userData);
// kind: kelAppRendererInfoParticipantLimit or kelAppRendererInfoViewableStreams.
using KelAppRendererRenderInfoCallback = void (*)(KelAppRenderer *renderer, KelUint32 kind,
                                                  const KelAppRendererParticipantLimitParams *params, void *userData);
// Hears every CPU measure; returns the action number it carried out (9: none).
using KelAppRendererCpuUsageChangeCallback = KelUint32 (*)(KelAppRenderer *renderer,
                                                           const KelAppCpuUsageImpactInfo *info, void *userData);

struct KelAppRenderer {
    KelAppRendererView view;  // the main window first
    KelAppRenderer2dLayoutOptions options;
    KelLayoutMaker maker;
    KelMutex layoutLock;  // the maker, the options, the snap members below
    KelBool zoomed;       // the main window is maximised: its size is the window manager's
    KelBool resizable;    // a top-level window that snaps its own size
    KelUint32 snappedWidth, snappedHeight;
    KelAppRendererSnapResizeCallback snapResize;
    KelAppRendererUpdater updater;

    KelMutex videoLock;  // the lists, the sources' records and their tiles
    KelAppRendererLists *lists;
    KelAppLayoutOrder order;
    KelUint32 dockedShareCount;
    KelUint32 pinnedCount;
    KelBool pinnedParticipantSelected;  // the router selected a participant shown pinned

    // the self view and the window groups (KelAppRendererSelfView.cpp)
    KelAppRendererSelfView selfView;  // its lock is the preview lock
    KelMutex groupLock;  // the group members and the groups' references; a leaf
    KelAfWindowGroup *defaultGroup;    // the main window alone
    KelAfWindowGroup *requestedGroup;  // a reference: where full-screen changes want the tiles
    KelAfWindowGroup *currentGroup;    // a reference: where the tiles are
    KelAppWindowReaper *reaper;        // destroys windows off their own event threads; runs the resource check
    std::atomic<KelBool> floatingShare;  // a floating window exists
    // the background behind the tiles (KelAppRendererBackground.cpp), under the window-group lock
    KelYuv420Image backgroundImage;  // a shared copy of the application's while hasBackground
    KelBool hasBackground;
    KelUint32 backgroundScaling;  // kelAppBackground*

    KelMutex participantDataLock;
    KelMutex selectionLock;
    KelAppRendererSelection selection;

    KelAppAudioPlayback playback;  // volume, energy and playback streams; its lock is the audio lock
    KelMutex speakerLock;          // serialises speaker changes (held across the speaker's calls)
    std::atomic<KelAudioPlaybackDevice *> speaker;
    KelAppRendererResources resources;  // its lock is the resource lock
    KelBool resourceCheckPosted;        // a check waits on the reaper (under the resource lock)
    KelBool forcePreferredToPrimary;   // the layout's rank rule over two screens (under the layout lock)
    KelBool interpolation;             // H.264 SVC decoders interpolate

    // labels: the participant's name on each tile, the overlay text on the self-view tile
    KelMutex labelLock;  // the members below and the display names; no other lock is taken inside it
    KelBool labelsEnabled;
    char overlayText[64];
    KelUint8 overlayTextColour[3];
    KelUint8 overlayBackColour[3];
    KelFont systemFont;
    KelBool hasSystemFont;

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
    KelAppRendererRenderInfoCallback renderInfo;
    KelAppRendererCpuUsageChangeCallback cpuUsageChange;  // under the resource lock
    void *userData;
    KelAllocator *allocator;
};

// A top-level window "Conference" of width × height, shown, stopped until
// KelAppRendererStart. maxParticipants above 16 counts as 16; a preferred
// count of -1 makes the count follow the active speakers. The resource
// monitor (may be null: no CPU limit, dual-core thresholds) gives the CPU's
// decoding budget and the machine class; renderInfo (may be null) hears the
// participant and decode limits. participant (may be null) is attached.
// Null, with nothing left, on failure (no display).
KelAppRenderer *KelAppRendererConstruct(KelAppRenderer *renderer, KelInt32 width, KelInt32 height,
                                        const KelAppRenderer2dLayoutOptions *options, KelUint32 maxParticipants,
                                        KelInt32 preferredParticipants, KelResourceMonitor *monitor,
                                        KelAppRendererRenderInfoCallback renderInfo, KelAppParticipant *participant,
                                        void *userData, KelAllocator *allocator);
// The same inside another toolkit's window: the main window is a view of
// parentView (its X window id held in a pointer, as a Qt winId()) at rect.
// Null when parentView or rect is null or the view cannot be made.
KelAppRenderer *KelAppRendererConstructChild(KelAppRenderer *renderer, void *parentView, const KelRectangle *rect,
                                             const KelAppRenderer2dLayoutOptions *options, KelUint32 maxParticipants,
                                             KelInt32 preferredParticipants, KelResourceMonitor *monitor,
                                             KelAppRendererRenderInfoCallback renderInfo,
                                             KelAppParticipant *participant, void *userData,
                                             KelAllocator *allocator);
void KelAppRendererDestruct(KelAppRenderer *renderer);

// Run state: frames are dropped unless started.
void KelAppRendererStart(KelAppRenderer *renderer);
void KelAppRendererReset(KelAppRenderer *renderer);
void KelAppRendererStop(KelAppRenderer *renderer);

// False when one is already attached / none is.
KelBool KelAppRendererAttachParticipant_(KelAppRenderer *renderer, KelAppParticipant *participant);
KelBool KelAppRendererDetachParticipant_(KelAppRenderer *renderer);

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
// Without one, the CPU manager passes over the encoder's measures.
void KelAppRendererRegisterCpuUsageChangeCallback(KelAppRenderer *renderer, KelAppRendererCpuUsageChangeCallback fn);

// ---- resources (the resource state's operations under the resource lock) ----
void KelAppRendererSetMaxParticipants(KelAppRenderer *renderer, KelUint32 count);
void KelAppRendererSetMaxDecodeRate(KelAppRenderer *renderer, KelUint32 pixelRate);
void KelAppRendererSetDecodeRate_(KelAppRenderer *renderer, KelUint32 pixelRate);
// The CPU's decoding budget from the monitor: its decoding rate / 100 × its decoding share.
void KelAppRendererUpdateResources_(KelAppRenderer *renderer, const KelResourceMonitor *monitor);
void KelAppRendererResetReceiveBandwidth(KelAppRenderer *renderer, KelUint32 bitRate);
void KelAppRendererRecalculateCpuPixelRatePerStream(KelAppRenderer *renderer, KelUint32 encodePixelRate,
                                                    KelBool limitedBandwidth, KelBool screenShare, KelBool appShare);
void KelAppRendererControlResourceMonitoring(KelAppRenderer *renderer, KelBool cpuDisabled, KelBool rxDisabled);
void KelAppRendererSetMinimumRemoteSourceBw(KelAppRenderer *renderer, KelUint32 bitRate);
void KelAppRendererSetTemporalSpatialPreference(KelAppRenderer *renderer, KelUint32 preference);
void KelAppRendererEnableSafeMode_(KelAppRenderer *renderer, KelBool on);
void KelAppRendererSetHighEndSystem_(KelAppRenderer *renderer, KelBool on);
void KelAppRendererSetUseDefaultPixelRate_(KelAppRenderer *renderer, KelBool on);
void KelAppRendererRefreshDecodeStreams(KelAppRenderer *renderer);
void KelAppRendererRegisterSnapResizeCallback(KelAppRenderer *renderer, KelAppRendererSnapResizeCallback fn);
// Snaps a proposed client size (in/out) for the tiles in use, direction 0
// keeping the width, 1 the height; remembers it and returns the height, or
// 0 (nothing changed) while no tile is in use.
KelUint32 KelAppRendererSnapResize(KelAppRenderer *renderer, KelUint32 *width, KelUint32 *height,
                                   KelUint32 currentWidth, KelUint32 currentHeight, KelUint32 minWidth,
                                   KelUint32 minHeight, KelUint32 maxWidth, KelUint32 maxHeight, KelUint32 direction);
// Returns the high threshold chosen.
KelUint32 KelAppRendererSetCpuResourceManagerConfiguration(KelAppRenderer *renderer,
                                                           const KelAppCpuResourceManagerConfiguration *config);
// A CPU usage sample (per cent) from the application.
void KelAppRendererSetResourceManagerCurrentCpuUsage(KelAppRenderer *renderer, KelUint32 percent);
void KelAppRendererEnableInterpolation_(KelAppRenderer *renderer, KelBool on);
// Settings of a Direct3D presenter; the GLX windows have neither, so both
// are accepted and change nothing.
void KelAppRendererSetDirectXVsyncPolling_(KelAppRenderer *renderer, KelBool on);
void KelAppRendererSetDirectXCpuColorConversion_(KelAppRenderer *renderer, KelBool on);

// The speaker the remote audio plays on. kind 0 selects device (null: none;
// the current one is stopped and its streams waited for); 1 starts the
// current one again; 2 stops it without forgetting it (lost: not stopped,
// the device is gone). False for another kind or when the start fails (the
// device is then forgotten).
KelBool KelAppRendererSetSpeakers(KelAppRenderer *renderer, KelAudioPlaybackDevice *device, KelBool lost,
                                  KelUint32 kind);
KelAudioPlaybackDevice *KelAppRendererGetSpeakers_(KelAppRenderer *renderer);

// Playback volume in per cent: stores min(volume, 200) and returns it.
KelUint32 KelAppRendererSetAudioPlaybackVolume(KelAppRenderer *renderer, KelUint32 volume);
KelUint32 KelAppRendererGetAudioPlaybackVolume(KelAppRenderer *renderer);
// The average playback energy (dB).
KelInt KelAppRendererGetEnergy(KelAppRenderer *renderer);

// Video modes 0 to 4; mode 4 shows the source in a window of its own and
// returns that window (null otherwise, or when it cannot be made: the mode
// is then left as it was). Nothing for a source without a record.
KelFloatingWindow *KelAppRendererSetVideoMode(KelAppRenderer *renderer, KelRemoteSource *source, KelUint32 mode);
// A window share docked in the layout / a floating window exists.
KelBool KelAppRendererHaveContentsShare(KelAppRenderer *renderer);
KelBool KelAppRendererHaveFloatingContentsShare(KelAppRenderer *renderer);
// Empties list, then appends a reference to every window share of every
// remote member of the attached call (none without an attached participant).
void KelAppRendererGetWindowShareList(KelAppRenderer *renderer, KelAppRemoteSourceList *list);
// Empties list, then appends a reference to every remote member of the
// attached call (none without an attached participant).
void KelAppRendererGetParticipantList(KelAppRenderer *renderer, KelAppRemoteParticipantList *list);

// What the call engine received of one remote source.
struct KelAppSourceStats {
    KelUint32 bytesReceived;
    KelUint32 receivedFrameRate;
};
KelAppSourceStats *KelAppSourceStatsConstruct(KelAppSourceStats *stats);
KelAppSourceStats *KelAppSourceStatsConstructCopy(KelAppSourceStats *stats, const KelAppSourceStats *source);
KelAppSourceStats *KelAppSourceStatsAssign(KelAppSourceStats *stats, const KelAppSourceStats *source);
void KelAppSourceStatsDestruct(KelAppSourceStats *stats);
KelUint32 KelAppSourceStatsGetBytesReceived(const KelAppSourceStats *stats);
KelUint32 KelAppSourceStatsGetReceivedFrameRate(const KelAppSourceStats *stats);
// Fills stats from the receive statistics of source in the attached call;
// false (stats untouched) without an attached participant or a receiver.
KelBool KelAppRendererGetSourceStats_(KelAppRenderer *renderer, const KelRemoteSource *source,
                                      KelAppSourceStats *stats);
KelUint32 KelAppRendererGetVideoMode(KelAppRenderer *renderer, const KelRemoteSource *source);
// Pins (mode 2) or unpins (mode 1) a video source; true when the mode
// changed. A pinned source has a static tile ahead of the dynamic ones.
KelBool KelAppRendererPinVideo(KelAppRenderer *renderer, KelRemoteSource *source, KelUint32 mode);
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
// ---- labels, windows ----
// Names on the tiles (a display name set for the participant's URI, else
// its own name) and the overlay text on the self-view tile.
void KelAppRendererEnableLabels(KelAppRenderer *renderer, KelBool on);
// Stores the overlay text and its colours (RGB) when all three are given; the labels are not redrawn.
void KelAppRendererSetOverlayLabels(KelAppRenderer *renderer, const char *text, const KelUint8 *textColour,
                                    const KelUint8 *backColour);
void KelAppRendererSetParticipantDisplayName(KelAppRenderer *renderer, const KelUri *participantUri,
                                             const char *text);
// False when no display name was set for the URI.
KelBool KelAppRendererResetParticipantDisplayName(KelAppRenderer *renderer, const KelUri *participantUri);
// The font of the labels (null is ignored).
void KelAppRendererSetSystemFont(KelAppRenderer *renderer, const KelFont *font);
void KelAppRendererSetBackgroundColor(KelAppRenderer *renderer, const KelUint8 *rgb);
void KelAppRendererAllowLetterBoxScaling_(KelAppRenderer *renderer, KelBool on);
void KelAppRendererSetWindowBufferLimit_(KelAppRenderer *renderer, KelUint32 limit);
// -1 makes the count of large tiles follow the active speakers; another value fixes it.
void KelAppRendererSetNumPreferredParticipants(KelAppRenderer *renderer, KelInt32 count);
void KelAppRendererSetRendererOptions(KelAppRenderer *renderer, const KelAppRenderer2dLayoutOptions *options);
// Moves the tiles to a full-screen window on each monitor given (indices of
// the display's monitors; all of them when monitorCount is 0): the number of
// screens, or 0 with the tiles left where they are when a window cannot be
// made (a monitor that does not exist). Disabling brings the tiles back to
// the main window.
KelUint32 KelAppRendererEnableFullScreen(KelAppRenderer *renderer, KelUint32 monitorCount, const KelUint32 *monitors);
void KelAppRendererDisableFullScreen(KelAppRenderer *renderer);
// Makes group (the caller's reference, released here) the tiles' requested
// home: the main window is hidden when it was the default group, a preview
// living in a group follows to the new one, the layout is brought in line
// and the group's windows are shown.
void KelAppRendererChangeWindowGroup(KelAppRenderer *renderer, KelAfWindowGroup *group);
// With exactly two screens and two tiles, the second screen's tile ranks
// below the first's even when both are the same size.
void KelAppRendererSetForcePreferredToPrimary_(KelAppRenderer *renderer, KelBool on);

// ---- the self view ----
// Preview modes (kelAppPreview*): 0 covers the call window, 1 picture in
// picture, 2 a tile after the source tiles, 3 a window "Preview" of its own.
// Modes above 3 are ignored. The preview shows while enabled.
void KelAppRendererSetPreviewMode(KelAppRenderer *renderer, KelUint32 mode);
KelUint32 KelAppRendererGetPreviewMode(KelAppRenderer *renderer);
void KelAppRendererEnablePreview(KelAppRenderer *renderer, KelBool on);
// Modes 0 and 1: the preview goes to the first (else the last) window of the group.
void KelAppRendererSetPreviewMonitor(KelAppRenderer *renderer, KelBool onFirstScreen);
// The picture-in-picture corner (kelAppPreviewTopLeft ... BottomRight).
void KelAppRendererSetPreviewPipPosition(KelAppRenderer *renderer, KelUint32 position);
// The local camera's picture (the capturer calls it for every previewed
// frame, from its own threads): into the preview window, or in mode 2 into
// the self-view tile. False when the preview is disabled or has no place.
KelBool KelAppRendererUpdatePreview(KelAppRenderer *renderer, const KelVideoFrame *frame);
// The picture behind the tiles (null: none), drawn at once into the windows
// the tiles are going to and whenever one of them asks (event 10); scaling
// is a kelAppBackground* value (others leave the windows' scaling). A
// repeated picture smaller than a window is repeated across it, and that
// larger picture is kept.
enum : KelUint32 {
    kelAppBackgroundFill = 0,
    kelAppBackgroundFit = 1,
    kelAppBackgroundNative = 2,
    kelAppBackgroundRepeat = 3,
};
void KelAppRendererSetBackgroundImage(KelAppRenderer *renderer, const KelYuv420Image *image, KelUint32 scaling);
void KelAppRendererDrawBackground(KelAppRenderer *renderer, KelWindow *window);
// Moves the main window; the tiles and a preview on it follow.
void KelAppRendererSetVideoWindowPosition(KelAppRenderer *renderer, const KelRectangle *rect);
// Recomputes the automatic preferred count; true when it changed.
KelBool KelAppRendererCalcNumPreferred(KelAppRenderer *renderer);

// ---- the renderer's own rooms (internal) ----
// The self view's rooms: its state, the default window group and the reaper
// (false, with nothing left, on failure); their end (the reaper's windows
// destroyed); whether the self view takes a tile; a preview on the main
// window put back in place after the main window moved; the preview raised
// above the tiles of its group; the preview window (null in mode 2); a wait
// until the windows handed to the reaper are gone.
bool KelAppRendererPreviewBuild_(KelAppRenderer *renderer);
void KelAppRendererPreviewDestruct_(KelAppRenderer *renderer);
KelBool KelAppRendererPreviewInLayout_(KelAppRenderer *renderer);
void KelAppRendererRepositionPreview_(KelAppRenderer *renderer);
void KelAppRendererRaisePreview_(KelAppRenderer *renderer);
KelWindow *KelAppRendererGetPreviewWindow_(KelAppRenderer *renderer);
void KelAppRendererDrainWindows_(KelAppRenderer *renderer);
// Drops a reference on a window group (the last one frees it and the windows it owns).
void KelAppRendererGroupRelease_(KelAppRenderer *renderer, KelAfWindowGroup *group);
// Moves a preview that lives in a window group to group (its first or last
// window, as the preview-monitor flag says).
void KelAppRendererMovePreviewToGroup_(KelAppRenderer *renderer, KelAfWindowGroup *group);
// Gives window the background's scaling and draws the background in it.
void KelAppRendererApplyBackground_(KelAppRenderer *renderer, KelWindow *window);
void KelAppRendererBackgroundDestruct_(KelAppRenderer *renderer);
// Floating windows (KelAppRendererFloating.cpp): made shown with one
// reference (the last share frame's size decides whether it follows the
// picture's size); references taken and dropped from any thread.
KelFloatingWindow *KelAppRendererFloatingCreate_(KelAppRenderer *renderer, KelRemoteSource *source,
                                                 KelUint32 frameWidth, KelUint32 frameHeight);
void KelAppRendererFloatingTake_(KelFloatingWindow *window);
void KelAppRendererFloatingRelease_(KelAppRenderer *renderer, KelFloatingWindow *window);
// Puts the labels on the tiles as the layout stands (clears them when disabled).
void KelAppRendererSetLabels_(KelAppRenderer *renderer);
KelAppParticipantData *KelAppRendererParticipantDataTake_(KelAppRenderer *renderer,
                                                          const KelRemoteParticipant *participant);
void KelAppRendererParticipantDataRelease_(KelAppRenderer *renderer, KelAppParticipantData *data);
// A remote audio source's player, with a stream when a speaker plays.
void KelAppRendererAddAudioPlayer_(KelAppRenderer *renderer, KelRemoteParticipant *participant,
                                   KelRemoteSource *source);
void KelAppRendererRemoveAudioPlayer_(KelAppRenderer *renderer, KelRemoteSource *source);
// True when the frame went to the source's stream (a speaker, not muted).
KelBool KelAppRendererPlayAudioFrame_(KelAppRenderer *renderer, KelRemoteSource *source, KelAudioFrame *frame);
// Delays the participant's video tiles by what its audio streams hold in
// their jitter buffers; with rateLimit at most once in 3 seconds. False
// when the participant has no record.
KelBool KelAppRendererSynchronizeAudioVideo_(KelAppRenderer *renderer, KelRemoteParticipant *participant,
                                             KelBool rateLimit);

// Decoders of "H264-SVC" interpolate when interpolation is on.
void KelAppRendererOnDecoderCreated_(KelAppRenderer *renderer, KelDecoder *decoder);
// True when a video frame was rendered into a tile.
KelBool KelAppRendererOnReceivedMedia_(KelAppRenderer *renderer, KelRemoteSource *source, KelMediaFrame *frame);

// The resource wiring (KelAppRendererResourceWiring.cpp): the resource state
// built with the renderer's hooks, the CPU budget and machine class from the
// monitor (null: no CPU limit) and the first decode limits; the update's
// resource phase (show entries sized after the dynamic tiles); the router
// asked for the selected-list size the resources allow; the media path's
// periodic part (receive bandwidth averaged, a due check handed to the
// reaper); a new video source's probe for one more stream.
bool KelAppRendererResourcesBuild_(KelAppRenderer *r, const KelResourceMonitor *monitor);
void KelAppRendererPhaseResources_(KelAppRenderer *r);
void KelAppRendererRequestSelectedListSize_(KelAppRenderer *r);
void KelAppRendererResourceCheck_(KelAppRenderer *r);
void KelAppRendererProbe_(KelAppRenderer *r);

#endif
