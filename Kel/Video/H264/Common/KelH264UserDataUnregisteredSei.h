// The user data unregistered SEI message (payload type 5): a 16-byte UUID and
// owned payload bytes. The encoder sends its codec version this way.
#ifndef KEL_VIDEO_H264_COMMON_KELH264USERDATAUNREGISTEREDSEI_H
#define KEL_VIDEO_H264_COMMON_KELH264USERDATAUNREGISTEREDSEI_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

struct KelH264UserDataUnregisteredSei {
    KelUint8 uuid_iso_iec_11578[16];
    KelUint8 *data;      // owned; allocated and freed with exactly `capacity` bytes
    KelSizeT length;     // bytes in use
    KelSizeT capacity;   // bytes allocated
    KelAllocator *alloc;
};

KelH264UserDataUnregisteredSei *KelH264UserDataUnregisteredSeiConstructDefault(KelH264UserDataUnregisteredSei *u,
                                                                               KelAllocator *allocator);
// Copies the UUID and `length` bytes of data (none when data is null: the
// block is allocated but length is 0). Null when memory runs out.
KelH264UserDataUnregisteredSei *KelH264UserDataUnregisteredSeiConstruct(KelH264UserDataUnregisteredSei *u,
                                                                        const KelUint8 uuid[16], const KelUint8 *data,
                                                                        KelSizeT length, KelAllocator *allocator);
KelH264UserDataUnregisteredSei *KelH264UserDataUnregisteredSeiConstructCopy(KelH264UserDataUnregisteredSei *u,
                                                                            const KelH264UserDataUnregisteredSei *other);
// Null when a larger block is needed and memory runs out (the record then holds no data).
KelH264UserDataUnregisteredSei *KelH264UserDataUnregisteredSeiAssign(KelH264UserDataUnregisteredSei *u,
                                                                     const KelH264UserDataUnregisteredSei *other);
void KelH264UserDataUnregisteredSeiDestruct(KelH264UserDataUnregisteredSei *u);

// Writes payloadSize (16 + length, 0xFF-extended), the UUID and the data;
// returns the bits written.
KelUint KelH264UserDataUnregisteredSeiSetRbsp(const KelH264UserDataUnregisteredSei *u, KelBitstream *bs);
// Reads a payload of payloadSize bytes at a byte-aligned position; returns
// payloadSize x 8, or 0 for a payload below 16 bytes, one longer than the
// data left, or when memory runs out (the record then holds no data).
KelUint KelH264UserDataUnregisteredSeiGetRbsp(KelH264UserDataUnregisteredSei *u, KelBitstream *bs, KelUint32 payloadSize);

#endif
