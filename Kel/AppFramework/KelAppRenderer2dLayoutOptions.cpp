/*
 * Fills, copies and edits a layout options record in storage the caller provides; nothing is
 * allocated, and the constructors and the assignment hand back the pointer they were given.
 */
#include "Kel/AppFramework/KelAppRenderer2dLayoutOptions.h"

// Sets every field in one assignment, so the storage may hold anything beforehand. The initialiser
// goes by position and must follow the order in which the struct declares its fields.
KelAppRenderer2dLayoutOptions *KelAppRenderer2dLayoutOptionsConstruct(
    KelAppRenderer2dLayoutOptions *options, KelUint32 aspectWidth, KelUint32 aspectHeight,
    KelUint32 maxHorizontalCropPercentage, KelUint32 maxVerticalCropPercentage, KelBool equalSizeMode,
    KelBool strictMode, KelBool sizeSnappingMode) {
    *options = KelAppRenderer2dLayoutOptions{aspectWidth,   aspectHeight, maxHorizontalCropPercentage,
                                             maxVerticalCropPercentage, equalSizeMode, strictMode,
                                             sizeSnappingMode};
    return options;
}

KelAppRenderer2dLayoutOptions *KelAppRenderer2dLayoutOptionsConstructCopy(KelAppRenderer2dLayoutOptions *options,
                                                                          const KelAppRenderer2dLayoutOptions *other) {
    *options = *other;
    return options;
}

KelAppRenderer2dLayoutOptions *KelAppRenderer2dLayoutOptionsAssign(KelAppRenderer2dLayoutOptions *options,
                                                                   const KelAppRenderer2dLayoutOptions *other) {
    *options = *other;
    return options;
}

// Stores the pair as given, without reducing it or checking for zero: 1920 by 1080 stays 1920 by
// 1080 and does not become 16 by 9.
void KelAppRenderer2dLayoutOptionsSetAspectRatio(KelAppRenderer2dLayoutOptions *options, KelUint32 width,
                                                 KelUint32 height) {
    options->aspectWidth = width;
    options->aspectHeight = height;
}
