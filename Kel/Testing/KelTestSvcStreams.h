// The shared H.264 material beside the checkout: SVC and AVC streams with
// their picture digests, extract_layer.py and the standard's reference
// decoder and encoder (KEL_H264_SVC_STREAMS names another folder). Tests that need it
// skip with a message when it is not there (KEL_TEST_SVC_STREAMS_MISSING),
// except under CI=true where the material is expected: KEL_H264_SVC_STREAMS
// is set, or the checkout sits beside a shared/ folder. There a missing
// stream fails the test, so that CI does not pass what it never ran.
#ifndef KEL_TESTING_KELTESTSVCSTREAMS_H
#define KEL_TESTING_KELTESTSVCSTREAMS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Kel/Testing/KelTestSourcePath.h"

inline std::filesystem::path KelTestSvcStreamDir() {
    if (const char *env = std::getenv("KEL_H264_SVC_STREAMS")) {
        return env;
    }
    // This header is two folders below the checkout, which sits beside shared/.
    const std::filesystem::path here = std::filesystem::path(KelTestSourcePath(__FILE__)).parent_path();
    return (here / "../../../shared/h264-svc").lexically_normal();
}

// Whether a test that misses the material fails rather than skips.
inline bool KelTestSvcStreamsExpected() {
    const char *ci = std::getenv("CI");
    if (ci == nullptr || std::strcmp(ci, "true") != 0) {
        return false;
    }
    if (std::getenv("KEL_H264_SVC_STREAMS") != nullptr) {
        return true;
    }
    const std::filesystem::path here = std::filesystem::path(KelTestSourcePath(__FILE__)).parent_path();
    return std::filesystem::is_directory((here / "../../../shared").lexically_normal());
}

// In a test, in place of GTEST_SKIP() where the material is missing:
// skips, or fails where the material is expected; takes a message with <<.
#define KEL_TEST_SVC_STREAMS_MISSING()                                                                          \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, "",                                                            \
                             KelTestSvcStreamsExpected() ? ::testing::TestPartResult::kFatalFailure            \
                                                         : ::testing::TestPartResult::kSkip)                   \
               << "(the shared H.264 material, expected under CI=true when KEL_H264_SVC_STREAMS is set or "    \
                  "shared/ sits beside the checkout) "

// The reference decoder's program, or an empty path without it.
inline std::filesystem::path KelTestSvcReferenceDecoder() {
    const std::filesystem::path p = KelTestSvcStreamDir() / "reference-decoder" / "H264AVCDecoderLibTestStatic";
    return std::filesystem::exists(p) ? p : std::filesystem::path();
}

// The reference encoder's program, or an empty path without it.
inline std::filesystem::path KelTestSvcReferenceEncoder() {
    const std::filesystem::path p = KelTestSvcStreamDir() / "reference-encoder" / "H264AVCEncoderLibTestStatic";
    return std::filesystem::exists(p) ? p : std::filesystem::path();
}

#endif
