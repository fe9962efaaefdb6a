/*
 * Keeps one process-wide set of callbacks behind a mutex and passes each conference event on to
 * the matching one. Each forwarding function copies the whole set under the lock and calls out
 * only after the lock is released, so a callback can read or replace the hooks without
 * deadlocking. An event whose callback is null is dropped without a trace.
 */
#include "Products/Client/ClientLib/Logic/AppLogicConferenceHooks.h"

#include <mutex>

namespace {

std::mutex conferenceHooksMutex;
AppLogicConferenceHooks_ conferenceHooks{};

AppLogicConferenceHooks_ CurrentConferenceHooks() {
    std::lock_guard<std::mutex> lock(conferenceHooksMutex);
    return conferenceHooks;
}

}  // namespace

// The struct is copied, so the caller's object may go away after the call, while whatever its data
// pointer refers to must stay valid as long as callbacks can run.
void AppLogicSetConferenceHooks(const AppLogicConferenceHooks_ *hooks) {
    std::lock_guard<std::mutex> lock(conferenceHooksMutex);
    conferenceHooks = hooks != nullptr ? *hooks : AppLogicConferenceHooks_{};
}

AppLogicConferenceHooks_ AppLogicGetConferenceHooks(void) { return CurrentConferenceHooks(); }

void AppLogicConferenceParticipantBuilt(AppLogic_ *logic, KelLocalParticipant *participant, const char *localUri) {
    // The callback and its data come from the same copy, so a concurrent replacement never pairs
    // an old callback with new data.
    const AppLogicConferenceHooks_ hooks = CurrentConferenceHooks();
    if (hooks.participantBuilt != nullptr && participant != nullptr) {
        hooks.participantBuilt(logic, participant, localUri, hooks.data);
    }
}

void AppLogicConferenceParticipantEnding(AppLogic_ *logic) {
    const AppLogicConferenceHooks_ hooks = CurrentConferenceHooks();
    if (hooks.participantEnding != nullptr) {
        hooks.participantEnding(logic, hooks.data);
    }
}

void AppLogicConferenceJoined(AppLogic_ *logic) {
    const AppLogicConferenceHooks_ hooks = CurrentConferenceHooks();
    if (hooks.conferenceJoined != nullptr) {
        hooks.conferenceJoined(logic, hooks.data);
    }
}

void AppLogicConferenceJoinStarting(AppLogic_ *logic) {
    const AppLogicConferenceHooks_ hooks = CurrentConferenceHooks();
    if (hooks.joinStarting != nullptr) {
        hooks.joinStarting(logic, hooks.data);
    }
}

void AppLogicConferenceRoomFrameworkBuilt(AppLogic_ *logic) {
    const AppLogicConferenceHooks_ hooks = CurrentConferenceHooks();
    if (hooks.roomFrameworkBuilt != nullptr) {
        hooks.roomFrameworkBuilt(logic, hooks.data);
    }
}

void AppLogicConferenceParticipantsChanged(AppLogic_ *logic) {
    const AppLogicConferenceHooks_ hooks = CurrentConferenceHooks();
    if (hooks.participantsChanged != nullptr) {
        hooks.participantsChanged(logic, hooks.data);
    }
}

void AppLogicConferenceVideoSourceChanged(AppLogic_ *logic, const char *uri, bool added) {
    const AppLogicConferenceHooks_ hooks = CurrentConferenceHooks();
    // A null URI is dropped here, so the callback can read the text without checking it.
    if (hooks.videoSourceChanged != nullptr && uri != nullptr) {
        hooks.videoSourceChanged(logic, uri, added, hooks.data);
    }
}
