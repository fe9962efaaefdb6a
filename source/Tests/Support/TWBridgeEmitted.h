// What a bridge emits, gathered on its own thread for the bridge's tests:
// the objects it answers or asks with, the deferred UI actions run, the
// delayed actions delivered and the conference signals (as
// "Forming(steps)", "Progressing", "Active(name,control)", "Ended(hungUp)"
// and "ClearFecc"). Held by a shared pointer, since the bridge may still emit
// while a test ends.
#ifndef SOURCE_TESTS_SUPPORT_TWBRIDGEEMITTED_H
#define SOURCE_TESTS_SUPPORT_TWBRIDGEEMITTED_H

#include <QString>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"

struct TWBridgeEmitted {
    std::mutex mutex;
    std::vector<TWRequestResponse *> objects;  // responses and requests, in order
    std::vector<std::pair<uint32_t, unsigned>> delayed;
    std::vector<uint32_t> actions;
    std::vector<QString> conference;
    ~TWBridgeEmitted() { qDeleteAll(objects); }

    std::vector<TWRequestResponse *> Objects() {
        std::lock_guard<std::mutex> lock(mutex);
        return objects;
    }
    // The objects of one request type emitted so far.
    template <typename T>
    std::vector<T *> Gathered(int type) {
        std::vector<T *> found;
        for (TWRequestResponse *object : Objects()) {
            if (object->GetRequestType() == type) {
                found.push_back(static_cast<T *>(object));
            }
        }
        return found;
    }
    std::vector<std::pair<uint32_t, unsigned>> Delayed() {
        std::lock_guard<std::mutex> lock(mutex);
        return delayed;
    }
    std::vector<QString> Conference() {
        std::lock_guard<std::mutex> lock(mutex);
        return conference;
    }
    void Note(const QString &signal) {
        std::lock_guard<std::mutex> lock(mutex);
        conference.push_back(signal);
    }
    size_t Actions(uint32_t kind) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(actions.begin(), actions.end(), kind));
    }
};

// Connects the gathering on the bridge's thread, so that nothing handled
// before the call is counted; false when the bridge did not run it in time.
inline bool TWBridgeEmittedConnect(TWTalvoClientPlugIn *bridge, const std::shared_ptr<TWBridgeEmitted> &emitted,
                                   int waitMs) {
    auto connected = std::make_shared<std::atomic<bool>>(false);
    TWHandoffPost(bridge, [bridge, emitted, connected] {
        auto gather = [emitted](TWRequestResponse *object) {
            std::lock_guard<std::mutex> lock(emitted->mutex);
            emitted->objects.push_back(object);
        };
        QObject::connect(bridge, &TWKCPBase::SendPlugInResponse, bridge, gather, Qt::DirectConnection);
        QObject::connect(bridge, &TWKCPBase::SendPlugInRequest, bridge, gather, Qt::DirectConnection);
        QObject::connect(bridge, &TWTalvoClientPlugIn::DelayedUiActionDone, bridge,
                         [emitted](uint32_t kind, unsigned instances) {
                             std::lock_guard<std::mutex> lock(emitted->mutex);
                             emitted->delayed.emplace_back(kind, instances);
                         }, Qt::DirectConnection);
        QObject::connect(bridge, &TWTalvoClientPlugIn::UiActionDone, bridge,
                         [emitted](uint32_t kind) {
                             std::lock_guard<std::mutex> lock(emitted->mutex);
                             emitted->actions.push_back(kind);
                         }, Qt::DirectConnection);
        QObject::connect(bridge, &TWKCPBase::ConferenceForming, bridge,
                         [emitted](int steps) { emitted->Note(QString("Forming(%1)").arg(steps)); },
                         Qt::DirectConnection);
        QObject::connect(bridge, &TWKCPBase::ConferenceProgressing, bridge, [emitted] { emitted->Note("Progressing"); },
                         Qt::DirectConnection);
        QObject::connect(bridge, &TWKCPBase::ConferenceActive, bridge,
                         [emitted](const QString &name, bool control) {
                             emitted->Note(QString("Active(%1,%2)").arg(name).arg(control));
                         }, Qt::DirectConnection);
        QObject::connect(bridge, &TWKCPBase::ConferenceEnded, bridge,
                         [emitted](bool hungUp) { emitted->Note(QString("Ended(%1)").arg(hungUp)); },
                         Qt::DirectConnection);
        QObject::connect(bridge, &TWTalvoClientPlugIn::FrontendRequestedClearFecc, bridge,
                         [emitted] { emitted->Note("ClearFecc"); }, Qt::DirectConnection);
        *connected = true;
    });
    return QTest::qWaitFor([connected] { return connected->load(); }, waitMs);
}

// Runs f on the bridge's thread (the bridge's state is that thread's) and
// waits for it; false when it had not run within waitMs.
inline bool TWBridgeRunOn(TWTalvoClientPlugIn *bridge, const std::function<void(TWTalvoClientPlugIn *)> &f,
                          int waitMs) {
    std::atomic<bool> done{false};
    TWHandoffPost(bridge, [bridge, &f, &done] {
        f(bridge);
        done = true;
    });
    return QTest::qWaitFor([&done] { return done.load(); }, waitMs);
}

#endif
