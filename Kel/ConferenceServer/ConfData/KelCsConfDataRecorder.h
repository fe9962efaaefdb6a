// One recorder of the conference data (a recording or webcasting service
// that joins like an endpoint): its owner (altId, participantUri), the
// cascade link it was learned over (focusId, empty for a direct recorder)
// and the link id attached by the caller of a notify (cascadeId), its key
// within the owner (recorderId), the five describing texts, the status bits
// read from its status words, and its place in a recorder table.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDER_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORDER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

struct KelCsConfDataRecorderTable;

struct KelCsConfDataRecorder {
    KelString altId;
    KelString participantUri;
    KelString focusId;
    KelString cascadeId;
    KelString recorderId;
    KelAllocator *allocator;  // made and freed with it
    KelString recorderName;
    KelString recorderType;
    KelString controlType;
    KelString recorderSource;
    KelString status;
    KelUint statusFlags;  // KELCSCONFDATA_RECORDER_* bits of the status words
    // The table that holds it (null in none) and its entries in the table's
    // map of all recorders and in its direct or indirect map.
    KelCsConfDataRecorderTable *table;
    KelUnordered_KelString__KelVoidPtrIterator allEntry;
    KelUnordered_KelString__KelVoidPtrIterator groupEntry;
};

// Status bits; a word that names none of the four sets every bit above them.
enum : KelUint {
    KELCSCONFDATA_RECORDER_ERROR = 1,
    KELCSCONFDATA_RECORDER_RECORDING = 2,
    KELCSCONFDATA_RECORDER_WEBCASTING = 4,
    KELCSCONFDATA_RECORDER_PAUSED = 8,
    KELCSCONFDATA_RECORDER_OTHER = 0xFFFFFFF0u,
};

// A new recorder, or null when a required text is missing or storage fails;
// focusId and cascadeId may be null (empty).
KelCsConfDataRecorder *KelCsConfDataRecorderCreate(const char *altId, const char *participantUri, const char *focusId,
                                               const char *cascadeId, const char *recorderId, const char *recorderName,
                                               const char *recorderType, const char *controlType,
                                               const char *recorderSource, const char *status, KelAllocator *allocator);
void KelCsConfDataRecorderDestroy(KelCsConfDataRecorder *recorder);
KelBool KelCsConfDataRecorderSetRecorderName(KelCsConfDataRecorder *recorder, const char *text);
KelBool KelCsConfDataRecorderSetRecorderType(KelCsConfDataRecorder *recorder, const char *text);
KelBool KelCsConfDataRecorderSetControlType(KelCsConfDataRecorder *recorder, const char *text);
KelBool KelCsConfDataRecorderSetRecorderSource(KelCsConfDataRecorder *recorder, const char *text);
// Replaces the status text and recomputes the status bits.
KelBool KelCsConfDataRecorderSetStatusStr(KelCsConfDataRecorder *recorder, const char *text);

// Display text: "" for 0, "Error", "Recording", "Webcasting", "Paused" for
// one bit, "Unknown" for anything else.
const char *KelCsConfDataRecorderStatusStr(KelUint status);
// The status words of the bits ("" for 0, "Unknown" when none of the four).
KelString *KelCsConfDataRecorderStatusConstructString(KelString *string, KelUint flags, KelAllocator *allocator);
// The bits of the words (0 for a null or empty text); a word that begins a
// status name counts as that name.
KelUint KelCsConfDataRecorderStatusGetFromString(const char *text);

// Control words are runs of non-blanks. Allowed: some word of the list is
// the start of the text.
KelUint KelCsConfDataRecorderControlCount(const KelString *controlType);
KelBool KelCsConfDataRecorderControlAllowed(const KelString *controlType, const char *text);
KelBool KelCsConfDataRecorderControlAdd(KelString *controlType, const char *word);

#endif
