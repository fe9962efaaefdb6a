// The settings store's private part: the queue, the in-flight gate and the
// stored record with the merges and change logs that keep it. The queue and
// the gate share one mutex, on which the worker waits for "a request queued
// and the gate free"; the stored record has a guard of its own.
#ifndef SOURCE_TWCONTROLLERSETTINGSPRIVATE_H
#define SOURCE_TWCONTROLLERSETTINGSPRIVATE_H

#include <QString>
#include <QVector>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"

class TWControllerSettingsPrivate {
  public:
    // From this many waiting requests on, every append frees the gate.
    static constexpr int kOverflow = 11;

    // Appends and wakes the worker (under the queue's mutex).
    void AddQueue(PtrRequestResponseGetOrUpdateConfiguration request);
    // Merges an answer into the stored record by its configuration type.
    void UpdateResponse(TWRequestResponseGetOrUpdateConfiguration *response);
    // A set request: logs and stores each of its values that differs.
    void LogPossibleChanges(TWRequestResponseGetOrUpdateConfiguration *request);
    void FreeGate();

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    QVector<PtrRequestResponseGetOrUpdateConfiguration> queue;
    bool gateFree = true;
    bool stopping = false;

    std::mutex recordMutex;
    TWRequestResponseGetOrUpdateConfiguration stored;

  private:
    void UpdateDataForStatus(const TWRequestResponseGetOrUpdateConfiguration &answer);
    void UpdateDataForNetwork(const TWRequestResponseGetOrUpdateConfiguration &answer);
    void UpdateDataForDevices(const TWRequestResponseGetOrUpdateConfiguration &answer);
    void UpdateDataDataForVideo(const TWRequestResponseGetOrUpdateConfiguration &answer);
    void UpdateDataDataForOptions(const TWRequestResponseGetOrUpdateConfiguration &answer);
    void UpdateDeviceList(const char *name, std::vector<TWConfigurationDevice> &storedList, QReadWriteLock &storedLock,
                          const std::vector<TWConfigurationDevice> &answerList, QReadWriteLock &answerLock);
};

#endif
