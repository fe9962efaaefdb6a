// A private X server for tests: Xvfb on a free display it picks itself
// (-displayfd), 1920 x 1080 x 24 (or the screen given) at 96 DPI, no TCP,
// never reset between clients, stopped by pid. Tests
// point DISPLAY at it (Use) and may start openbox on it for window-manager
// cases. Missing programs give an empty display: the test skips.
// Once the server is up, Mesa's driver is kept loaded in the test process
// (KeepGlDriverLoaded): any window made on it may load the driver for its
// GL visual, and a driver unloaded when that window's connection closes
// leaves blocks LeakSanitizer reports from a module that is gone.
#ifndef KEL_TESTING_KELTESTXVFB_H
#define KEL_TESTING_KELTESTXVFB_H

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestGlDriver.h"
#include "Kel/Testing/KelTestPeer.h"

namespace keltest {

class Xvfb {
  public:
    explicit Xvfb(const std::string &screen = "1920x1080x24") {
        const std::string program = KelTestFindProgram("Xvfb");
        if (program.empty()) {
            return;
        }
        PeerOptions options;
        options.pipeStdout = true;
        options.quietStderr = true;
        // -noreset: by default the server resets when its last client goes,
        // and a client connecting meanwhile is refused; a test that opens and
        // closes a connection of its own (a helper's, a probe's) before its
        // code connects would then fail now and then under load.
        if (!server_.Start(program, {"-displayfd", "1", "-screen", "0", screen, "-dpi", "96", "-nolisten",
                                     "tcp", "-noreset"},
                           options)) {
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        struct pollfd p = {server_.stdoutFd, POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(server_.stdoutFd, &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        if (!number.empty()) {
            display_ = ":" + number;
            KeepGlDriverLoaded(display_);
        }
    }
    ~Xvfb() {
        if (!saved_.empty()) {
            setenv("DISPLAY", saved_.c_str(), 1);
        } else if (used_) {
            unsetenv("DISPLAY");
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // ":N", or empty when the server did not come up.
    const std::string &Display() const { return display_; }
    // Makes DISPLAY name this server for the rest of the object's life.
    void Use() {
        const char *old = getenv("DISPLAY");
        saved_ = old != nullptr ? old : "";
        used_ = true;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    // Runs an X client (xrandr, xprop...) against this server; its exit status.
    int Run(const std::string &program, const std::vector<std::string> &args) {
        const std::string path = KelTestFindProgram(program.c_str());
        if (path.empty()) {
            return -1;
        }
        Peer peer;
        PeerOptions options = PeerOptions::WithEnvironment({"DISPLAY=" + display_});
        options.quietStderr = true;
        if (!peer.Start(path, args, options)) {
            return -1;
        }
        return peer.ExitStatus(std::chrono::seconds(10));
    }

  private:
    Peer server_;
    std::string display_;
    std::string saved_;
    bool used_ = false;
};

}  // namespace keltest

#endif
