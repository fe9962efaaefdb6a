// What the camera and recorder records share: making and freeing one with
// its ten texts, setting a text, and the control-word lists (runs of
// non-blanks). Module-internal: the record functions are templates over a
// traits record naming the record type and the members holding its id,
// name, type and source texts:
//   struct Traits {
//       using Record = ...;
//       static constexpr KelString Record::*id, *nameMember, *typeMember, *sourceMember;
//   };
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORD__H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATARECORD__H

#include <cstring>
#include <new>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

namespace KelCsConfDataRecord_ {

template <typename Record>
KelBool SetText(Record *record, KelString Record::*field, const char *text) {
    return record != nullptr && text != nullptr && KelStringAssignCStr(&(record->*field), text) != nullptr;
}

// Calls visit(start, length) for each word; stops when it returns true.
template <typename F>
bool ForEachWord(const char *p, KelSizeT length, F visit) {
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

// The ten texts in the order Create takes them.
template <typename T>
struct Fields {
    static constexpr KelString T::Record::*list[] = {
        &T::Record::altId, &T::Record::participantUri, &T::Record::focusId, &T::Record::cascadeId,
        T::id,             T::nameMember,              T::typeMember,       &T::Record::controlType,
        T::sourceMember,   &T::Record::status};
};

template <typename T>
void Destroy(typename T::Record *record) {
    using Record = typename T::Record;
    if (record == nullptr) {
        return;
    }
    for (KelString Record::*field : Fields<T>::list) {
        KelStringDestruct(&(record->*field));
    }
    KelAllocator *allocator = record->allocator;
    record->~Record();
    KelAllocatorDeallocate(allocator, record, sizeof(typename T::Record));
}

template <typename T>
typename T::Record *Create(const char *altId, const char *participantUri, const char *focusId, const char *cascadeId,
                           const char *id, const char *recordName, const char *recordType, const char *controlType,
                           const char *recordSource, const char *status, KelAllocator *allocator) {
    using Record = typename T::Record;
    const char *const required[] = {altId, participantUri, id, recordName, recordType, controlType,
                                    recordSource, status};
    for (const char *text : required) {
        if (text == nullptr) {
            return nullptr;
        }
    }
    if (allocator == nullptr) {
        return nullptr;
    }
    void *storage = KelAllocatorAllocate(allocator, sizeof(Record));
    if (storage == nullptr) {
        return nullptr;
    }
    Record *record = new (storage) Record{};
    record->allocator = allocator;
    const char *const texts[] = {altId,      participantUri, focusId == nullptr ? "" : focusId,
                                 cascadeId == nullptr ? "" : cascadeId, id, recordName, recordType,
                                 controlType, recordSource, status};
    for (KelString Record::*field : Fields<T>::list) {
        KelStringConstructDefault(&(record->*field), allocator);
    }
    for (KelSizeT i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
        if (KelStringAssignCStr(&(record->*Fields<T>::list[i]), texts[i]) == nullptr) {
            Destroy<T>(record);
            return nullptr;
        }
    }
    return record;
}

inline KelUint ControlCount(const KelString *controlType) {
    if (controlType == nullptr) {
        return 0;
    }
    KelUint count = 0;
    ForEachWord(KelStringGetCStr(controlType), controlType->length, [&](const char *, KelSizeT) {
        ++count;
        return false;
    });
    return count;
}

inline KelBool ControlAllowed(const KelString *controlType, const char *text) {
    if (controlType == nullptr || text == nullptr) {
        return false;
    }
    return ForEachWord(KelStringGetCStr(controlType), controlType->length,
                       [&](const char *word, KelSizeT length) { return std::strncmp(text, word, length) == 0; });
}

inline KelBool ControlAdd(KelString *controlType, const char *word) {
    if (controlType == nullptr || word == nullptr) {
        return false;
    }
    // One append, so a failure leaves the list as it was.
    if (controlType->length == 0) {
        return KelStringAppendCStr(controlType, word) != nullptr;
    }
    return KelStringAppendFormatted(controlType, " %s", word) != nullptr;
}

}  // namespace KelCsConfDataRecord_

#endif
