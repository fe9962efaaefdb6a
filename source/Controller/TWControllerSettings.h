// The settings store: serialises the configuration requests that go to the
// bridge. Requests queue here and a worker thread of the store's own
// dispatches them one at a time, each after the answer to the one before it
// (or once 11 or more wait); every configuration answer passes through the
// store, which merges it into its stored record and logs each changed field
// (secrets masked). A set request logs what the user is changing just before
// it is dispatched. The worker ends when the store is destroyed.
#ifndef SOURCE_TWCONTROLLERSETTINGS_H
#define SOURCE_TWCONTROLLERSETTINGS_H

#include <QObject>
#include <QSharedPointer>

class QThread;
class TWController;
class TWControllerSettingsPrivate;
class TWRequestResponse;
class TWRequestResponseGetOrUpdateConfiguration;

class TWControllerSettings : public QObject {
    Q_OBJECT

  public:
    TWControllerSettings(TWController *controller, QObject *parent);
    // Stops the worker and waits for it; requests still queued are deleted
    // (nobody else holds them).
    ~TWControllerSettings() override;

    // Queues a request (the controller's thread).
    void HandleGetSetRequest(TWRequestResponseGetOrUpdateConfiguration *request);
    // Takes an answer before the controller routes it (the controller's thread).
    void HandleGetSetResponse(TWRequestResponseGetOrUpdateConfiguration *response);

    // Tests: a copy of the stored record's field, read under its guard.
    QSharedPointer<TWControllerSettingsPrivate> GetPrivate() const { return d_; }

  signals:
    // A dispatched request, emitted on the worker thread.
    void SendRequest(TWRequestResponse *requestResponse);

  private:
    void Start();
    bool MessageHandler();

    QSharedPointer<TWControllerSettingsPrivate> d_;
    QThread *thread_ = nullptr;
};

#endif
