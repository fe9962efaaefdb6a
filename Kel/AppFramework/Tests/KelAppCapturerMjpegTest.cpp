// MJPEG through the application's decode callback, here one over libjpeg:
// the decode helper's rows, and a scripted V4L2 camera that only offers
// MJPEG, chosen only with a callback and decoded frame by frame.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppCapturerMjpeg.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestV4l2Script.h"

namespace {

// Encodes flat two-tone pictures with libjpeg and checks that they come back at the expected luma
// and chroma levels by three routes: the decode helper called directly, the camera frame handler,
// and the external video send. Jpeg makes the input, LibjpegDecode is the callback handed over,
// and the counter decoded tells the camera test whether a frame was really decoded. The camera and
// external tests register the callback partway through, so the same request is seen without and
// with it. Each of those tests destructs the capturer before the camera or participant it was
// given.
KelAllocator *A() { return KelMallocAllocatorGet(); }

// The variable exists for its initializer: the environment is registered during static
// initialization, before the tests run. GoogleTest owns the pointer from then on and deletes it.
const ::testing::Environment *const mjpegEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelapptest::FrameworkEnvironment);

// A picture whose top half has luma 60 and bottom half 180, chroma 90 / 200.
std::vector<KelUint8> Jpeg(KelUint32 width, KelUint32 height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before the compressor is created, since creation can
    // already report an error. The standard one ends the process on a fatal error, so no return
    // value is checked below.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0, libjpeg allocates the buffer and replaces it as it grows.
    // Both variables hold their final values only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    // Samples go in as YCbCr and are stored as YCbCr, so no colour conversion shifts the levels.
    // jpeg_set_defaults reads this field, which is why it is set first.
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    // High quality keeps the flat areas close enough to the input for the tolerance of 3 used by
    // the tests.
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(width * 3);
    while (cinfo.next_scanline < height) {
        const unsigned char luma = cinfo.next_scanline < height / 2 ? 60 : 180;
        for (KelUint32 x = 0; x < width; ++x) {
            row[x * 3] = luma;
            row[x * 3 + 1] = 90;
            row[x * 3 + 2] = 200;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<KelUint8> bytes(out, out + size);
    jpeg_destroy_compress(&cinfo);
    // The output buffer belongs to the caller; jpeg_destroy_compress does not release it. The
    // bytes were copied into the vector before this.
    free(out);
    return bytes;
}

// Counts completed decodes over the whole test run. It is not reset, so a test has to compare the
// values before and after a call.
std::atomic<int> decoded{0};

// The application's decoder: libjpeg into the three planes given; a picture
// of another size than asked for, or bytes that are no JPEG, are refused.
KelBool LibjpegDecode(KelUint8 *y, KelInt32 yPitch, KelUint8 *u, KelInt32 uPitch, KelUint8 *v, KelInt32 vPitch,
                      const KelUint8 *data, KelUint32 length, KelUint32 width, KelUint32 height) {
    // This must come before libjpeg sees the data: its standard error manager would end the
    // process on bytes without the FF D8 start marker, instead of returning. The length test comes
    // first so that an empty buffer is not read.
    if (length < 2 || data[0] != 0xFF || data[1] != 0xD8) {
        return false;
    }
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, length);
    // The row buffer and the caller's planes are sized for the width and height asked for, so a
    // picture of any other size must be turned away before a line is written.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width != width ||
        cinfo.image_height != height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Has to be set after jpeg_read_header, which fills in a default, and before
    // jpeg_start_decompress, which acts on it. YCbCr output can be copied straight into the
    // planes.
    cinfo.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    std::vector<unsigned char> row(width * 3);
    while (cinfo.output_scanline < height) {
        // Kept from before the read, because jpeg_read_scanlines moves output_scanline on to the
        // next line.
        const KelUint32 line = cinfo.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (KelUint32 x = 0; x < width; ++x) {
            y[line * yPitch + x] = row[x * 3];
            if ((line & 1) == 0 && (x & 1) == 0) {
                u[(line / 2) * uPitch + x / 2] = row[x * 3 + 1];
                v[(line / 2) * vPitch + x / 2] = row[x * 3 + 2];
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Reached only after the last line has been decoded, so a refused frame leaves the count as it
    // was.
    decoded.fetch_add(1);
    return true;
}

// A decoder that is present but turns down every frame, to tell a failing callback from a missing
// one.
KelBool Refuse(KelUint8 *, KelInt32, KelUint8 *, KelInt32, KelUint8 *, KelInt32, const KelUint8 *, KelUint32,
               KelUint32, KelUint32) {
    return false;
}

TEST(KelAppCapturerMjpegTest, DecodesThroughTheCallbackAndResizes) {
    const std::vector<KelUint8> jpeg = Jpeg(64, 48);
    struct Row {
        const char *what;
        KelAppCapturerMjpegCallback callback;
        // The first pair is the size the caller claims for the JPEG, which really is 64 x 48; the
        // second pair is the size wanted for the finished image.
        KelUint32 width, height, targetWidth, targetHeight;
        bool built;
    } rows[] = {
        {"same size", LibjpegDecode, 64, 48, 64, 48, true},
        {"halved", LibjpegDecode, 64, 48, 32, 24, true},
        {"no callback", nullptr, 64, 48, 64, 48, false},
        {"refused", Refuse, 64, 48, 64, 48, false},
        {"another size than the picture's", LibjpegDecode, 32, 24, 32, 24, false},
        {"odd width", LibjpegDecode, 63, 48, 63, 48, false},
        {"empty", LibjpegDecode, 0, 48, 0, 48, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        KelYuv420Image image;
        const bool built = KelAppCapturerDecodeMjpeg_(row.callback, jpeg.data(), static_cast<KelUint32>(jpeg.size()),
                                                      row.width, row.height, row.targetWidth, row.targetHeight,
                                                      &image, A());
        ASSERT_EQ(built, row.built);
        // After a failure the image is neither read nor destructed; the next row starts with an
        // image of its own.
        if (!built) {
            continue;
        }
        EXPECT_EQ(KelYuv420ImageGetWidth(&image), row.targetWidth);
        EXPECT_EQ(KelYuv420ImageGetHeight(&image), row.targetHeight);
        const KelUint8 *y = KelYuv420ImageGetStartPixelY(&image);
        const KelInt32 pitch = KelYuv420ImageGetPitchY(&image);
        // Away from the edge between the halves the levels come through.
        EXPECT_NEAR(y[2 * pitch + 3], 60, 3);
        EXPECT_NEAR(y[(row.targetHeight - 3) * pitch + 3], 180, 3);
        // Chroma is the same over the whole picture, so one sample from the first line is enough
        // at either size.
        EXPECT_NEAR(KelYuv420ImageGetStartPixelU(&image)[1], 90, 3);
        EXPECT_NEAR(KelYuv420ImageGetStartPixelV(&image)[1], 200, 3);
        KelYuv420ImageDestruct(&image);
    }
    // Bytes that are not a JPEG are the callback's to refuse.
    const std::vector<KelUint8> junk(100, 0x55);
    KelYuv420Image image;
    EXPECT_FALSE(KelAppCapturerDecodeMjpeg_(LibjpegDecode, junk.data(), 100, 64, 48, 64, 48, &image, A()));
}

// Frees the string when the scope ends, also when a failed ASSERT leaves the test early.
struct CameraText {
    KelString s;
    explicit CameraText(const char *t) { KelStringConstructCStr(&s, t, A()); }
    ~CameraText() { KelStringDestruct(&s); }
};

// A camera option of MJPEG is chosen only with the decode callback, and
// each compressed frame of it is decoded by the camera frame handler. (The
// V4L2 back end itself never offers MJPEG: libv4l2 decodes it, raw access
// falls back to packed sizes; the option comes from the caller's list.)
TEST(KelAppCapturerMjpegCameraTest, AnMjpegCameraIsDecodedFrameByFrame) {
    keltest::V4l2Script script(true);
    keltest::ScriptNode node;
    node.file = "video0";
    node.card = "Jpeg cam";
    node.bus = "usb-9";
    node.formats = {{V4L2_PIX_FMT_YUYV, false, {{64, 36, {keltest::Discrete(1, 30)}}}}};
    script.Add(node);
    // The script has to be installed before the camera is constructed, as the camera is looked up
    // by the name and bus of the scripted node.
    KelPlatformV4l2Install_(script.Ops());
    KelVideoV4l2SetDeviceDirectory_(script.Directory().c_str());
    KelVideoV4l2ResetChoice_();
    KelVideoCapturer camera{};
    CameraText name("Jpeg cam"), id("usb-9"), maker("Unknown");
    ASSERT_NE(KelVideoCapturerConstruct(&camera, &name.s, &id.s, &maker.s, A()), nullptr);
    KelAppCapturer capturer;
    ASSERT_NE(KelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr, nullptr,
                                      A()),
              nullptr);
    KelVector_KelVideoCapturerCapability options;
    KelVectorConstructDefault(&options, A());
    KelVideoCapturerCapability mjpeg;
    KelVideoCapturerCapabilityConstruct(&mjpeg, kelMediaFormat_MJPG, 64, 36, 33333333);
    KelVectorPushBack(&options, &mjpeg);
    KelVideoCapturerCapabilityDestruct(&mjpeg);
    EXPECT_FALSE(KelAppCapturerSetCamera(&capturer, &camera, &options, false));  // no decoder: no option
    // The one change between the refused selection above and the accepted one below.
    KelAppCapturerRegisterMjpegCallback_(&capturer, LibjpegDecode);
    ASSERT_TRUE(KelAppCapturerSetCamera(&capturer, &camera, &options, false));
    KelVectorDestruct(&options);

    const std::vector<KelUint8> jpeg = Jpeg(64, 36);
    const std::vector<KelUint8> junk(300, 0x11);
    // decodes is how far the counter must move for the frame. The junk sits between two pictures
    // to show that a failed decode does not spoil the next one.
    struct Row {
        const char *what;
        const std::vector<KelUint8> *bytes;
        int decodes;
    } rows[] = {{"a picture", &jpeg, 1}, {"no picture", &junk, 0}, {"another picture", &jpeg, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        KelVideoFrame frame;
        ASSERT_NE(KelVideoFrameConstructFromStaticBuffer(&frame, row.bytes->data(),
                                                         static_cast<KelUint32>(row.bytes->size()), kelMediaFormat_MJPG,
                                                         64, 36, 1, 1, 0, 0, A()),
                  nullptr);
        const int before = decoded.load();
        // Called directly on the test's thread with the camera not started, so the decode is over
        // when it returns and the counter can be compared at once.
        ProcessVideoSampleWithScaleAndRotate(&camera, &frame, capturer.cameraInfo);
        EXPECT_EQ(decoded.load() - before, row.decodes);
        KelVideoFrameDestruct(&frame);
    }
    // The frame that could not be decoded is counted as well.
    EXPECT_EQ(capturer.cameraInfo->frameCount, 3u);
    KelAppCapturerDestruct(&capturer);
    KelVideoCapturerDestruct(&camera);
    // These settings outlive the test's objects, so they are put back once the camera is gone;
    // otherwise later tests would still meet the script.
    KelPlatformV4l2Install_(nullptr);
    KelVideoV4l2SetDeviceDirectory_(nullptr);
    KelVideoV4l2ResetChoice_();
}

// External MJPEG frames: dropped without a decoder (the send still true),
// decoded into the kept picture with one.
TEST(KelAppCapturerMjpegExternalTest, ExternalFramesAreDecodedWithTheCallback) {
    KelAppParticipant participant = nullptr;
    ASSERT_EQ(kelapptest::ConstructLoopbackParticipant(&participant), 0);
    KelAppCapturer capturer;
    ASSERT_NE(KelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, &participant,
                                      nullptr, A()),
              nullptr);
    ASSERT_TRUE(KelAppCapturerStartExternalVideo_(&capturer, kelMediaFormat_MJPG, 64, 36, 30));
    const std::vector<KelUint8> jpeg = Jpeg(64, 36);
    // Builds a fresh frame over the same JPEG for each call and passes on the result of the send.
    auto send = [&] {
        KelVideoFrame frame;
        KelVideoFrameConstructFromStaticBuffer(&frame, jpeg.data(), static_cast<KelUint32>(jpeg.size()),
                                               kelMediaFormat_MJPG, 64, 36, 1, 1, 0, 0, A());
        const KelBool sent = KelAppCapturerSendExternalVideo_(&capturer, &frame);
        KelVideoFrameDestruct(&frame);
        return sent;
    };
    auto kept = [&]() -> std::string {
        // The lock covers the look-up of externalVideo as well as the reading of its picture, so
        // neither can change in between.
        KelMutexLocker lock(&capturer.lock);
        KelVideoCapturerInfo *info = capturer.externalVideo;
        if (info == nullptr || !info->hasKeptImage) {
            return "none";
        }
        const KelYuv420Image *image = &info->keptImage;
        const KelUint8 *y = KelYuv420ImageGetStartPixelY(image);
        const KelInt32 pitch = KelYuv420ImageGetPitchY(image);
        return std::to_string(KelYuv420ImageGetWidth(image)) + "x" + std::to_string(KelYuv420ImageGetHeight(image)) +
               (std::abs(y[2 * pitch + 2] - 60) <= 3 && std::abs(y[33 * pitch + 2] - 180) <= 3 ? " decoded" : " wrong");
    };
    EXPECT_TRUE(send());
    EXPECT_EQ(kept(), "none");
    KelAppCapturerRegisterMjpegCallback_(&capturer, LibjpegDecode);
    EXPECT_TRUE(send());
    EXPECT_EQ(kept(), "64x36 decoded");
    EXPECT_TRUE(KelAppCapturerStopExternalVideo_(&capturer));
    KelAppCapturerDestruct(&capturer);
    KelAppParticipantDestruct(&participant);
}

}  // namespace
