// The library's services above the logic told of a conference's local
// participant: when a join begins (on the join thread, before anything is
// built), once the join has built it (on the join thread, before the join
// is sent), once the conference is joined (on the event thread) and just
// before it is destroyed (on the thread destroying the participant); and
// once a room system's framework block is built (on the thread building it,
// which holds the block until it returns); and on the renderer's thread
// whenever the call's members change and whenever a member's video source
// comes or goes (with that member's URI as text).
// Without hooks set nothing is told.
//
// Threads: set before the logic starts, cleared after it stopped.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCONFERENCEHOOKS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCONFERENCEHOOKS_H

#include "Kel/Client/KelLocalParticipant.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

struct AppLogicConferenceHooks_ {
    // localUri: the participant's own URI as text.
    void (*participantBuilt)(AppLogic_ *logic, KelLocalParticipant *participant, const char *localUri, void *data);
    void (*participantEnding)(AppLogic_ *logic, void *data);
    void *data;
    void (*conferenceJoined)(AppLogic_ *logic, void *data);
    void (*joinStarting)(AppLogic_ *logic, void *data);
    void (*roomFrameworkBuilt)(AppLogic_ *logic, void *data);
    void (*participantsChanged)(AppLogic_ *logic, void *data);
    void (*videoSourceChanged)(AppLogic_ *logic, const char *uri, bool added, void *data);
};

// Null clears them.
void AppLogicSetConferenceHooks(const AppLogicConferenceHooks_ *hooks);
// The hooks set now (all null: none), so that a second listener can pass
// the calls on to the first.
AppLogicConferenceHooks_ AppLogicGetConferenceHooks(void);
void AppLogicConferenceParticipantBuilt(AppLogic_ *logic, KelLocalParticipant *participant, const char *localUri);
void AppLogicConferenceParticipantEnding(AppLogic_ *logic);
void AppLogicConferenceJoined(AppLogic_ *logic);
void AppLogicConferenceJoinStarting(AppLogic_ *logic);
void AppLogicConferenceRoomFrameworkBuilt(AppLogic_ *logic);
void AppLogicConferenceParticipantsChanged(AppLogic_ *logic);
void AppLogicConferenceVideoSourceChanged(AppLogic_ *logic, const char *uri, bool added);

#endif
