/*
 * Builds, copies, assigns and destroys video frames on top of the media frame base, and reads and
 * sets their extra fields. The public constructors lead to ConstructCommon, which splits on the
 * format: an image frame gets a heap record of its own, while other formats leave the bytes to the
 * base. The base holds that record only as a plain pointer, so copy, assign and destruct here must
 * manage it themselves. The record comes from the frame's allocator and has to go back to the same
 * one. The setters and getters work on a frame that is already constructed.
 */
#include "Kel/Video/Common/KelVideoFrame.h"

namespace {

// Source tag given to the base at construction and tested again by
// KelVideoFrameCastFromMediaFrame, so the two uses must agree.
constexpr KelUint32 kVideoSource = 0;

// Decides who owns the content: true means base.frame points to a KelYuv420Image record that this
// code allocates and frees.
bool IsImageFormat(KelMediaFormat format) { return format == kelMediaFormat_Yuv420Image; }

// Allocates raw memory and copy-constructs the image in it; the caller owns the result and
// releases it with FreeImage, passing the same allocator.
KelYuv420Image *NewImageCopy(const KelYuv420Image *source, KelAllocator *allocator) {
    auto *record = static_cast<KelYuv420Image *>(KelAllocatorAllocate(allocator, sizeof(KelYuv420Image)));
    if (record == nullptr) {
        return nullptr;
    }
    if (KelYuv420ImageConstructCopy(record, source) == nullptr) {
        // The record was never constructed, so only its memory goes back, without a destruct.
        KelAllocatorDeallocate(allocator, record, sizeof(KelYuv420Image));
        return nullptr;
    }
    return record;
}

// Accepts null, so error paths can call it for byte formats too, where no record was made.
void FreeImage(KelYuv420Image *record, KelAllocator *allocator) {
    if (record != nullptr) {
        // The destruct must come first, since it lets go of the planes the record refers to before
        // its memory is returned.
        KelYuv420ImageDestruct(record);
        KelAllocatorDeallocate(allocator, record, sizeof(KelYuv420Image));
    }
}

// Valid only when IsImageFormat holds for the frame; with other formats the pointer does not lead
// to an image.
KelYuv420Image *ImageOf(const KelVideoFrame *frame) { return static_cast<KelYuv420Image *>(frame->base.frame); }

// Copies the plain fields, none of which can fail. codecMimeType is left out because its copy can
// fail, so callers handle it separately afterwards.
void CopyExtension(KelVideoFrame *frame, const KelVideoFrame *source) {
    frame->width = source->width;
    frame->height = source->height;
    frame->pixelAspectNumerator = source->pixelAspectNumerator;
    frame->pixelAspectDenominator = source->pixelAspectDenominator;
    frame->elapsedTime = source->elapsedTime;
    frame->timeStamp = source->timeStamp;
    frame->rotation = source->rotation;
    frame->mirrored = source->mirrored;
    frame->interpolated = source->interpolated;
    frame->quality = source->quality;
    // Only the pointer is copied: both frames then refer to the same codec data, and neither frees
    // it.
    frame->codecData = source->codecData;
}

// Shared body of the constructors. On failure it undoes the finished steps in reverse and returns
// null. With the image format, data must point to a KelYuv420Image whatever isStatic says; width
// and height are stored as passed, not read from that image.
KelVideoFrame *ConstructCommon(KelVideoFrame *frame, const void *data, KelUint32 size, bool isStatic,
                               KelMediaFormat format, KelInt32 width, KelInt32 height, KelInt32 aspectNumerator,
                               KelInt32 aspectDenominator, KelTime elapsedTime, KelTime timeStamp,
                               KelAllocator *allocator) {
    KelYuv420Image *record = nullptr;
    if (IsImageFormat(format)) {
        record = NewImageCopy(static_cast<const KelYuv420Image *>(data), allocator);
        if (record == nullptr) {
            return nullptr;
        }
        // From here on the frame refers to its own record, so the caller may destroy the image it
        // passed in.
        data = record;
        // Forces pointer mode even for the contiguous constructor; otherwise the base would be
        // asked to copy the record as raw bytes.
        isStatic = true;
    }
    if (KelMediaFrameConstruct(&frame->base, data, size, isStatic ? KEL_MEDIA_FRAME_STATIC : KEL_MEDIA_FRAME_CONTIGUOUS,
                               &format, kVideoSource, allocator) == nullptr) {
        FreeImage(record, allocator);
        return nullptr;
    }
    frame->width = width;
    frame->height = height;
    frame->pixelAspectNumerator = aspectNumerator;
    frame->pixelAspectDenominator = aspectDenominator;
    frame->elapsedTime = elapsedTime;
    frame->timeStamp = timeStamp;
    frame->rotation = 0;
    frame->mirrored = false;
    frame->interpolated = false;
    frame->quality = 0;
    frame->codecData = nullptr;
    // Last step that can fail, so the base and the record both exist and both have to be undone.
    if (KelStringConstructDefault(&frame->codecMimeType, allocator) == nullptr) {
        KelMediaFrameDestruct(&frame->base);
        FreeImage(record, allocator);
        return nullptr;
    }
    return frame;
}

}  // namespace

