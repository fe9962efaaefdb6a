// The request object of TW_REQUEST_TYPE_DTMF: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEDTMF_H
#define SOURCE_TWREQUESTRESPONSEDTMF_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseDtmf : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseDtmf();
    ~TWRequestResponseDtmf() override;
};

#endif
