// Quor, the desktop client.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <QCoreApplication>

#include "source/Application/TWApplication.h"
#include "source/Application/TWGUIException.h"

#ifndef TALVO_CLIENT_NAME
#define TALVO_CLIENT_NAME "real"
#endif

namespace {

// A start that cannot go on says why, where a user starting from a terminal
// and the log both see it.
int Fail(const QString &title, const QString &text) {
    std::fprintf(stderr, "Quor: %s %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    TW_LOG(TW_LOG_FATAL, QString("Start-up failed: %1 %2").arg(title, text));
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // A write to a connection its peer has closed (the manager's TLS
    // connection, a portal's) is an error the library handles, not the end
    // of the program: OpenSSL writes with send() and no MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    // Qt would abort without a display; say why instead.
    const bool platformChosen = std::getenv("QT_QPA_PLATFORM") != nullptr;
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (!platformChosen && (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        std::fprintf(stderr, "Quor: no display (DISPLAY is not set): the program needs an X11 or Wayland session\n");
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#ifdef TALVO_WEBENGINE
    // The SAML sign-in page's WebEngine shares its OpenGL contexts with the application's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    std::unique_ptr<TWApplication> app(TWApplication::GetInstance(argc, argv));
    int result = 0;
    try {
        if (!app->Setup()) {
            // Another instance runs and has been told to come forward.
            TWApplication::LogDev(__FILE__, __LINE__, __func__, TW_LOG_INFO, "Application Setup failed", false);
            return 0;
        }
        TWApplication::LogDev(__FILE__, __LINE__, __func__, TW_LOG_INFO, "Setup succeeded", false);
        TW_LOG(TW_LOG_INFO, QString("Quor runs on the %1 client library").arg(TALVO_CLIENT_NAME));
        // The controller shows the logging-in window, then the login window
        // unless the library signs in by itself; activations follow the menus' rule.
        result = app->exec();
    } catch (const TWGUIException &exception) {
        result = Fail(exception.title, exception.text);
    } catch (const std::exception &exception) {
        result = Fail("Unable to start TalvoDesktop:", QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        result = Fail("Unable to start TalvoDesktop:", "an unexpected error");
    }
    app.reset();
    return result;
}
