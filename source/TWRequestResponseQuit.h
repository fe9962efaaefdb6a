// The request object of TW_REQUEST_TYPE_QUIT: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEQUIT_H
#define SOURCE_TWREQUESTRESPONSEQUIT_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

namespace TWRequestResponseQuitDefs {
enum QuitKind_ : int32_t { IDontWantAnyEvents = 1, ProceedWithShutdown = 2 };
}

class TWRequestResponseQuit : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseQuit(int32_t quitKind = TWRequestResponseQuitDefs::IDontWantAnyEvents);
    ~TWRequestResponseQuit() override;

    int32_t quitKind;
    bool inCall = false;
};

#endif
