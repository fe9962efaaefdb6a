// Families of the filter, resizer and temporal-filter kernels, appended to
// the dispatch list (kept apart so each header stays readable).
#ifndef KEL_VIDEO_COMMON_KELVIDEODISPATCHMORE_H
#define KEL_VIDEO_COMMON_KELVIDEODISPATCHMORE_H

#define KEL_VIDEO_KERNEL_FAMILIES_MORE(X)

#endif
