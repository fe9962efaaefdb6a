// KelMediaFormatKey and KelMediaDescription: the keys and values of a media
// payload. A key is a four-character code, first character in the lowest
// byte ("#PKT" is 0x544B5023). A description is a type code (by convention
// the key it is stored under) and a data buffer shared by reference count
// between copies.
#ifndef KEL_MEDIAPAYLOAD_KELMEDIADESCRIPTION_H
#define KEL_MEDIAPAYLOAD_KELMEDIADESCRIPTION_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelTypes.h"

using KelMediaFormatKey = KelUint32;

// The keys in use across the media path.
inline constexpr KelMediaFormatKey kelMediaFormatKeyPacket = KelMediaFormatFourCC_("#PKT");     // payload bytes
inline constexpr KelMediaFormatKey kelMediaFormatKeyRxHeader = KelMediaFormatFourCC_("#RXH");   // sent extension
inline constexpr KelMediaFormatKey kelMediaFormatKeyTfrc = KelMediaFormatFourCC_("#TFR");       // RTT, send time
inline constexpr KelMediaFormatKey kelMediaFormatKeySessionSeq = KelMediaFormatFourCC_("#SSQ");  // session sequence
inline constexpr KelMediaFormatKey kelMediaFormatKeyEnergy = KelMediaFormatFourCC_("#ENG");     // energy, speech

inline KelMediaFormatKey *KelMediaFormatKeyConstructCopy(KelMediaFormatKey *key, const KelMediaFormatKey *other) {
    *key = *other;
    return key;
}
inline KelMediaFormatKey *KelMediaFormatKeyAssign(KelMediaFormatKey *key, const KelMediaFormatKey *other) {
    *key = *other;
    return key;
}
inline void KelMediaFormatKeyDestruct(KelMediaFormatKey *) {}
inline KelBool KelMediaFormatKeyEqual(const KelMediaFormatKey *a, const KelMediaFormatKey *b) { return *a == *b; }
inline KelBool KelMediaFormatKeyLess(const KelMediaFormatKey *a, const KelMediaFormatKey *b) { return *a < *b; }
// b0 + 2·b1 + 3·b2 + 4·b3, b0 the lowest byte.
inline KelUint32 KelMediaFormatKeyHash(const KelMediaFormatKey *key) {
    const KelUint32 k = *key;
    return (k & 0xFF) + 2 * ((k >> 8) & 0xFF) + 3 * ((k >> 16) & 0xFF) + 4 * (k >> 24);
}

struct KelMediaDescription {
    KelUint32 type;
    KelDataBuffer data;
};

// A buffer of capacity bytes whose length is capacity (contents for the
// caller to fill); capacity 0 gives an empty buffer. Null when it cannot be taken.
KelMediaDescription *KelMediaDescriptionConstruct(KelMediaDescription *d, KelUint32 type, KelSizeT capacity,
                                                  KelAllocator *allocator);
// The same, with the type packed from the first four characters.
KelMediaDescription *KelMediaDescriptionConstructCStr(KelMediaDescription *d, const char *fourCharacters,
                                                      KelSizeT capacity, KelAllocator *allocator);
// A new buffer holding a copy of length bytes.
KelMediaDescription *KelMediaDescriptionConstructFromBuffer(KelMediaDescription *d, KelUint32 type,
                                                            const void *bytes, KelSizeT length,
                                                            KelAllocator *allocator);
// Shares the given buffer's storage and view, read position 0.
KelMediaDescription *KelMediaDescriptionConstructFromDataBuffer(KelMediaDescription *d, KelUint32 type,
                                                                const KelDataBuffer *buffer);
KelMediaDescription *KelMediaDescriptionConstructCopy(KelMediaDescription *d, const KelMediaDescription *other);
KelMediaDescription *KelMediaDescriptionAssign(KelMediaDescription *d, const KelMediaDescription *other);
void KelMediaDescriptionDestruct(KelMediaDescription *d);
void KelMediaDescriptionSwap(KelMediaDescription *a, KelMediaDescription *b);
KelBool KelMediaDescriptionEqual(const KelMediaDescription *a, const KelMediaDescription *b);
// By type (unsigned), then by buffer.
KelBool KelMediaDescriptionLess(const KelMediaDescription *a, const KelMediaDescription *b);

inline KelUint32 KelMediaDescriptionGetType(const KelMediaDescription *d) { return d->type; }
inline KelDataBuffer *KelMediaDescriptionGetData(KelMediaDescription *d) { return &d->data; }
inline const KelDataBuffer *KelMediaDescriptionGetDataConst(const KelMediaDescription *d) { return &d->data; }
inline KelUint8 *KelMediaDescriptionGetDataPtr(KelMediaDescription *d) { return KelDataBufferGetData(&d->data); }
inline const KelUint8 *KelMediaDescriptionGetDataPtrConst(const KelMediaDescription *d) {
    return KelDataBufferGetDataConst(&d->data);
}
inline KelSizeT KelMediaDescriptionGetDataLen(const KelMediaDescription *d) { return KelDataBufferGetLength(&d->data); }

KEL_ELEMENT_TRAITS_ORDERED(KelMediaDescription);

#endif
