/*
 * Checks the fixed header, unpacks the vendor and product codes, then scans the four descriptors
 * for the first name. The length check up front is what lets the descriptor loop index the block
 * directly. info is written only once the header fields have been read.
 */
#include "Kel/Ui/KelEdid.h"

#include <string.h>

#include "Kel/Utils/KelByteReader.h"

namespace {

constexpr KelUint8 kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr KelSizeT kBaseBlock = 128;
constexpr KelSizeT kFirstDescriptor = 54;
constexpr KelSizeT kDescriptorSize = 18;
constexpr KelUint8 kNameTag = 0xFC;

}  // namespace

KelBool KelEdidParse(const KelUint8 *bytes, KelSizeT length, KelEdidInfo *info) {
    if (bytes == nullptr || length < kBaseBlock || memcmp(bytes, kHeader, sizeof kHeader) != 0) {
        return false;
    }
    KelByteReader r = KelByteReaderMake(bytes, kBaseBlock);
    KelUint16 vendor = 0, product = 0;
    if (!KelByteReaderSkip(&r, 8) || !KelByteReaderReadU16(&r, &vendor) || !KelByteReaderReadU16Le(&r, &product)) {
        return false;
    }
    info->vendor = vendor;
    info->product = product;
    for (int i = 0; i < 3; ++i) {
        // Three 5-bit letters, highest first, with 1 as A: 0x0443 gives 1, 2, 3 and so "ABC".
        // Values outside 1 to 26 become '?'.
        const int letter = (vendor >> (10 - 5 * i)) & 0x1F;
        info->vendorText[i] = letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?';
    }
    info->vendorText[3] = '\0';
    info->name[0] = '\0';
    for (KelSizeT d = 0; d < 4; ++d) {
        // The last descriptor starts at 54 + 3 * 18 = 108 and ends at 126, inside the 128 bytes.
        const KelUint8 *p = bytes + kFirstDescriptor + d * kDescriptorSize;
        if (p[0] != 0 || p[1] != 0 || p[3] != kNameTag) {
            continue;
        }
        // Up to 13 characters, ended by a line feed and padded with spaces.
        KelSizeT n = 0;
        while (n < 13 && p[5 + n] != 0x0A && p[5 + n] != 0) {
            const KelUint8 c = p[5 + n];
            info->name[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
            ++n;
        }
        while (n > 0 && info->name[n - 1] == ' ') {
            --n;
        }
        info->name[n] = '\0';
        break;
    }
    return true;
}
