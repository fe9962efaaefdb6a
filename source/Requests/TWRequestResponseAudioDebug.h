// The request object of TW_REQUEST_TYPE_AUDIO_DEBUG: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEAUDIODEBUG_H
#define SOURCE_TWREQUESTRESPONSEAUDIODEBUG_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseAudioDebug : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseAudioDebug();
    ~TWRequestResponseAudioDebug() override;
};

#endif
