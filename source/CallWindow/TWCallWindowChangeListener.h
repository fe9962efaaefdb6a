// The call window's ear on the front-window monitor: each report goes to
// the call window's OnWindowChanged.
#ifndef SOURCE_TWCALLWINDOWCHANGELISTENER_H
#define SOURCE_TWCALLWINDOWCHANGELISTENER_H

#include <functional>
#include <utility>

#include "source/Sharing/TWWindowChangeListener.h"

class TWCallWindowChangeListener : public TWWindowChangeListener {
  public:
    explicit TWCallWindowChangeListener(std::function<void(QSharedPointer<TWTopScreenWindow> &)> forward)
        : forward_(std::move(forward)) {}
    void OnWindowChanged(QSharedPointer<TWTopScreenWindow> &window) override { forward_(window); }

  private:
    std::function<void(QSharedPointer<TWTopScreenWindow> &)> forward_;
};

#endif