KelVideoFrame *KelVideoFrameConstruct(KelVideoFrame *frame, const KelYuv420Image *image, KelInt32 aspectNumerator,
                                      KelInt32 aspectDenominator, KelTime elapsedTime, KelTime timeStamp,
                                      KelAllocator *allocator) {
    // The size is 0 because the content is a record, not a run of bytes; the dimensions are those
    // of the luma plane.
    return ConstructCommon(frame, image, 0, true, kelMediaFormat_Yuv420Image,
                           static_cast<KelInt32>(KelYuv420ImageGetWidth(image)),
                           static_cast<KelInt32>(KelYuv420ImageGetHeight(image)), aspectNumerator, aspectDenominator,
                           elapsedTime, timeStamp, allocator);
}

KelVideoFrame *KelVideoFrameConstructFromStaticBuffer(KelVideoFrame *frame, const void *buffer, KelUint32 size,
                                                      KelMediaFormat format, KelInt32 width, KelInt32 height,
                                                      KelInt32 aspectNumerator, KelInt32 aspectDenominator,
                                                      KelTime elapsedTime, KelTime timeStamp,
                                                      KelAllocator *allocator) {
    return ConstructCommon(frame, buffer, size, true, format, width, height, aspectNumerator, aspectDenominator,
                           elapsedTime, timeStamp, allocator);
}

KelVideoFrame *KelVideoFrameConstructFromContiguousBuffer(KelVideoFrame *frame, const void *buffer, KelUint32 size,
                                                          KelMediaFormat format, KelInt32 width, KelInt32 height,
                                                          KelInt32 aspectNumerator, KelInt32 aspectDenominator,
                                                          KelTime elapsedTime, KelTime timeStamp,
                                                          KelAllocator *allocator) {
    return ConstructCommon(frame, buffer, size, false, format, width, height, aspectNumerator, aspectDenominator,
                           elapsedTime, timeStamp, allocator);
}

// Goes through a temporary empty image. The frame makes its own copy of it, so the temporary is
// destroyed whether or not the construction succeeded, and a null result is passed on.
KelVideoFrame *KelVideoFrameConstructDefault(KelVideoFrame *frame, KelAllocator *allocator) {
    KelYuv420Image empty;
    if (KelYuv420ImageConstructDefault(&empty, allocator) == nullptr) {
        return nullptr;
    }
    KelVideoFrame *result = KelVideoFrameConstruct(frame, &empty, 0, 0, 0, 0, allocator);
    KelYuv420ImageDestruct(&empty);
    return result;
}

// frame is raw memory here; use KelVideoFrameAssign for one that is already constructed. The new
// image record comes from the source's allocator.
KelVideoFrame *KelVideoFrameConstructCopy(KelVideoFrame *frame, const KelVideoFrame *source) {
    KelYuv420Image *record = nullptr;
    KelAllocator *allocator = source->base.allocator;
    if (IsImageFormat(source->base.format)) {
        // Made before the base, so a failure at this point leaves nothing to undo.
        record = NewImageCopy(ImageOf(source), allocator);
        if (record == nullptr) {
            return nullptr;
        }
    }
    if (KelMediaFrameConstructCopy(&frame->base, &source->base) == nullptr) {
        FreeImage(record, allocator);
        return nullptr;
    }
    if (record != nullptr) {
        // Replaces the record pointer taken over from the source. Without this both frames would
        // free the same record.
        KelMediaFrameSetFrame(&frame->base, record);
    }
    CopyExtension(frame, source);
    if (KelStringConstructCopy(&frame->codecMimeType, &source->codecMimeType) == nullptr) {
        KelMediaFrameDestruct(&frame->base);
        FreeImage(record, allocator);
        return nullptr;
    }
    return frame;
}

// Picks one of three ways: image to image, bytes to bytes of the same format, or a full rebuild.
// For example, a frame of one byte format assigned from another byte format is rebuilt, although
// neither holds an image.
KelVideoFrame *KelVideoFrameAssign(KelVideoFrame *frame, const KelVideoFrame *source) {
    if (frame == source) {
        return frame;
    }
    const bool destImage = IsImageFormat(frame->base.format);
    const bool sourceImage = IsImageFormat(source->base.format);
    if (destImage && sourceImage) {
        // The base keeps the destination's allocator, so the destination's
        // own record (from that allocator) takes the source's planes.
        KelYuv420Image *own = ImageOf(frame);
        if (KelYuv420ImageAssign(own, ImageOf(source)) == nullptr ||
            KelMediaFrameAssign(&frame->base, &source->base) == nullptr) {
            return nullptr;
        }
        // Assigning the base can overwrite its frame pointer with the source's, so the
        // destination's record, saved beforehand, is put back. Otherwise the source's record would
        // have two owners.
        KelMediaFrameSetFrame(&frame->base, own);
    } else if (!destImage && !sourceImage && frame->base.format == source->base.format) {
        if (KelMediaFrameAssign(&frame->base, &source->base) == nullptr) {
            return nullptr;
        }
    } else {
        // Different kinds of content: rebuild the frame as a copy.
        KelVideoFrameDestruct(frame);
        // The copy also brings over the plain fields and the MIME type, so this path returns
        // without reaching the steps below.
        return KelVideoFrameConstructCopy(frame, source);
    }
    CopyExtension(frame, source);
    return KelStringAssign(&frame->codecMimeType, &source->codecMimeType) != nullptr ? frame : nullptr;
}

