/*
 * Maps numbers by table lookup and range check, with fallbacks for unknown input.
 */
#include "source/TWEnumConvertor.h"

uint32_t TWEnumConvertor::GetPortalFeatureString(int uiFeature) {
    static constexpr uint32_t kPortalIds[] = {7, 8, 5, 9, 10, 13, 15, 14, 1};
    // Negative values give 16 too; feature 2 gives 5.
    if (uiFeature < 0 || uiFeature > 8) {
        return 16;
    }
    return kPortalIds[uiFeature];
}

int TWEnumConvertor::GetFePortalType(uint32_t loginType) {
    return loginType >= 2 && loginType <= 4 ? static_cast<int>(loginType) : 1;
}
