// The three texts every device-info record carries (name, manufacturer,
// id): assignment, destruction, comparison and exchange, shared by the audio
// and video device records.
#ifndef KEL_DEVICEMANAGER_KELDEVICEINFOSTRINGS_H
#define KEL_DEVICEMANAGER_KELDEVICEINFOSTRINGS_H

#include "Kel/Utils/KelString.h"

template <typename Info>
inline bool KelDeviceInfoStringsAssign_(Info *info, const Info *other) {
    return KelStringAssign(&info->name, &other->name) != nullptr &&
           KelStringAssign(&info->manufacturer, &other->manufacturer) != nullptr &&
           KelStringAssign(&info->id, &other->id) != nullptr;
}

template <typename Info>
inline void KelDeviceInfoStringsDestruct_(Info *info) {
    KelStringDestruct(&info->id);
    KelStringDestruct(&info->manufacturer);
    KelStringDestruct(&info->name);
}

template <typename Info>
inline KelBool KelDeviceInfoStringsEqual_(const Info *a, const Info *b) {
    return KelStringEqual(&a->name, &b->name) && KelStringEqual(&a->manufacturer, &b->manufacturer) &&
           KelStringEqual(&a->id, &b->id);
}

template <typename Info>
inline void KelDeviceInfoStringsSwap_(Info *a, Info *b) {
    KelStringSwap(&a->name, &b->name);
    KelStringSwap(&a->manufacturer, &b->manufacturer);
    KelStringSwap(&a->id, &b->id);
}

#endif
