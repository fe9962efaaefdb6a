// KelRtpExtensionHeader: a list of one-byte-header RTP header-extension
// elements (RFC 5285), the body that follows the 0xBEDE profile word. Each
// element is a header byte (id in the high nibble, data length − 1 in the low
// nibble) and 1 to 16 data bytes; padding is added only when the list is
// handed to the RTP header. The buffer's storage is shared by reference count
// between copies and made exclusive before a write.
#ifndef KEL_MEDIAPAYLOAD_KELRTPEXTENSIONHEADER_H
#define KEL_MEDIAPAYLOAD_KELRTPEXTENSIONHEADER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"

// The profile word of the one-byte form.
inline constexpr KelUint16 kelRtpExtensionHeaderOneByteProfile = 0xBEDE;
inline constexpr KelUint kelRtpExtensionHeaderMaxId = 14;
inline constexpr KelSizeT kelRtpExtensionHeaderMaxElementLength = 16;

struct KelRtpExtensionHeader {
    KelDataBuffer buffer;  // the list without padding; its length is the bytes written
};

// An empty list with storage for capacity bytes (32 when 0); null when the
// storage cannot be taken.
KelRtpExtensionHeader *KelRtpExtensionHeaderConstruct(KelRtpExtensionHeader *header, KelSizeT capacity,
                                                      KelAllocator *allocator);
KelRtpExtensionHeader *KelRtpExtensionHeaderConstructCopy(KelRtpExtensionHeader *header,
                                                          const KelRtpExtensionHeader *other);
// Shares a buffer that already holds a list; null when it has no storage or is empty.
KelRtpExtensionHeader *KelRtpExtensionHeaderConstructFromUnpaddedBuffer(KelRtpExtensionHeader *header,
                                                                        const KelDataBuffer *buffer);
void KelRtpExtensionHeaderDestruct(KelRtpExtensionHeader *header);

// Appends one element; false for an id outside 1..14, a length outside 1..16,
// or when the storage cannot be made exclusive (the list is then unchanged).
KelBool KelRtpExtensionHeaderAddHeader(KelRtpExtensionHeader *header, KelUint id, const void *bytes,
                                       KelSizeT length);
// Pads the list with zero bytes to the next multiple of 4 and returns its
// buffer, ready for KelRtpHeaderSetExtension; null when room for the padding
// cannot be had. Bytes past the list that belong to someone else are never written.
KelDataBuffer *KelRtpExtensionHeaderGetBuffer(KelRtpExtensionHeader *header);
inline KelDataBuffer *KelRtpExtensionHeaderGetUnpaddedBuffer(KelRtpExtensionHeader *header) {
    return &header->buffer;
}
inline KelBool KelRtpExtensionHeaderIsEmpty(const KelRtpExtensionHeader *header) {
    return KelDataBufferGetLength(&header->buffer) == 0;
}

#endif
