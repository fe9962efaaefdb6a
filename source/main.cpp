// Quor, the desktop client.
#include <cstdio>
#include <cstdlib>

#include "source/TWApplication.h"
#include "source/TWRunStateWindow.h"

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
    TWRunStateWindow window("fake");
    window.show();
    return app.exec();
}
