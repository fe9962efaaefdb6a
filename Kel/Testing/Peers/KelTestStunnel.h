// An stunnel for tests: a TLS-terminating front on a free loopback port that
// hands each connection's plain bytes to a loopback port behind it (a reverse
// proxy in front of a service). Foreground, no pid file, in a private
// temporary folder; stopped by its pid.
#ifndef KEL_TESTING_PEERS_KELTESTSTUNNEL_H
#define KEL_TESTING_PEERS_KELTESTSTUNNEL_H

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

class TestStunnel {
  public:
    // certificate, key: PEM files of the front's identity; behind: the
    // loopback port it forwards to. False with why when stunnel is missing
    // or did not listen.
    bool Start(const std::string &certificate, const std::string &key, int behind, std::string *why) {
        std::string program;
        for (const char *name : {"stunnel4", "stunnel"}) {
            if (program.empty()) {
                program = KelTestFindProgram(name);
            }
        }
        if (program.empty() && access("/usr/bin/stunnel4", X_OK) == 0) {
            program = "/usr/bin/stunnel4";
        }
        if (program.empty()) {
            *why = "stunnel is missing (apt-get install stunnel4)";
            return false;
        }
        char dir[] = "/tmp/kel-stunnel-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            *why = "no temporary folder";
            return false;
        }
        dir_ = dir;
        port_ = FreeLoopbackPort();
        std::ofstream conf(dir_ + "/stunnel.conf");
        conf << "foreground = yes\npid =\ndebug = 3\noutput = " << dir_ << "/log\n"
             << "[front]\naccept = 127.0.0.1:" << port_ << "\nconnect = 127.0.0.1:" << behind
             << "\ncert = " << certificate << "\nkey = " << key << "\n";
        conf.close();
        if (!process_.Start(program, {dir_ + "/stunnel.conf"}, PeerOptions::Quiet())) {
            *why = "stunnel did not start";
            return false;
        }
        if (WaitForLoopbackTcpListener(port_, 2000)) {
            return true;
        }
        *why = "stunnel did not listen";
        return false;
    }
    ~TestStunnel() {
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
