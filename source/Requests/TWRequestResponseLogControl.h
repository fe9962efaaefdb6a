// The request object of TW_REQUEST_TYPE_LOG_CONTROL: sets the log filter or
// opens the log settings.
#ifndef SOURCE_TWREQUESTRESPONSELOGCONTROL_H
#define SOURCE_TWREQUESTRESPONSELOGCONTROL_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

namespace TWLogControl {
enum RequestType_ : int32_t {
    SetLogFilter = 0,
    ShowLogSettings = 1,
    // Does nothing.
    NoOperation = 2,
};
}  // namespace TWLogControl

class TWRequestResponseLogControl : public TWRequestResponse {
    Q_OBJECT

  public:
    // The parent is not taken: whoever consumes the request last deletes it.
    TWRequestResponseLogControl(TWLogControl::RequestType_ operation, QObject *parent);
    // Operation 2, which does nothing.
    explicit TWRequestResponseLogControl(QObject *parent = nullptr);
    ~TWRequestResponseLogControl() override;

    // A TWLogControl::RequestType_.
    int32_t operation;
    QString filter;
};

#endif
