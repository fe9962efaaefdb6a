/*
 * Makes and frees recorder records, changes their texts and translates between status words and
 * status bits. The storage and text work is done by the shared record templates, steered by a
 * small traits record, and what is added here is the status handling. The bits in statusFlags are
 * derived from the status text, so creation and the status setter both parse the text again once
 * it is stored. Writing the status text directly would leave the bits behind.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorder.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecord_.h"

namespace {

// The position is the bit number: index 1 is "Recording" and stands for 1 << 1 = 2. The order must
// therefore follow the status enum.
constexpr const char *recorderStatusNames[] = {"Error", "Recording", "WebCasting", "Paused"};

// All four members are of the same type, so swapping two of them would compile and silently store
// texts in the wrong places.
struct RecorderRecordTraits {
    using Record = KelCsConfDataRecorder;
    static constexpr KelString Record::*id = &KelCsConfDataRecorder::recorderId;
    static constexpr KelString Record::*nameMember = &KelCsConfDataRecorder::recorderName;
    static constexpr KelString Record::*typeMember = &KelCsConfDataRecorder::recorderType;
    static constexpr KelString Record::*sourceMember = &KelCsConfDataRecorder::recorderSource;
};

}  // namespace

namespace SharedRecord = KelCsConfDataRecord_;

KelCsConfDataRecorder *KelCsConfDataRecorderCreate(const char *altId, const char *participantUri, const char *focusId,
                                               const char *cascadeId, const char *recorderId, const char *recorderName,
                                               const char *recorderType, const char *controlType,
                                               const char *recorderSource, const char *status, KelAllocator *allocator) {
    KelCsConfDataRecorder *recorder =
        SharedRecord::Create<RecorderRecordTraits>(altId, participantUri, focusId, cascadeId, recorderId, recorderName,
                                                 recorderType, controlType, recorderSource, status, allocator);
    if (recorder != nullptr) {
        // The shared Create leaves the bits at zero. The status is not null here, since a null one
        // would have given no recorder.
        recorder->statusFlags = KelCsConfDataRecorderStatusGetFromString(status);
    }
    return recorder;
}

// Does not take the recorder out of its table; remove it first, or the table keeps entries to
// freed storage.
void KelCsConfDataRecorderDestroy(KelCsConfDataRecorder *recorder) {
    SharedRecord::Destroy<RecorderRecordTraits>(recorder);
}

// None of the setters here touches altId, recorderId, participantUri or focusId, the texts a table
// files the recorder under, so they may be used while it is in one.
KelBool KelCsConfDataRecorderSetRecorderName(KelCsConfDataRecorder *recorder, const char *text) {
    return SharedRecord::SetText(recorder, &KelCsConfDataRecorder::recorderName, text);
}
KelBool KelCsConfDataRecorderSetRecorderType(KelCsConfDataRecorder *recorder, const char *text) {
    return SharedRecord::SetText(recorder, &KelCsConfDataRecorder::recorderType, text);
}
KelBool KelCsConfDataRecorderSetControlType(KelCsConfDataRecorder *recorder, const char *text) {
    return SharedRecord::SetText(recorder, &KelCsConfDataRecorder::controlType, text);
}
KelBool KelCsConfDataRecorderSetRecorderSource(KelCsConfDataRecorder *recorder, const char *text) {
    return SharedRecord::SetText(recorder, &KelCsConfDataRecorder::recorderSource, text);
}
KelBool KelCsConfDataRecorderSetStatusStr(KelCsConfDataRecorder *recorder, const char *text) {
    if (!SharedRecord::SetText(recorder, &KelCsConfDataRecorder::status, text)) {
        return false;
    }
    // Reached only when the text was stored, so a failed call leaves the old bits in place.
    recorder->statusFlags = KelCsConfDataRecorderStatusGetFromString(text);
    return true;
}

// Matches a whole value, not single bits: 1 | 2 = 3 gives "Unknown". The result is a literal and
// must not be freed.
const char *KelCsConfDataRecorderStatusStr(KelUint status) {
    switch (status) {
        case 0:
            return "";
        case KELCSCONFDATA_RECORDER_ERROR:
            return "Error";
        case KELCSCONFDATA_RECORDER_RECORDING:
            return "Recording";
        case KELCSCONFDATA_RECORDER_WEBCASTING:
            return "Webcasting";
        case KELCSCONFDATA_RECORDER_PAUSED:
            return "Paused";
        default:
            return "Unknown";
    }
}

// Constructs the string itself, so it must not hold a constructed one already. After null there is
// nothing for the caller to destruct.
KelString *KelCsConfDataRecorderStatusConstructString(KelString *string, KelUint flags, KelAllocator *allocator) {
    if (string == nullptr || allocator == nullptr || KelStringConstructDefault(string, allocator) == nullptr) {
        return nullptr;
    }
    bool named = false;
    for (KelUint i = 0; i < 4; ++i) {
        if ((flags & (1u << i)) == 0) {
            continue;
        }
        // The blank goes in only after a first name: flags 9 give "Error Paused". Higher bits
        // beside a named one add nothing, so 17 gives just "Error".
        if ((named && KelStringAppendChar(string, ' ') == nullptr) ||
            KelStringAppendCStr(string, recorderStatusNames[i]) == nullptr) {
            KelStringDestruct(string);
            return nullptr;
        }
        named = true;
    }
    if (flags != 0 && !named && KelStringAppendCStr(string, "Unknown") == nullptr) {
        KelStringDestruct(string);
        return nullptr;
    }
    return string;
}

KelUint KelCsConfDataRecorderStatusGetFromString(const char *text) {
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    KelUint flags = 0;
    SharedRecord::ForEachWord(text, std::strlen(text), [&](const char *word, KelSizeT length) {
        // Stays in force unless a name matches below; "Error Foo" thus yields 0xFFFFFFF1.
        KelUint bit = KELCSCONFDATA_RECORDER_OTHER;
        for (KelUint i = 0; i < 4; ++i) {
            // The word may be shorter than the name but not longer: "Rec" gives 2, while
            // "Recordings" matches none. The four names begin with different letters, so at most
            // one can match.
            if (std::strlen(recorderStatusNames[i]) >= length &&
                std::strncmp(recorderStatusNames[i], word, length) == 0) {
                bit = 1u << i;
                break;
            }
        }
        flags |= bit;
        return false;
    });
    return flags;
}

KelUint KelCsConfDataRecorderControlCount(const KelString *controlType) {
    return SharedRecord::ControlCount(controlType);
}

// The comparison runs opposite to that of the status words: here the listed word may be shorter
// than the text, so "start" in the list allows "start-now".
KelBool KelCsConfDataRecorderControlAllowed(const KelString *controlType, const char *text) {
    return SharedRecord::ControlAllowed(controlType, text);
}

// Adds without looking for the word in the list, so a repeated word is counted twice. "stop" added
// to "start" gives "start stop".
KelBool KelCsConfDataRecorderControlAdd(KelString *controlType, const char *word) {
    return SharedRecord::ControlAdd(controlType, word);
}
