// A tinyproxy for tests: foreground, on a free loopback port, in a private
// temporary folder, optionally with Basic authentication (its 407 is
// "HTTP/1.0 407" with `Basic realm="Tinyproxy"`). CONNECT goes to any port.
// Stopped by its pid.
#ifndef KEL_TESTING_PEERS_KELTESTTINYPROXY_H
#define KEL_TESTING_PEERS_KELTESTTINYPROXY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"

namespace keltest {

class TestTinyproxy {
  public:
    // user empty: no authentication. False with why when tinyproxy is missing
    // or did not listen.
    bool Start(const std::string &user, const std::string &password, std::string *why) {
        std::string program = KelTestFindProgram("tinyproxy");
        if (program.empty() && access("/usr/bin/tinyproxy", X_OK) == 0) {
            program = "/usr/bin/tinyproxy";
        }
        if (program.empty()) {
            *why = "tinyproxy is missing (apt-get install tinyproxy)";
            return false;
        }
        char dir[] = "/tmp/kel-tinyproxy-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            *why = "no temporary folder";
            return false;
        }
        dir_ = dir;
        port_ = FreeLoopbackPort();
        std::ofstream conf(dir_ + "/tinyproxy.conf");
        conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
             << "LogLevel Critical\nLogFile \"" << dir_ << "/log\"\n";
        if (!user.empty()) {
            conf << "BasicAuth " << user << " " << password << "\n";
        }
        conf.close();
        if (!process_.Start(program, {"-d", "-c", dir_ + "/tinyproxy.conf"}, PeerOptions::Quiet())) {
            *why = "tinyproxy did not start";
            return false;
        }
        if (WaitForLoopbackTcpListener(port_, 2000)) {
            return true;
        }
        *why = "tinyproxy did not listen";
        return false;
    }
    ~TestTinyproxy() {
        process_.Kill();
        if (!dir_.empty()) {
            RunToEnd({"/bin/rm", "-rf", dir_}, "");
        }
    }
    int Port() const { return port_; }

  private:
    std::string dir_;
    int port_ = 0;
    Peer process_;
};

}  // namespace keltest

#endif
