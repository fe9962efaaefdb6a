// The request object of TW_REQUEST_TYPE_PIN (on TWRequestResponseAttendeeData):
// pins or unpins one participant in the layout; the answer carries the
// resulting action in `value`.
#ifndef SOURCE_TWREQUESTRESPONSEPIN_H
#define SOURCE_TWREQUESTRESPONSEPIN_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseAttendeeData.h"

namespace TWRequestResponsePinDefs {
enum PinAction_ : int32_t {
    Pin = 0,
    UnPin = 1,
};
}  // namespace TWRequestResponsePinDefs

class TWRequestResponsePin : public TWRequestResponseAttendeeData {
    Q_OBJECT

  public:
    TWRequestResponsePin();
    // A new request (its own identifier and time) with the same participant,
    // action and response: the bridge keeps a confirmed pin this way.
    TWRequestResponsePin(const TWRequestResponsePin &other);
    ~TWRequestResponsePin() override;
};

#endif
