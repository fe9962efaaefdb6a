// The controller's waits in one place, with their defaults: the transitional
// timer when the setting gives none, the wait after a wake-up, the bounded
// wait for the bridge thread at shutdown and the delays of the windows it
// shows later. Tests shorten them before they build a controller.
#ifndef SOURCE_TWCONTROLLERTIMING_H
#define SOURCE_TWCONTROLLERTIMING_H

struct TWControllerTiming {
    int transitionalMs = 60000;        // a join that takes longer is cancelled
    int wakeUpDelayMs = 5000;          // after a wake-up, the old portal state comes back
    int shutdownWaitMs = 10000;        // how long the bridge thread may take to end
    int shutdownPollMs = 20;           // blocking calls of the bridge are served this often meanwhile
    int networkLossWarningMs = 10000;  // the network-loss warning follows a loss after this
    int favoritesAfterLeaveMs = 800;   // the contacts window comes back after leaving a call
    int callEndedMessageMs = 10;       // the call-ended box follows the call window's message
    int kioskWarningMs = 6000;         // the lost kiosk device's warning follows the loss after this
};

// The process's table (UI thread; set by tests before a controller is built).
TWControllerTiming &TWControllerTimingGet();
void TWControllerTimingReset();

#endif
