// The request object of TW_REQUEST_TYPE_PLUGIN_MESSAGE: a notice from the
// controller to the bridge.
#ifndef SOURCE_TWREQUESTRESPONSEPLUGINMESSAGE_H
#define SOURCE_TWREQUESTRESPONSEPLUGINMESSAGE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

namespace TWPluginMessageDefs {
// 0: the controller started still signed out (an automatic sign-in may have
// happened before it was ready); 1, the default, is no notice the bridge
// knows.
enum PluginMessageType_ : int32_t { StartedSignedOut = 0, Unspecified = 1 };
}  // namespace TWPluginMessageDefs

class TWRequestResponsePluginMessage : public TWRequestResponse {
    Q_OBJECT

  public:
    // The parent is not taken: whoever consumes the message last deletes it.
    explicit TWRequestResponsePluginMessage(QObject *parent = nullptr);
    explicit TWRequestResponsePluginMessage(TWPluginMessageDefs::PluginMessageType_ kind, QObject *parent = nullptr);
    ~TWRequestResponsePluginMessage() override;

    TWPluginMessageDefs::PluginMessageType_ kind;
};

#endif
