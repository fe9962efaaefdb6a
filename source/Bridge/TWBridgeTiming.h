// The bridge's waits in one place: how long shutdown may take, the delays of
// the deferred UI actions and how old a pending request may grow. Tests
// shorten them; the age clock can be replaced so that ages are exact.
#ifndef SOURCE_TWBRIDGETIMING_H
#define SOURCE_TWBRIDGETIMING_H

#include <stdint.h>

#include <functional>

struct TWBridgeTiming {
    int shutdownMs = 5000;            // quit handshake before the shutdown proceeds
    int fileDownloadWatchMs = 5000;   // download watchdog period
    int callAttemptMs = 10000;        // call-attempt timer period
    int addShareDelayMs = 3000;       // a new share is reported after this delay
    int conferenceIdDelayMs = 2000;   // conference identifier fetched after this delay
    int retryPortalFeaturesMs = 5000; // portal features asked again after a busy portal
    int portalFeaturesAnswerMs = 5000; // a sign-in waits this long for the portal's features
    int joinAsUserMs = 1000;          // a room link's join as user, after its room was looked up
    int joinAsUserSamlMs = 1500;      // the same after a single sign-on
    int minimumActionDelayMs = 100;   // the shortest delay of a deferred action
    int layoutLaterMs = 1000;         // the layout read again after the windows asked for it
    int visibleAttendeesMs = 1000;    // the participants shown, told after an attendee list
    int64_t pendingMaxAgeMs = 500000; // pending requests older than this are dropped

    // Milliseconds on a clock that only grows; the steady clock unless replaced.
    std::function<int64_t()> clock;
    int64_t NowMs() const;
};

// The process's table (read on the bridge thread; set by tests before the bridge starts).
TWBridgeTiming &TWBridgeTimingGet();
// Back to the defaults and the steady clock.
void TWBridgeTimingReset();

#endif
