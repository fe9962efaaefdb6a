/*
 * Holds one handler and its data pointer for the whole process and passes each media command to
 * it. The pair is copied under the mutex and called after unlocking, so a handler can call the
 * setter without deadlock.
 */
#include "Products/Client/ClientLib/Logic/AppLogicMediaCommand.h"

#include <mutex>

namespace {

std::mutex mediaCommandMutex;
AppLogicMediaCommandHandler mediaCommandHandler = nullptr;
void *mediaCommandData = nullptr;

}  // namespace

void AppLogicSetMediaCommandHandler(AppLogicMediaCommandHandler handler, void *data) {
    std::lock_guard<std::mutex> lock(mediaCommandMutex);
    mediaCommandHandler = handler;
    mediaCommandData = handler != nullptr ? data : nullptr;
}

void ProcessMediaCommand(AppLogic_ *logic, const TalvoClientOutEventMediaControl_ *command) {
    AppLogicMediaCommandHandler handler;
    void *data;
    {
        std::lock_guard<std::mutex> lock(mediaCommandMutex);
        handler = mediaCommandHandler;
        data = mediaCommandData;
    }
    if (handler != nullptr && command != nullptr) {
        handler(logic, command, data);
    }
}
