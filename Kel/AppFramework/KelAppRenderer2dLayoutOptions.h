// The renderer's layout options: the tiles' aspect ratio, how much a tile
// may be cropped horizontally and vertically (per cent), and three modes:
// equal-size tiles, strict arrangements, and snapping the window's size to
// the layout. The renderer builds its layout maker from them.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERER2DLAYOUTOPTIONS_H
#define KEL_APPFRAMEWORK_KELAPPRENDERER2DLAYOUTOPTIONS_H

#include "Kel/Utils/KelTypes.h"

// Holds plain values and no pointers, so a struct assignment is a complete, independent copy. The
// constructor fills the fields by position: swapping two of the same type here would swap their
// values without any compile error.
struct KelAppRenderer2dLayoutOptions {
    // Has a meaning only together with aspectHeight, so the one setter for the ratio writes both.
    KelUint32 aspectWidth;
    KelUint32 aspectHeight;
    // Whole per cent. Neither the constructor nor the setter limits either crop value, so 150
    // would be kept and handed out as 150.
    KelUint32 maxHorizontalCropPercentage;
    KelUint32 maxVerticalCropPercentage;
    KelBool equalSizeMode;
    KelBool strictMode;
    KelBool sizeSnappingMode;
};

// The caller must supply the storage, whose former content is overwritten without being read.
KelAppRenderer2dLayoutOptions *KelAppRenderer2dLayoutOptionsConstruct(
    KelAppRenderer2dLayoutOptions *options, KelUint32 aspectWidth, KelUint32 aspectHeight,
    KelUint32 maxHorizontalCropPercentage, KelUint32 maxVerticalCropPercentage, KelBool equalSizeMode,
    KelBool strictMode, KelBool sizeSnappingMode);
KelAppRenderer2dLayoutOptions *KelAppRenderer2dLayoutOptionsConstructCopy(KelAppRenderer2dLayoutOptions *options,
                                                                          const KelAppRenderer2dLayoutOptions *other);
// Does the same work as the copy constructor, since there is nothing in the old value to release;
// assigning a record to itself leaves it as it was.
KelAppRenderer2dLayoutOptions *KelAppRenderer2dLayoutOptionsAssign(KelAppRenderer2dLayoutOptions *options,
                                                                   const KelAppRenderer2dLayoutOptions *other);
// Frees nothing.
inline void KelAppRenderer2dLayoutOptionsDestruct(KelAppRenderer2dLayoutOptions *) {}

// Takes no lock, as with the other setters here, so a record shared between threads needs guarding
// by its users.
void KelAppRenderer2dLayoutOptionsSetAspectRatio(KelAppRenderer2dLayoutOptions *options, KelUint32 width,
                                                 KelUint32 height);
inline KelUint32 KelAppRenderer2dLayoutOptionsGetAspectWidth(const KelAppRenderer2dLayoutOptions *o) {
    return o->aspectWidth;
}
inline KelUint32 KelAppRenderer2dLayoutOptionsGetAspectHeight(const KelAppRenderer2dLayoutOptions *o) {
    return o->aspectHeight;
}
// Changes this record only. Copies made earlier keep their old percentage, which holds for the
// other setters too.
inline void KelAppRenderer2dLayoutOptionsSetMaxHorizontalCropPercentage(KelAppRenderer2dLayoutOptions *o, KelUint32 v) {
    o->maxHorizontalCropPercentage = v;
}
inline KelUint32 KelAppRenderer2dLayoutOptionsGetMaxHorizontalCropPercentage(const KelAppRenderer2dLayoutOptions *o) {
    return o->maxHorizontalCropPercentage;
}
inline void KelAppRenderer2dLayoutOptionsSetMaxVerticalCropPercentage(KelAppRenderer2dLayoutOptions *o, KelUint32 v) {
    o->maxVerticalCropPercentage = v;
}
inline KelUint32 KelAppRenderer2dLayoutOptionsGetMaxVerticalCropPercentage(const KelAppRenderer2dLayoutOptions *o) {
    return o->maxVerticalCropPercentage;
}
inline void KelAppRenderer2dLayoutOptionsSetEqualSizeMode(KelAppRenderer2dLayoutOptions *o, KelBool v) {
    o->equalSizeMode = v;
}
inline KelBool KelAppRenderer2dLayoutOptionsGetEqualSizeMode(const KelAppRenderer2dLayoutOptions *o) {
    return o->equalSizeMode;
}
inline void KelAppRenderer2dLayoutOptionsSetStrictMode(KelAppRenderer2dLayoutOptions *o, KelBool v) {
    o->strictMode = v;
}
inline KelBool KelAppRenderer2dLayoutOptionsGetStrictMode(const KelAppRenderer2dLayoutOptions *o) {
    return o->strictMode;
}
inline void KelAppRenderer2dLayoutOptionsSetSizeSnappingMode(KelAppRenderer2dLayoutOptions *o, KelBool v) {
    o->sizeSnappingMode = v;
}
inline KelBool KelAppRenderer2dLayoutOptionsGetSizeSnappingMode(const KelAppRenderer2dLayoutOptions *o) {
    return o->sizeSnappingMode;
}

#endif
