// Quor, the desktop client.
#include <cstdio>
#include <cstdlib>

#include <QMetaObject>
#include <QPointer>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/TWApplication.h"
#include "source/TWRunStateWindow.h"

#ifndef TALVO_CLIENT_NAME
#define TALVO_CLIENT_NAME "real"
#endif

namespace {

// Out-events arrive on library threads: the window hears of them on the main thread.
void OnOutEvent(uint32_t event, const void *, uint32_t length, void *userData) {
    auto *window = static_cast<TWRunStateWindow *>(userData);
    const int state = TalvoClientIsStarted() ? TALVO_CLIENT_RUN_STATE_STARTED : TALVO_CLIENT_RUN_STATE_INITIALIZED;
    QMetaObject::invokeMethod(
        window,
        [window, state, event, length] {
            window->SetRunState(state, TWRunStateWindow::tr("Last out-event: %1 (%2 bytes)").arg(event).arg(length));
        },
        Qt::QueuedConnection);
}

}  // namespace

int main(int argc, char **argv) {
    // Qt would abort without a display; say why instead.
    const bool platformChosen = std::getenv("QT_QPA_PLATFORM") != nullptr;
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (!platformChosen && (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        std::fprintf(stderr, "Quor: no display (DISPLAY is not set): the program needs an X11 or Wayland session\n");
        return 2;
    }
    TWApplication app(argc, argv);
    if (!app.Setup()) {
        TW_LOG(TW_LOG_FATAL, "Application Setup failed");
        return 0;
    }
    TW_LOG(TW_LOG_INFO, QString("Quor runs on the %1 client library").arg(TALVO_CLIENT_NAME));
    TWRunStateWindow window(TALVO_CLIENT_NAME);
    window.show();
    // Until the controller and its bridge exist, the program starts the
    // library itself and shows how far it got.
    TalvoClientPrivateSetMaxLogFiles(10);
    const bool initialised = TalvoClientInitialize(nullptr, nullptr, nullptr);
    const bool started =
        initialised && TalvoClientStart(OnOutEvent, &window, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    window.SetRunState(started ? TALVO_CLIENT_RUN_STATE_STARTED
                               : (initialised ? TALVO_CLIENT_RUN_STATE_INITIALIZED
                                              : TALVO_CLIENT_RUN_STATE_UNINITIALIZED),
                       started ? QString() : TWRunStateWindow::tr("The client library did not start."));
    const int result = app.exec();
    TalvoClientStop();
    TalvoClientUninitialize();
    return result;
}
