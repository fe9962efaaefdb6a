// The parts of a monitor's EDID block a screen's name comes from: the
// manufacturer id, the product code and the display product name
// descriptor (tag 0xFC).
#ifndef KEL_UI_KELEDID_H
#define KEL_UI_KELEDID_H

#include "Kel/Utils/KelTypes.h"

struct KelEdidInfo {
    KelUint16 vendor;   // the packed manufacturer id, as the block stores it
    KelUint16 product;  // the product code
    char vendorText[4];  // three letters
    char name[14];       // the product name, "" without a name descriptor
};

// False unless the block has the EDID header and its 128 base bytes.
KelBool KelEdidParse(const KelUint8 *bytes, KelSizeT length, KelEdidInfo *info);

#endif
