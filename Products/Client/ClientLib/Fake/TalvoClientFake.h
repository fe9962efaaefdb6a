// A stand-in for the client library behind its public header (TalvoClient.h)
// for the desktop UI's tests and for running the UI before the library signs
// in: it keeps the library's run states, records every in-event and request
// it is given (code and bytes), answers them from a script, and raises
// out-events on a thread of its own, as the library does.
//
// The default script: no saved credentials at start (after the ready
// out-event comes the private "no login credential" out-event); a LOGIN
// in-event with a non-empty password signs in (LOGIN out-event, result 0,
// then SIGN_IN, secure unless the address begins "http://", SIGNED_IN and
// the portal communication status "signed in with a token"), one with an
// empty password (or, with TALVO_CLIENT_FAKE_PASSWORD set, any other
// password than that one) gets LOGIN 401; SIGNOFF answers SIGNED_OUT; every portal
// SOAP in-event is answered by a result that reports failure.
// Requests nobody scripted succeed and leave the record as it was. With
// TALVO_CLIENT_FAKE_START_FAILS in the environment the default script's
// TalvoClientStart fails (for runs of the program on the fake).
//
// The functions below belong to the fake only (the real library has none).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_FAKE_TALVOCLIENTFAKE_H
#define PRODUCTS_CLIENT_CLIENTLIB_FAKE_TALVOCLIENTFAKE_H

#include <stdint.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Products/Client/ClientLib/Api/TalvoClient.h"

// One in-event or request the fake was given, as bytes.
struct TalvoClientFakeRecord {
    enum Kind { Event, Request };
    Kind kind;
    uint32_t code;
    std::vector<uint8_t> bytes;  // requests: the record as it came in
};

// One out-event to raise.
struct TalvoClientFakeOutEvent {
    uint32_t code;
    std::vector<uint8_t> bytes;
};

// What the fake answers. Handlers run on the thread that called the fake
// (never on its out-event thread) and hold none of its locks.
struct TalvoClientFakeScript {
    // TalvoClientStart fails (out-event 100 raised, state back to 0).
    bool startFails = false;
    // Raised, in order, once a start succeeded.
    std::vector<TalvoClientFakeOutEvent> onStart;
    // In-event code: the out-events that answer it (from the event's bytes).
    std::map<uint32_t, std::function<std::vector<TalvoClientFakeOutEvent>(const std::vector<uint8_t> &)>> events;
    // Request code: fills the record and returns the request's result.
    std::map<uint32_t, std::function<uint32_t(void *data, uint32_t length)>> requests;
};

// What the library was started with: the calls before TalvoClientStart and
// Start's own arguments (texts copied; null texts empty and marked).
struct TalvoClientFakeLogSettings {
    bool given = false;  // a record, not null
    std::string levelsAndCategories;
    uint32_t fileSizeLimit = 0;
    std::string folder;
    std::string filePrefix;
};

struct TalvoClientFakeStartArguments {
    uint32_t maxLogFiles = 0;
    int32_t deviceSelectionPreference[2] = {-1, -1};
    bool initializeCallbackNull = false;
    bool initializeUserDataNull = false;
    TalvoClientFakeLogSettings initializeLog;
    TalvoClientFakeLogSettings startLog;
    const void *userData = nullptr;  // Start's callback data
    bool parentWindowNull = false;
    TalvoClientVideoRectangle videoRect = {};
    bool stringsNull = false;
    // programFolder, configurationKeyPath, productName, buildTag,
    // documentsFolder, vendorFolder, certificateFolder, installedAppFolder.
    std::vector<std::string> texts;
    std::vector<bool> textsNull;
    int32_t helperPort = 0;
    std::vector<std::string> arguments;
    bool roomSystem = false;
};

// The script described at the top of this file.
TalvoClientFakeScript TalvoClientFakeScriptDefault();
// Replaces the script (at any time; the next event or request uses it).
void TalvoClientFakeSetScript(TalvoClientFakeScript script);
// Stops and uninitialises the fake, forgets the records and the log and
// takes the default script again.
void TalvoClientFakeReset();

// Everything given so far, in order.
std::vector<TalvoClientFakeRecord> TalvoClientFakeRecords();
// The log lines written through TalvoClientLog and its relatives.
std::vector<std::string> TalvoClientFakeLogLines();
// The arguments of the last start (and of the calls before it).
TalvoClientFakeStartArguments TalvoClientFakeStarted();
// The run state (TalvoClientRunState_).
int32_t TalvoClientFakeRunState();

// Queues an out-event for the out-event thread (while started).
bool TalvoClientFakeRaise(uint32_t code, const void *data, uint32_t length);
// Waits until every queued out-event has been delivered; false on time-out.
bool TalvoClientFakeWaitIdle(std::chrono::milliseconds limit = std::chrono::seconds(5));

// The record of an out-event (a plain record copied as bytes).
template <typename Record>
TalvoClientFakeOutEvent TalvoClientFakeOutEventMake(uint32_t code, const Record &record) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    return {code, std::vector<uint8_t>(bytes, bytes + sizeof(Record))};
}

#endif
