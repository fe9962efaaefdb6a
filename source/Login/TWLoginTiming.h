// The login side's waits in one place, with their defaults; tests shorten
// them before they build what uses them.
#ifndef SOURCE_TWLOGINTIMING_H
#define SOURCE_TWLOGINTIMING_H

struct TWLoginTiming {
    int loginWindowMs = 90000;        // start-up: the login window unless signed in by then
    int signedOutLoginWindowMs = 7000;  // after going offline from a signed-in state
    int entityRetryMs = 200;          // a new entity identifier asks for the first contacts after this
    int contactsRetryMs = 1000;       // a failed first contact list is asked for again after this
    int loginTimeoutMs = 60000;       // the login window gives up on an unanswered sign-in
    int portalQuietMs = 2000;         // the typed portal is asked about after this much quiet
    int capsLockMs = 50;              // the Caps Lock indicator is read this often
    int placeholderTipMs = 1500;      // an empty focused field shows its floating placeholder after this
    int placeholderTipHideMs = 100;   // a field that lost the focus hides its placeholder again after this
};

// The process's table (UI thread).
TWLoginTiming &TWLoginTimingGet();
void TWLoginTimingReset();

#endif
