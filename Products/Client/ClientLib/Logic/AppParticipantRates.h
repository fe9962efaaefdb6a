// The received bit rates of a call's remote participants, kept by address:
// the statistics thread gives each participant's received video and audio
// byte counts once a second, the rates are the growth since the last count
// in kbit/s (0 the first time a participant is seen), and the participant
// queries read them back.
//
// Threads: one writer (the statistics thread) and any reader; every
// operation holds the record's lock.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPARTICIPANTRATES_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPARTICIPANTRATES_H

#include <mutex>
#include <string>
#include <unordered_map>

#include "Kel/Utils/KelTypes.h"

// The longest address kept (longer ones are cut).
inline constexpr KelSizeT kAppParticipantRateUriSize = 80;

struct AppParticipantRate_ {
    KelUint32 videoBytes = 0;
    KelUint32 audioBytes = 0;
    KelUint32 videoKbps = 0;
    KelUint32 audioKbps = 0;
};

struct AppParticipantRates_ {
    std::mutex mutex;
    std::unordered_map<std::string, AppParticipantRate_> byUri;
};

// One second's counts of the participant at uri; false when a new entry
// could not be stored.
KelBool AppParticipantRatesTake(AppParticipantRates_ *rates, const char *uri, KelUint32 videoBytes,
                                KelUint32 audioBytes);
// The participant's entry; false, out untouched, when there is none.
KelBool AppParticipantRatesFind(AppParticipantRates_ *rates, const char *uri, AppParticipantRate_ *out);
void AppParticipantRatesClear(AppParticipantRates_ *rates);
// The rate of a counter that grew from before to now in one second (a
// counter that wrapped grows through zero).
KelUint32 AppParticipantRateKbps(KelUint32 before, KelUint32 now);

#endif