// codecData is not released; it stays with whoever supplied it.
void KelVideoFrameDestruct(KelVideoFrame *frame) {
    if (IsImageFormat(frame->base.format)) {
        // Has to run before the base is destroyed, because the format, the record pointer and the
        // allocator are all read from the base.
        FreeImage(ImageOf(frame), frame->base.allocator);
        // Clears the pointer so that the base's destruct does not see the freed record.
        KelMediaFrameSetFrame(&frame->base, nullptr);
    }
    KelMediaFrameDestruct(&frame->base);
    KelStringDestruct(&frame->codecMimeType);
}

// Null gives null. The test relies on the source tag alone and looks at neither format nor
// content.
KelVideoFrame *KelVideoFrameCastFromMediaFrame(KelMediaFrame *frame) {
    // The base is the first member, so a video frame's base is the frame.
    return frame != nullptr && frame->sourceType == kVideoSource ? reinterpret_cast<KelVideoFrame *>(frame) : nullptr;
}

KelMediaFrame *KelVideoFrameGetBase(KelVideoFrame *frame) { return &frame->base; }
KelMediaFormat KelVideoFrameGetFormat(const KelVideoFrame *frame) { return frame->base.format; }
KelAllocator *KelVideoFrameGetAllocator(const KelVideoFrame *frame) { return frame->base.allocator; }
void *KelVideoFrameGetFrame(const KelVideoFrame *frame) { return KelMediaFrameGetFrame(&frame->base); }
KelUint32 KelVideoFrameGetSize(const KelVideoFrame *frame) { return frame->base.size; }
// Width and height are values stored at construction or assignment. Changing the image obtained
// through KelVideoFrameGetFrame, for instance by cropping it, does not update them.
KelInt32 KelVideoFrameGetWidth(const KelVideoFrame *frame) { return frame->width; }
KelInt32 KelVideoFrameGetHeight(const KelVideoFrame *frame) { return frame->height; }

void KelVideoFrameGetPixelAspectRatio(const KelVideoFrame *frame, KelInt32 *numerator, KelInt32 *denominator) {
    *numerator = frame->pixelAspectNumerator;
    *denominator = frame->pixelAspectDenominator;
}

KelTime KelVideoFrameGetElapsedTime(const KelVideoFrame *frame) { return frame->elapsedTime; }
KelTime KelVideoFrameGetTimeStamp(const KelVideoFrame *frame) { return frame->timeStamp; }

KelBool KelVideoFrameSetCodec(KelVideoFrame *frame, const KelString *mimeType, void *codecData) {
    if (KelStringAssign(&frame->codecMimeType, mimeType) == nullptr) {
        return false;
    }
    // Kept as a bare pointer, so the data must stay valid for as long as this frame or a copy of
    // it may use it.
    frame->codecData = codecData;
    return true;
}

const KelString *KelVideoFrameGetCodecMimeType(const KelVideoFrame *frame) { return &frame->codecMimeType; }
void *KelVideoFrameGetCodecData(const KelVideoFrame *frame) { return frame->codecData; }
KelBool KelVideoFrameSetRotation(KelVideoFrame *frame, KelInt32 degrees) {
    // Stored unchecked; the caller keeps to the four angles listed with the field. No pixels are
    // turned here.
    frame->rotation = degrees;
    return true;
}
KelInt32 KelVideoFrameGetRotation(const KelVideoFrame *frame) { return frame->rotation; }
KelBool KelVideoFrameSetMirrored(KelVideoFrame *frame, KelBool mirrored) {
    frame->mirrored = mirrored;
    return true;
}
KelBool KelVideoFrameGetMirrored(const KelVideoFrame *frame) { return frame->mirrored; }
KelBool KelVideoFrameSetInterpolated(KelVideoFrame *frame, KelBool interpolated) {
    frame->interpolated = interpolated;
    return true;
}
KelBool KelVideoFrameGetInterpolated(const KelVideoFrame *frame) { return frame->interpolated; }
KelBool KelVideoFrameSetQuality(KelVideoFrame *frame, KelInt32 quality) {
    frame->quality = quality;
    return true;
}
KelInt32 KelVideoFrameGetQuality(const KelVideoFrame *frame) { return frame->quality; }
