// The request object of TW_REQUEST_TYPE_QUIT: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEQUIT_H
#define SOURCE_TWREQUESTRESPONSEQUIT_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

namespace TWRequestResponseQuitDefs {
// 0: the user quits (the library ends its work first); 1: only stop the
// events (the bridge is going); 2: the answer that lets the quit go on.
enum QuitKind_ : int32_t { Orderly = 0, IDontWantAnyEvents = 1, ProceedWithShutdown = 2 };
}

class TWRequestResponseQuit : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseQuit(int32_t quitKind = TWRequestResponseQuitDefs::Orderly);
    ~TWRequestResponseQuit() override;

    int32_t quitKind;
    bool inCall = false;
};

#endif
