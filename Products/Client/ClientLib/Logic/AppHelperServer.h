// The local helper server: programs on this machine reach the running
// client without its user interface. It listens on 127.0.0.1 and ::1 at one
// port, with a UDP and a TCP socket on each, on the core's registered "UDP"
// and "TCP" transports. UDP carries "ping" and "kel://" URIs (a "quit" item
// ends the client); TCP carries a browser's GET requests (sign-in, room link,
// status values, AppHelperRequest.h), collected up to the end of their
// header block, at most kAppHelperMaxRequest bytes, and answered once per
// connection. What the server learns goes to its callback as a helper event.
//
// Any local process and any page the user opens reach the TCP port, so a
// connection costs the client little and not for long: each answer is
// followed by the server's close (the peer's own close, or the logic's
// helperRequestWait after the answer, frees it); a request not complete
// within helperRequestWait of its connection is closed unanswered; at most
// kAppHelperMaxConnections are held at once (fewer under a low descriptor
// limit, so that calls and media keep their sockets), at most
// kAppHelperMaxConnectionsPerSource from one address. A connection over a
// bound makes room by closing the oldest of its own address once that one
// has waited a quarter of helperRequestWait, or the oldest of the address
// that holds the most when its own holds fewer; otherwise it is refused at
// once (closed unread).
//
// After an accepted quit every input is ignored, and the quit thread
// ("AppHelperServerQuitThread") ends the process with status 3 if it still
// runs after the logic's helperQuitWait.
//
// Threads: the socket callbacks run on the transports' socket engines and
// call the event callback there (it must only queue). Construct, start,
// stop and destruct run on the thread that starts and stops the library.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPHELPERSERVER_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPHELPERSERVER_H

#include <atomic>
#include <mutex>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppHelperRequest.h"

struct AppLogic_;
struct AppConfiguration_;

using AppHelperServerEventCallback = void (*)(KelUint32 event, const void *data, KelUint32 length, void *userData);

struct AppHelperServerParameters_ {
    char endpointId[87];
    KelUint16 port;  // host order; 0 means no server
    // Where the status values come from: the configuration (null: appConfig)
    // and the logic (null: inactive manager, idle, client links off).
    AppConfiguration_ *configuration;
    AppLogic_ *logic;
    char buildTag[64];
    // Runs the time-outs of the TCP connections (null: only a new
    // connection closes the connections past their time).
    KelTimerManager *timers;
};

inline constexpr KelUint32 kAppHelperMaxConnections = 128;
inline constexpr KelUint32 kAppHelperMaxConnectionsPerSource = 64;

enum AppHelperServerStartError_ : KelUint32 {
    APP_HELPER_SERVER_STARTED = 0,
    APP_HELPER_SERVER_FAILED = 1,
    APP_HELPER_SERVER_NO_TCP = 2,
};

// Socket order: UDP IPv4, UDP IPv6, TCP IPv4, TCP IPv6.
inline constexpr int kAppHelperSocketCount = 4;

struct AppHelperServer_;
struct AppHelperConnection_;

struct AppHelperReceiver_ {
    KelTransportReceiver base;  // first
    AppHelperServer_ *server;
    int index;
};

struct AppHelperServer_ {
    KelAllocator *allocator;
    void *userData;
    AppHelperServerEventCallback callback;
    KelTransport *transports[kAppHelperSocketCount];
    KelTransportSocket *sockets[kAppHelperSocketCount];
    AppHelperReceiver_ receivers[kAppHelperSocketCount];
    KelUint8 bound[kAppHelperSocketCount];
    AppHelperServerParameters_ parameters;
    // Open TCP connections, so that a stop closes them all.
    std::mutex *connectionsMutex;
    AppHelperConnection_ *connections;
    // Socket-thread callbacks working on a connection taken from the list
    // (under connectionsMutex): a stop waits for them, since the transport
    // may still be delivering one when its socket is stopped.
    KelUint32 connectionsBusy;
    // Under connectionsMutex: the connections held, the ceiling set at the
    // start, the acceptance count (the age order), the sweep's next time
    // (0: not armed).
    KelUint32 connectionCount;
    KelUint32 connectionCeiling;
    KelUint64 acceptedCount;
    KelTime sweepAt;
    KelTimer sweepTimer;
    bool sweepBuilt;
};

// The connections held now (tests and the log).
KelUint32 AppHelperServerGetConnectionCount(AppHelperServer_ *server);

AppHelperServer_ *AppHelperServerConstruct(AppHelperServer_ *server, const AppHelperServerParameters_ *parameters,
                                           AppHelperServerEventCallback callback, void *userData,
                                           KelAllocator *allocator);
// True when at least one TCP socket is bound (result 0); else result 1 or 2.
KelBool AppHelperServerStart(AppHelperServer_ *server, KelUint32 *result);
void AppHelperServerStop(AppHelperServer_ *server);
void AppHelperServerDestruct(AppHelperServer_ *server);

// Whether a quit was accepted (every later input is ignored).
KelBool AppHelperServerWillExit(void);
// Tests: stops a quit thread before it ends the process, and clears the
// quit.
void AppHelperServerCancelQuit_(void);

#endif
