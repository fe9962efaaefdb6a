// Conversions between the client library's numberings and the UI's.
#ifndef SOURCE_TWENUMCONVERTOR_H
#define SOURCE_TWENUMCONVERTOR_H

#include <stdint.h>

class TWEnumConvertor {
  public:
    // The UI's portal feature (0 login banner ... 8 scheduled room) to the
    // portal's feature identifier; 16 (no such feature) above 8.
    static uint32_t GetPortalFeatureString(int uiFeature);
    // A library login type to the UI's portal type: 2, 3 and 4 stay, else 1.
    static int GetFePortalType(uint32_t loginType);
};

#endif
