// Temporal-filter families of the dispatch list.
#ifndef KEL_VIDEO_COMMON_KELTFILTERDISPATCH_H
#define KEL_VIDEO_COMMON_KELTFILTERDISPATCH_H

#define KEL_VIDEO_KERNEL_FAMILIES_TFILTER(X)

#endif
