// KelRedRtp: the redundant audio payload of RFC 2198. The encoder writes the
// newest blocks (oldest redundant block first, the primary last) into one
// payload; the decoder reads a received payload back into blocks, checking
// every header and length against the bytes present.
//
// Wire form: a 4-byte header per redundant block (F = 1, payload type 7 bits,
// timestamp offset 14 bits, length 10 bits), a 1-byte header for the primary
// block (F = 0, payload type), then the blocks' data in header order; the
// primary's length is what remains.
#ifndef KEL_MEDIAPAYLOAD_KELREDRTP_H
#define KEL_MEDIAPAYLOAD_KELREDRTP_H

#include "Kel/MediaPayload/KelRedRtpBlock.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

KEL_VECTOR_INSTANCE(KelRedRtpBlock);

struct KelRedRtp {
    KelAllocator *allocator;
    KelVector_KelRedRtpBlock blocks;  // oldest redundant block first, primary last
    KelDataBuffer encodeBuffer;       // the last encoding, reused while large enough
};

KelRedRtp *KelRedRtpConstruct(KelRedRtp *payload, KelAllocator *allocator);
// Copies the blocks (data shared); the copy's encode buffer starts empty.
KelRedRtp *KelRedRtpConstructCopy(KelRedRtp *payload, const KelRedRtp *other);
// Copies the blocks and keeps its own encode buffer; null when a copy fails.
KelRedRtp *KelRedRtpAssign(KelRedRtp *payload, const KelRedRtp *other);
void KelRedRtpDestruct(KelRedRtp *payload);
void KelRedRtpClearBlocks(KelRedRtp *payload);

// Appends a block (1,023 bytes at most); false on failure.
KelBool KelRedRtpAddBlock(KelRedRtp *payload, KelUint8 payloadType, KelUint16 timestampOffset,
                          const KelDataBuffer *data);
inline KelSizeT KelRedRtpGetBlockCount(const KelRedRtp *payload) { return KelVectorSize(&payload->blocks); }
inline KelDataBuffer *KelRedRtpGetBuffer(KelRedRtp *payload) { return &payload->encodeBuffer; }

// Encodes the newest min(count, maxBlocks) blocks and returns the encode
// buffer, or null (with a warning) when one of them holds more than 1,023
// bytes or a redundant one has a timestamp offset above 0x3FFF, which the
// wire fields cannot carry, or when memory runs out. No block gives an empty buffer.
KelDataBuffer *KelRedRtpEncodeToBuf(KelRedRtp *payload, KelSizeT maxBlocks);
// Appends the blocks of a received payload (callers clear the blocks
// first). False for a malformed payload (a header or a block that does not
// fit the bytes present, or no primary block), or when memory runs out; the
// blocks appended by the failed call are then removed again.
KelBool KelRedRtpDecodeFromBuf(KelRedRtp *payload, const KelDataBuffer *buffer);

// By index; the index must be below the block count.
KelUint8 KelRedRtpGetBlockPayloadType(const KelRedRtp *payload, KelSizeT index);
KelBool KelRedRtpSetBlockPayloadType(KelRedRtp *payload, KelSizeT index, KelUint8 payloadType);
KelUint16 KelRedRtpGetBlockTimestamp(const KelRedRtp *payload, KelSizeT index);
KelDataBuffer *KelRedRtpGetBlockData(KelRedRtp *payload, KelSizeT index);

// The first block whose offset equals timestampOffset: its payload type (0
// when none matches) or its data (null when none matches).
KelUint8 KelRedRtpGetBlockPayloadTypeByTimestamp(const KelRedRtp *payload, KelUint64 timestampOffset);
KelDataBuffer *KelRedRtpGetBlockDataByTimestamp(KelRedRtp *payload, KelUint64 timestampOffset);

#endif
