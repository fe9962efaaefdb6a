// A squid web proxy for tests, on a free loopback port, in a private
// temporary folder the "proxy" user can write: Basic authentication through
// basic_ncsa_auth (passwords hashed by `openssl passwd -apr1`), NTLM through
// ntlm_fake_auth (which takes any credentials), or both. CONNECT goes to any
// port. Started in the foreground (-N) and stopped by its pid; with
// shutdown_lifetime 0 it ends at once. Each squid has a service name of its
// own, so parallel runs share no shared memory segments. Its access log, in
// its folder, holds a line per request (a CONNECT once its tunnel closed).
#ifndef KEL_TESTING_PEERS_KELTESTSQUID_H
#define KEL_TESTING_PEERS_KELTESTSQUID_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"

namespace keltest {

class TestSquid {
  public:
    struct Options {
        bool basic = false;
        bool ntlm = false;
        std::string user = "ann";
        std::string password = "s3cret";
        // More Basic users (name, password) beside user.
        std::vector<std::pair<std::string, std::string>> moreUsers;
        // Names squid resolves itself (name, address), for clients that
        // hand every name to the proxy.
        std::vector<std::pair<std::string, std::string>> hosts;
    };

    // False with why when squid or a helper is missing or it did not start.
    bool Start(const Options &options, std::string *why) {
        const std::string squid = FindSbin("squid");
        const std::string openssl = KelTestFindProgram("openssl");
        if (squid.empty() || openssl.empty() || access("/usr/lib/squid/basic_ncsa_auth", X_OK) != 0 ||
            access("/usr/lib/squid/ntlm_fake_auth", X_OK) != 0) {
            *why = "squid is missing (apt-get install squid squid-langpack)";
            return false;
        }
        char dir[] = "/tmp/kel-squid-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            *why = "no temporary folder";
            return false;
        }
        dir_ = dir;
        chmod(dir, 0777);  // squid drops to the proxy user
        std::vector<std::pair<std::string, std::string>> users = {{options.user, options.password}};
        users.insert(users.end(), options.moreUsers.begin(), options.moreUsers.end());
        std::ofstream passwd(dir_ + "/passwd");
        for (const auto &[user, password] : users) {
            const RunResult hash = RunToEnd({openssl, "passwd", "-apr1", password}, "", PeerOptions::Quiet());
            passwd << user << ":" << hash.output;
        }
        passwd.close();
        chmod((dir_ + "/passwd").c_str(), 0644);
        // A port another peer took between its choice and squid's bind
        // ends squid at once: a few fresh ports are tried.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (Launch(options, squid, why)) {
                return true;
            }
            if (!process_.Ended()) {
                return false;  // running but not listening: no other port helps
            }
        }
        return false;
    }

    ~TestSquid() {
        process_.Terminate();
        if (!dir_.empty()) {
            RunToEnd({"/bin/rm", "-rf", dir_}, "");
        }
    }

    int Port() const { return port_; }

    // The access log's records, each split into its fields (squid's native
    // format: time, elapsed, client, result/status, bytes, method, URL,
    // user, hierarchy/peer, type).
    std::vector<std::vector<std::string>> AccessLog() const {
        std::vector<std::vector<std::string>> records;
        std::ifstream log(dir_ + "/access.log");
        for (std::string line; std::getline(log, line);) {
            std::istringstream in(line);
            std::vector<std::string> fields;
            for (std::string field; in >> field;) {
                fields.push_back(field);
            }
            records.push_back(fields);
        }
        return records;
    }

  private:
    // One start on a fresh port; false with why (and squid's own log) when
    // squid ended or did not listen.
    bool Launch(const Options &options, const std::string &squid, std::string *why) {
        process_.Terminate();
        port_ = FreeLoopbackPort();
        std::ofstream conf(dir_ + "/squid.conf");
        conf << "http_port 127.0.0.1:" << port_ << "\npid_filename " << dir_ << "/squid.pid\ncache_log " << dir_
             << "/cache.log\naccess_log stdio:" << dir_ << "/access.log squid\ncache deny all\ncoredump_dir " << dir_
             << "\nshutdown_lifetime 0 seconds\nvisible_hostname kel-test\n";
        if (!options.hosts.empty()) {
            std::ofstream hosts(dir_ + "/hosts");
            for (const auto &host : options.hosts) {
                hosts << host.second << " " << host.first << "\n";
            }
            hosts.close();
            chmod((dir_ + "/hosts").c_str(), 0644);
            conf << "hosts_file " << dir_ << "/hosts\n";
        }
        if (options.basic) {
            conf << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << dir_
                 << "/passwd\nauth_param basic children 2\nauth_param basic realm kel\n";
        }
        if (options.ntlm) {
            conf << "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n";
        }
        conf << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
        conf.close();
        chmod((dir_ + "/squid.conf").c_str(), 0644);
        // A service name of its own: squid names its shared memory segments
        // (/dev/shm/<service>-cf__*.shm) by it, and under the default name
        // the squids of parallel test runs opened one set of segments, which
        // each removed when it ended.
        const std::string service = "kel" + std::to_string(getpid()) + "p" + std::to_string(port_);
        if (!process_.Launch({squid, "-N", "-n", service, "-f", dir_ + "/squid.conf"}, PeerOptions::Quiet())) {
            *why = "squid did not start";
            return false;
        }
        // Slow on a loaded machine: waits while squid runs, at most a minute.
        for (int round = 0; round < 12000 && !process_.Ended(); ++round) {
            if (LoopbackTcpListening(port_)) {
                return true;
            }
            usleep(5000);
        }
        std::ifstream log(dir_ + "/cache.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (text.size() > 2000) {
            text = text.substr(text.size() - 2000);
        }
        *why = std::string(process_.Ended() ? "squid ended" : "squid did not listen") + " on port " +
               std::to_string(port_) + "; its log:\n" + text;
        return false;
    }
    static std::string FindSbin(const char *name) {
        std::string found = KelTestFindProgram(name);
        for (const char *dir : {"/usr/sbin/", "/sbin/"}) {
            if (found.empty() && access((std::string(dir) + name).c_str(), X_OK) == 0) {
                found = std::string(dir) + name;
            }
        }
        return found;
    }
    std::string dir_;
    int port_ = 0;
    Peer process_;
};

}  // namespace keltest

#endif
