// The client library's entry points. The user interface brings the library
// up and down (TalvoClientInitialize, TalvoClientStart, TalvoClientStop,
// TalvoClientUninitialize), queues in-events (TalvoClientSendEvent), runs
// synchronous requests (TalvoClientSendRequest) and receives out-events
// through one callback.
//
// Run states: 0 uninitialised, 1 initialised, 2 starting, 3 started,
// 4 stopping. Events and requests act only in state 3: before that
// TalvoClientSendEvent answers false and TalvoClientSendRequest 1, leaving the
// record untouched.
//
// Threads: every function may be called from any thread. Start and stop are
// serialised by the library's control mutex; TalvoClientSynchronizeStart and
// TalvoClientSynchronizeEnd bracket the caller's own sequences with a second,
// recursive mutex that the library never takes. Out-events arrive on library
// threads (and on the caller's thread during TalvoClientStart); their data is
// valid only while the callback runs.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENT_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENT_H

#include <stdint.h>

#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"

// (out-event code, data or null when length is 0, length, user data).
typedef void (*TalvoClientOutEventCallback)(uint32_t event, const void *data, uint32_t length, void *userData);

extern "C" {

// State 0 to 1. False at once when the state is not 0. A null callback is
// replaced by one that does nothing; a null record takes every default.
bool TalvoClientInitialize(TalvoClientOutEventCallback callback, void *userData,
                           const TalvoClientLogParameters *logParameters);

// Builds and starts the library (state 0 or 1 to 3); initialises first when
// the state is 0, with these log parameters. The callback is required. True
// when started (or already running); on failure raises out-event 100, unwinds
// and leaves state 0.
bool TalvoClientStart(TalvoClientOutEventCallback callback, void *userData,
                      const TalvoClientLogParameters *logParameters, void *parentWindow,
                      const TalvoClientVideoRectangle *videoRect, TalvoClientAppStringsInfo_ *stringsInfo,
                      const TalvoClientAppParameters *appParameters, bool roomSystem);

// State 3 to 1; true (also when not started, doing nothing).
bool TalvoClientStop(void);

// Back to state 0 from any state; undoes the initialisation from state 1.
void TalvoClientUninitialize(void);

// Queues an in-event or private in-event with a copy of its data.
bool TalvoClientSendEvent(uint32_t event, const void *data, uint32_t length);

// Runs a request on the calling thread; a TalvoClientRequestResult_ value.
uint32_t TalvoClientSendRequest(uint32_t request, void *data, uint32_t length);

bool TalvoClientIsStarted(void);
// The same test made under the control mutex: waits for a start or stop.
bool TalvoClientIsCurrentlyRunning(void);

// False in state 0; otherwise lock or unlock the application mutex.
bool TalvoClientSynchronizeStart(void);
bool TalvoClientSynchronizeEnd(void);

// One log record under "AppGui" (TalvoClientLogUser: "AppGuiUser"); levels
// are TalvoClientLogLevel_ values.
void TalvoClientLog(int32_t level, const char *file, int32_t line, const char *function, const char *text);
void TalvoClientLogUser(int32_t level, const char *file, int32_t line, const char *function, const char *text);
void TalvoClientLogFormatted(int32_t level, const char *file, int32_t line, const char *function,
                             const char *format, ...) __attribute__((format(printf, 5, 6)));
void TalvoClientNoLog(int32_t level, const char *file, int32_t line, const char *function, const char *text);
void TalvoClientNoLogFormatted(int32_t level, const char *file, int32_t line, const char *function,
                               const char *format, ...) __attribute__((format(printf, 5, 6)));

void TalvoClientConsoleLog(const char *text);
void TalvoClientConsoleLogFormatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Modes 0, 1, 2 and 100 (TalvoClientConsoleMode_); others change nothing.
void TalvoClientConsoleLogConfigure(int32_t mode);

TalvoClientFeatureControl_ *TalvoClientFeatureControlConstructDefault(TalvoClientFeatureControl_ *features);
bool TalvoClientSetOptionalFeatures(const TalvoClientFeatureControl_ *features);

// At most 12 characters; takes effect at the next start.
bool TalvoClientSetEndpointInstanceId(const char *instanceId);

void TalvoClientPrivateSetMaxLogFiles(uint32_t count);
void TalvoClientPrivateSetDeviceSelectionPreference(const TalvoClientPrivateDeviceSelectionPreference_ *preference);

// buffer: at least 24 bytes; returns the product name's length.
uint32_t TalvoClientGetProductName(char *buffer);
// buffer: at least 32 bytes; returns the source text's length.
uint32_t TalvoClientGetProductTag(char *buffer);
// Copies nothing when the text is longer than size; returns its length.
uint32_t TalvoClientGetVersion(char *buffer, uint32_t size);

}  // extern "C"

#endif
