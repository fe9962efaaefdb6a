/*
 * Runs the queue of configuration requests on a worker thread. HandleGetSetRequest adds to the
 * queue, MessageHandler takes one request at a time while the gate is open and emits it, and
 * HandleGetSetResponse merges the answer and opens the gate for the next. The queue, the gate and
 * the stopping flag are shared under queueMutex.
 */
#include "source/Controller/TWControllerSettings.h"

#include <QThread>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWControllerSettingsPrivate.h"
#include "source/Application/TWThreadHandoff.h"

TWControllerSettings::TWControllerSettings(TWController *, QObject *parent)
    : QObject(parent), d_(QSharedPointer<TWControllerSettingsPrivate>::create()) {
    // d_ is created in the initialiser list, so it exists before the worker first reads it.
    thread_ = QThread::create([this] { Start(); });
    thread_->setObjectName("TWControllerSettings");
    thread_->start(QThread::InheritPriority);
}

TWControllerSettings::~TWControllerSettings() {
    {
        std::lock_guard<std::mutex> lock(d_->queueMutex);
        // Set under the mutex so that the worker can't miss the wake-up between testing its
        // condition and going to sleep.
        d_->stopping = true;
    }
    d_->queueChanged.notify_all();
    thread_->wait();
    delete thread_;
    // The worker has ended by now, so the queue is touched without the lock.
    qDeleteAll(d_->queue);
    d_->queue.clear();
}

void TWControllerSettings::HandleGetSetRequest(TWRequestResponseGetOrUpdateConfiguration *request) {
    d_->AddQueue(request);
}

void TWControllerSettings::HandleGetSetResponse(TWRequestResponseGetOrUpdateConfiguration *response) {
    TW_LOG_USER(TW_LOG_DEBUG, QString("-----Response received for------ ID=(%1) (Type=(%2)")
                                  .arg(response->GetRequestID())
                                  .arg(int(response->GetRequestType())));
    // Merged before the gate opens, so the next set request is compared with an up-to-date record.
    d_->UpdateResponse(response);
    if (response->SettingsStoreDispatched) {
        d_->FreeGate();
    } else {
        TW_LOG(TW_LOG_INFO, QString("-----Response received which does not belong here------ ID=(%1) (Type=(%2)")
                                .arg(response->GetRequestID())
                                .arg(int(response->GetRequestType())));
    }
}

void TWControllerSettings::Start() {
    while (MessageHandler()) {
    }
}

bool TWControllerSettings::MessageHandler() {
    PtrRequestResponseGetOrUpdateConfiguration request = nullptr;
    {
        // Waits on the state itself: a request queued at any moment is seen.
        std::unique_lock<std::mutex> lock(d_->queueMutex);
        d_->queueChanged.wait(lock, [this] { return d_->stopping || (!d_->queue.isEmpty() && d_->gateFree); });
        if (d_->stopping) {
            return false;
        }
        request = d_->queue.takeFirst();
        request->SettingsStoreDispatched = true;
        // The bridge answers a one-field write with nothing: it does not hold the gate.
        d_->gateFree = request->ConfigurationType == TW_CONFIGURATION_TYPE_FIELD_GET_AND_SET;
    }
    TW_LOG_USER(TW_LOG_DEBUG, QString("-----Getting processed------ ID=(%1) (Type=(%2)")
                                  .arg(request->GetRequestID())
                                  .arg(int(request->GetRequestType())));
    if (request->ConfigurationType == TW_CONFIGURATION_TYPE_SET) {
        d_->LogPossibleChanges(request);
    }
    TWHandoffRelease();
    // Emitted with the lock released, since a slot run directly may queue another request and
    // queueMutex isn't recursive. The request isn't touched afterwards, as its receiver may
    // already be done with it.
    emit SendRequest(request);
    return true;
}
