// The allocator the codec tests hand to pictures, lists and slices: the
// test allocator (it checks that everything is freed) under the 16-byte
// aligned allocator the pictures' planes need.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_TESTS_KELH264TESTALLOCATORS_H
#define KEL_VIDEO_H264_CODEC_COMMON_TESTS_KELH264TESTALLOCATORS_H

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelAlignedAllocator.h"

namespace kelh264test {

struct Allocators {
    KelTestAllocator test;
    KelAlignedAllocator aligned;
    Allocators() { KelAlignedAllocatorConstruct(&aligned, 16, test.Get()); }
    ~Allocators() { KelAlignedAllocatorDestruct(&aligned); }
    KelAllocator *Get() { return KelAlignedAllocatorGetBase(&aligned); }
};

}  // namespace kelh264test

#endif  // KEL_VIDEO_H264_CODEC_COMMON_TESTS_KELH264TESTALLOCATORS_H
