// The request object of TW_REQUEST_TYPE_PLUGIN_MESSAGE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPLUGINMESSAGE_H
#define SOURCE_TWREQUESTRESPONSEPLUGINMESSAGE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponsePluginMessage : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePluginMessage();
    ~TWRequestResponsePluginMessage() override;
};

#endif
