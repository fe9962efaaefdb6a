// The answer of TW_REQUEST_TYPE_VISIBLE_STREAMS: how many participants the
// call's video shows.
#ifndef SOURCE_TWREQUESTRESPONSEVISIBLESTREAMS_H
#define SOURCE_TWREQUESTRESPONSEVISIBLESTREAMS_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseVisibleStreams : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseVisibleStreams();
    explicit TWRequestResponseVisibleStreams(int visibleCount);
    ~TWRequestResponseVisibleStreams() override;

    int32_t visibleCount = 0;
};

#endif
