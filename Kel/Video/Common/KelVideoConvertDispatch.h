// Families of the colour-conversion and resampling kernels, appended to the
// dispatch list.
#ifndef KEL_VIDEO_COMMON_KELVIDEOCONVERTDISPATCH_H
#define KEL_VIDEO_COMMON_KELVIDEOCONVERTDISPATCH_H

#define KEL_VIDEO_KERNEL_FAMILIES_CONVERT(X)

#endif
