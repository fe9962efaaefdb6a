// The request object of TW_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEQUERYMICVOLUMEGAIN_H
#define SOURCE_TWREQUESTRESPONSEQUERYMICVOLUMEGAIN_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseQueryMicVolumeGain : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseQueryMicVolumeGain();
    ~TWRequestResponseQueryMicVolumeGain() override;
};

#endif
