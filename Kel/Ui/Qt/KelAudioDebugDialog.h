// The audio debug dialog ("Audio Debug"): once a second, the measured clock
// rates of the speaker and the microphone and, for up to five active
// playback streams, how much audio each playout buffer holds against its
// thresholds and how much it refused or dropped. It only reads the devices,
// which the application hands it (and replaces) from its own threads. The
// rows are made without a window system (KelAudioDebugDialogCollect_); a Qt
// dialog shows them when the process runs a QApplication.
#ifndef KEL_UI_QT_KELAUDIODEBUGDIALOG_H
#define KEL_UI_QT_KELAUDIODEBUGDIALOG_H

#include <string>

#include "Kel/DeviceManager/KelAudioCapturer.h"
#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

struct KelAudioDebugDialogImplementation;
class QDialog;

inline constexpr KelUint kelAudioDebugRows = 5;

struct KelAudioDebugDialog {
    KelAudioPlaybackDevice *audioPlayback;  // may be null
    KelAudioCapturer *audioCapturer;        // may be null
    KelUint numberOfRows;                   // 5
    KelMutex lock;  // the two devices and the list, for one whole refresh
    KelAllocator *allocator;
    KelVector_KelAudioBufferDebugInfo debugInfos;  // refresh scratch
    KelAudioDebugDialogImplementation *implementation;
};

// One refresh: texts in whole milliseconds (truncated).
struct KelAudioDebugRow {
    std::string name, low, high, max, current, overrun, underrun;
    int barMaximum;  // ms; 1 on a blank row
    int barValue;
};
struct KelAudioDebugSnapshot {
    bool skipped;       // a device was starting or stopping: nothing changes
    bool rowsUpdated;   // false without a speaker: the rows keep what they showed
    std::string playbackClock, capturerClock;
    KelAudioDebugRow rows[kelAudioDebugRows];
};

// No window is opened. Null when the lock or the controller cannot be made.
KelAudioDebugDialog *KelAudioDebugDialogConstruct(KelAudioDebugDialog *dialog, KelAudioPlaybackDevice *audioPlayback,
                                                  KelAudioCapturer *audioCapturer, KelAllocator *allocator);
void KelAudioDebugDialogDestruct(KelAudioDebugDialog *dialog);
void KelAudioDebugDialogSetAudioPlayback(KelAudioDebugDialog *dialog, KelAudioPlaybackDevice *audioPlayback);
void KelAudioDebugDialogSetAudioCapturer(KelAudioDebugDialog *dialog, KelAudioCapturer *audioCapturer);
// Opens the window unless one is open (other threads post to the application's).
void KelAudioDebugDialogShowDialog(KelAudioDebugDialog *dialog);
void KelAudioDebugDialogHideDialog(KelAudioDebugDialog *dialog);
// One refresh of what the window shows. The devices are read under the lock,
// taken before they are asked whether they are starting or stopping: a
// setter on another thread cannot swap one away in between.
void KelAudioDebugDialogCollect_(KelAudioDebugDialog *dialog, KelAudioDebugSnapshot *snapshot);
// The open window, or null; on the application's thread.
QDialog *KelAudioDebugDialogGetWindow_(KelAudioDebugDialog *dialog);

#endif
