#include "Kel/ConferenceServer/ConfData/KelCsConfDataRecorder.h"

#include <cstring>
#include <new>

namespace {

constexpr const char *recorderStatusNames[] = {"Error", "Recording", "WebCasting", "Paused"};

KelBool SetRecorderText(KelCsConfDataRecorder *recorder, KelString KelCsConfDataRecorder::*field, const char *text) {
    return recorder != nullptr && text != nullptr && KelStringAssignCStr(&(recorder->*field), text) != nullptr;
}

// Calls visit(start, length) for each word; stops when it returns true.
template <typename F>
bool ForEachRecorderWord(const char *p, KelSizeT length, F visit) {
    const char *end = p + length;
    while (p < end) {
        while (p < end && *p == ' ') {
            ++p;
        }
        const char *word = p;
        while (p < end && *p != ' ') {
            ++p;
        }
        if (p > word && visit(word, static_cast<KelSizeT>(p - word))) {
            return true;
        }
    }
    return false;
}

}  // namespace

KelCsConfDataRecorder *KelCsConfDataRecorderCreate(const char *altId, const char *participantUri, const char *focusId,
                                               const char *cascadeId, const char *recorderId, const char *recorderName,
                                               const char *recorderType, const char *controlType,
                                               const char *recorderSource, const char *status, KelAllocator *allocator) {
    const char *const required[] = {altId, participantUri, recorderId, recorderName, recorderType, controlType,
                                    recorderSource, status};
    for (const char *text : required) {
        if (text == nullptr) {
            return nullptr;
        }
    }
    if (allocator == nullptr) {
        return nullptr;
    }
    void *storage = KelAllocatorAllocate(allocator, sizeof(KelCsConfDataRecorder));
    if (storage == nullptr) {
        return nullptr;
    }
    KelCsConfDataRecorder *recorder = new (storage) KelCsConfDataRecorder{};
    recorder->allocator = allocator;
    KelString KelCsConfDataRecorder::*const fields[] = {
        &KelCsConfDataRecorder::altId,       &KelCsConfDataRecorder::participantUri, &KelCsConfDataRecorder::focusId,
        &KelCsConfDataRecorder::cascadeId,   &KelCsConfDataRecorder::recorderId,       &KelCsConfDataRecorder::recorderName,
        &KelCsConfDataRecorder::recorderType,  &KelCsConfDataRecorder::controlType,    &KelCsConfDataRecorder::recorderSource,
        &KelCsConfDataRecorder::status};
    const char *const texts[] = {altId,      participantUri, focusId == nullptr ? "" : focusId,
                                 cascadeId == nullptr ? "" : cascadeId, recorderId, recorderName, recorderType,
                                 controlType, recorderSource, status};
    for (KelString KelCsConfDataRecorder::*field : fields) {
        KelStringConstructDefault(&(recorder->*field), allocator);
    }
    for (KelSizeT i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        if (KelStringAssignCStr(&(recorder->*fields[i]), texts[i]) == nullptr) {
            KelCsConfDataRecorderDestroy(recorder);
            return nullptr;
        }
    }
    recorder->statusFlags = KelCsConfDataRecorderStatusGetFromString(status);
    return recorder;
}

void KelCsConfDataRecorderDestroy(KelCsConfDataRecorder *recorder) {
    if (recorder == nullptr) {
        return;
    }
    KelString *const fields[] = {&recorder->altId,      &recorder->participantUri, &recorder->focusId,
                                 &recorder->cascadeId,  &recorder->recorderId,       &recorder->recorderName,
                                 &recorder->recorderType, &recorder->controlType,    &recorder->recorderSource,
                                 &recorder->status};
    for (KelString *field : fields) {
        KelStringDestruct(field);
    }
    KelAllocator *allocator = recorder->allocator;
    recorder->~KelCsConfDataRecorder();
    KelAllocatorDeallocate(allocator, recorder, sizeof(KelCsConfDataRecorder));
}

KelBool KelCsConfDataRecorderSetRecorderName(KelCsConfDataRecorder *recorder, const char *text) {
    return SetRecorderText(recorder, &KelCsConfDataRecorder::recorderName, text);
}
KelBool KelCsConfDataRecorderSetRecorderType(KelCsConfDataRecorder *recorder, const char *text) {
    return SetRecorderText(recorder, &KelCsConfDataRecorder::recorderType, text);
}
KelBool KelCsConfDataRecorderSetControlType(KelCsConfDataRecorder *recorder, const char *text) {
    return SetRecorderText(recorder, &KelCsConfDataRecorder::controlType, text);
}
KelBool KelCsConfDataRecorderSetRecorderSource(KelCsConfDataRecorder *recorder, const char *text) {
    return SetRecorderText(recorder, &KelCsConfDataRecorder::recorderSource, text);
}
KelBool KelCsConfDataRecorderSetStatusStr(KelCsConfDataRecorder *recorder, const char *text) {
    if (!SetRecorderText(recorder, &KelCsConfDataRecorder::status, text)) {
        return false;
    }
    recorder->statusFlags = KelCsConfDataRecorderStatusGetFromString(text);
    return true;
}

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

KelString *KelCsConfDataRecorderStatusConstructString(KelString *string, KelUint flags, KelAllocator *allocator) {
    if (string == nullptr || allocator == nullptr || KelStringConstructDefault(string, allocator) == nullptr) {
        return nullptr;
    }
    bool named = false;
    for (KelUint i = 0; i < 4; ++i) {
        if ((flags & (1u << i)) == 0) {
            continue;
        }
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
    ForEachRecorderWord(text, std::strlen(text), [&](const char *word, KelSizeT length) {
        KelUint bit = KELCSCONFDATA_RECORDER_OTHER;
        for (KelUint i = 0; i < 4; ++i) {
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
    if (controlType == nullptr) {
        return 0;
    }
    KelUint count = 0;
    ForEachRecorderWord(KelStringGetCStr(controlType), controlType->length, [&](const char *, KelSizeT) {
        ++count;
        return false;
    });
    return count;
}

KelBool KelCsConfDataRecorderControlAllowed(const KelString *controlType, const char *text) {
    if (controlType == nullptr || text == nullptr) {
        return false;
    }
    return ForEachRecorderWord(KelStringGetCStr(controlType), controlType->length,
                               [&](const char *word, KelSizeT length) { return std::strncmp(text, word, length) == 0; });
}

KelBool KelCsConfDataRecorderControlAdd(KelString *controlType, const char *word) {
    if (controlType == nullptr || word == nullptr) {
        return false;
    }
    // One append, so a failure leaves the list as it was.
    if (controlType->length == 0) {
        return KelStringAppendCStr(controlType, word) != nullptr;
    }
    return KelStringAppendFormatted(controlType, " %s", word) != nullptr;
}
