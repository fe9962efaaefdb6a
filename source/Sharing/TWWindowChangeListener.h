// Where the front-window monitor reports: one call per detection, with the
// front application and its window (0 when it has none that may be shared).
// Called on the monitor's thread (the UI thread) while the monitor holds its
// detection lock: a listener must not start a detection from it.
#ifndef SOURCE_TWWINDOWCHANGELISTENER_H
#define SOURCE_TWWINDOWCHANGELISTENER_H

#include <QObject>
#include <QSharedPointer>

#include "source/Sharing/TWTopScreenWindow.h"

class TWWindowChangeListener : public QObject {
    Q_OBJECT

  public:
    explicit TWWindowChangeListener(QObject *parent = nullptr) : QObject(parent) {}
    ~TWWindowChangeListener() override = default;

    virtual void OnWindowChanged(QSharedPointer<TWTopScreenWindow> &window) = 0;
};

#endif
