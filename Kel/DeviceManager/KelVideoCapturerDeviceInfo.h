// One camera a scan found: display name, manufacturer, unique id and
// whether it faces away from the user (position 1).
#ifndef KEL_DEVICEMANAGER_KELVIDEOCAPTURERDEVICEINFO_H
#define KEL_DEVICEMANAGER_KELVIDEOCAPTURERDEVICEINFO_H

#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

struct KelVideoCapturerDeviceInfo {
    KelString name;
    KelString manufacturer;
    KelString id;
    KelInt32 position;
};

// Position 0; null, with nothing left built, when a string cannot be copied.
KelVideoCapturerDeviceInfo *KelVideoCapturerDeviceInfoConstruct(KelVideoCapturerDeviceInfo *info,
                                                                const KelString *name, const KelString *manufacturer,
                                                                const KelString *id, KelAllocator *allocator);
KelVideoCapturerDeviceInfo *KelVideoCapturerDeviceInfoConstructCopy(KelVideoCapturerDeviceInfo *info,
                                                                    const KelVideoCapturerDeviceInfo *other);
KelVideoCapturerDeviceInfo *KelVideoCapturerDeviceInfoAssign(KelVideoCapturerDeviceInfo *info,
                                                             const KelVideoCapturerDeviceInfo *other);
void KelVideoCapturerDeviceInfoDestruct(KelVideoCapturerDeviceInfo *info);
// The three strings; the position is not compared.
KelBool KelVideoCapturerDeviceInfoEqual(const KelVideoCapturerDeviceInfo *a, const KelVideoCapturerDeviceInfo *b);
void KelVideoCapturerDeviceInfoSwap(KelVideoCapturerDeviceInfo *a, KelVideoCapturerDeviceInfo *b);
KelInt32 KelVideoCapturerDeviceInfoGetPosition(const KelVideoCapturerDeviceInfo *info);
KelInt32 KelVideoCapturerDeviceInfoSetPosition(KelVideoCapturerDeviceInfo *info, KelInt32 position);
KEL_ELEMENT_TRAITS(KelVideoCapturerDeviceInfo);
KEL_VECTOR_INSTANCE(KelVideoCapturerDeviceInfo);

#endif
