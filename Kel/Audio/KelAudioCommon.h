// The common audio module: its start-up (core utilities, the operating-system
// layer, then the audio log categories) and the categories themselves.
#ifndef KEL_AUDIO_KELAUDIOCOMMON_H
#define KEL_AUDIO_KELAUDIOCOMMON_H

#include "Kel/Utils/KelTypes.h"

extern KelInt kelAudioLogCategory;
extern KelInt kelAudioBufferLogCategory;
extern KelInt kelAudioAecLogCategory;
extern KelInt kelAudioOldAgcLogCategory;
extern KelInt kelAudioAutoGainLogCategory;
extern KelInt kelAudioRecordingLogCategory;
extern KelInt kelAudioUtilsLogCategory;
extern KelInt kelAudioBgnTrackerLogCategory;
extern KelInt kelAudioRfftLogCategory;

// Counted per user; the first call starts the prerequisites and registers
// the categories, the last uninitialise sets them back to -1.
KelBool KelAudioCommonInitialize(void);
void KelAudioCommonUninitialize(void);

#endif
