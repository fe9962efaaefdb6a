// The request object of TW_REQUEST_TYPE_VISIBLE_STREAMS: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEVISIBLESTREAMS_H
#define SOURCE_TWREQUESTRESPONSEVISIBLESTREAMS_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseVisibleStreams : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseVisibleStreams();
    ~TWRequestResponseVisibleStreams() override;
};

#endif
