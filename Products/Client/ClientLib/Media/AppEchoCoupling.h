// Watching the echo coupling of the chosen microphone and speaker: while
// echo cancellation is on, the statistics thread reads the echo
// suppressor's coupling estimate once a second (three readings in a row at
// -5 or more mean the pair hears itself); the pair it watches is the one
// chosen when the watch began. A change of microphone or speaker, or of
// echo cancellation, begins the watch again for the new pair (count and
// detection cleared); echo cancellation off ends it.
//
// The watch's flags and count are the statistics record's
// (echoDetectionEnabled, echoDetected, echoSeconds); this record keeps the
// names of the watched pair.
//
// Threads: the event thread and request calls, which the logic serialises;
// the statistics thread only reads the flags and keeps the count.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPECHOCOUPLING_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPECHOCOUPLING_H

#include "Kel/Os/KelAllocator.h"
#include "Products/Client/ClientLib/Media/AppStatistics.h"

struct AppEchoCoupling_ {
    AppStatistics_ *statistics = nullptr;  // null: nothing is watched
    KelAllocator *allocator = nullptr;
    char micName[128] = {};
    char speakerName[128] = {};
};

AppEchoCoupling_ *AppEchoCouplingConstruct(AppEchoCoupling_ *echo, AppStatistics_ *statistics,
                                           KelAllocator *allocator);

// Begins watching the pair chosen now (only with echo cancellation on and
// both names known); count and detection cleared.
void EnableAudioEchoCouplingMonitoring(AppEchoCoupling_ *echo);
// After a device or echo cancellation change: ends the watch (echo
// cancellation off), or begins it again when it was off or the pair is not
// the watched one.
void AudioEchoCouplingDataUpdate(AppEchoCoupling_ *echo);
// The statistics stopped: the watch ends and the names are forgotten.
void AppEchoCouplingClear(AppEchoCoupling_ *echo);
KelBool AppEchoCouplingIsMonitoring(const AppEchoCoupling_ *echo);

#endif
