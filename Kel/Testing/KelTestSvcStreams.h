// The shared H.264 material beside the checkout: SVC and AVC streams with
// their picture digests, extract_layer.py and the standard's reference
// decoder and encoder (KEL_H264_SVC_STREAMS names another folder). Tests that need it
// skip with a message when it is not there.
#ifndef KEL_TESTING_KELTESTSVCSTREAMS_H
#define KEL_TESTING_KELTESTSVCSTREAMS_H

#include <cstdlib>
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
