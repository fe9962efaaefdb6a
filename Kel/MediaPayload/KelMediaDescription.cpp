#include "Kel/MediaPayload/KelMediaDescription.h"

#include <cstring>

KelMediaDescription *KelMediaDescriptionConstruct(KelMediaDescription *d, KelUint32 type, KelSizeT capacity,
                                                  KelAllocator *allocator) {
    d->type = type;
    if (!KelDataBufferConstruct(&d->data, capacity, allocator)) {
        return nullptr;
    }
    KelDataBufferSetLength(&d->data, capacity);
    return d;
}

KelMediaDescription *KelMediaDescriptionConstructCStr(KelMediaDescription *d, const char *fourCharacters,
                                                      KelSizeT capacity, KelAllocator *allocator) {
    KelUint32 type = 0;
    for (int i = 0; i < 4 && fourCharacters[i] != '\0'; ++i) {
        type |= static_cast<KelUint32>(static_cast<KelUint8>(fourCharacters[i])) << (8 * i);
    }
    return KelMediaDescriptionConstruct(d, type, capacity, allocator);
}

KelMediaDescription *KelMediaDescriptionConstructFromBuffer(KelMediaDescription *d, KelUint32 type,
                                                            const void *bytes, KelSizeT length,
                                                            KelAllocator *allocator) {
    if (!KelMediaDescriptionConstruct(d, type, length, allocator)) {
        return nullptr;
    }
    if (length > 0) {
        std::memcpy(KelDataBufferGetData(&d->data), bytes, length);
    }
    return d;
}

KelMediaDescription *KelMediaDescriptionConstructFromDataBuffer(KelMediaDescription *d, KelUint32 type,
                                                                const KelDataBuffer *buffer) {
    d->type = type;
    if (!KelDataBufferConstructCopy(&d->data, buffer)) {
        return nullptr;
    }
    KelDataBufferSetBitPosition(&d->data, 0);
    return d;
}

KelMediaDescription *KelMediaDescriptionConstructCopy(KelMediaDescription *d, const KelMediaDescription *other) {
    d->type = other->type;
    return KelDataBufferConstructCopy(&d->data, &other->data) ? d : nullptr;
}

KelMediaDescription *KelMediaDescriptionAssign(KelMediaDescription *d, const KelMediaDescription *other) {
    if (!KelDataBufferAssign(&d->data, &other->data)) {
        return nullptr;
    }
    d->type = other->type;
    return d;
}

void KelMediaDescriptionDestruct(KelMediaDescription *d) { KelDataBufferDestruct(&d->data); }

void KelMediaDescriptionSwap(KelMediaDescription *a, KelMediaDescription *b) {
    KelUint32 t = a->type;
    a->type = b->type;
    b->type = t;
    KelDataBufferSwap(&a->data, &b->data);
}

KelBool KelMediaDescriptionEqual(const KelMediaDescription *a, const KelMediaDescription *b) {
    return a->type == b->type && KelDataBufferEqual(&a->data, &b->data);
}

KelBool KelMediaDescriptionLess(const KelMediaDescription *a, const KelMediaDescription *b) {
    if (a->type != b->type) {
        return a->type < b->type;
    }
    return KelDataBufferLess(&a->data, &b->data);
}
