// Certificates made for one test run by the openssl command-line tool, in a
// private temporary folder removed at the end (no keys are committed): a CA,
// an RSA server key and leaf certificates signed by the CA for the right
// host (localhost and 127.0.0.1), a wrong host, a wildcard, an IP address
// only, a common name only, an expired one, a client certificate, a
// self-signed certificate from no known CA, and on request a chain through
// ten intermediate CAs. Also PeerScript, which finds a script of this
// folder from a test's working directory.
#ifndef KEL_TESTING_PEERS_KELTESTCERTIFICATES_H
#define KEL_TESTING_PEERS_KELTESTCERTIFICATES_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"

namespace keltest {

// The path of a file of Kel/Testing/Peers, looked up from the working
// directory upwards; empty when not found.
inline std::string PeerScript(const std::string &name) {
    std::string prefix = "";
    for (int up = 0; up < 8; ++up) {
        const std::string candidate = prefix + "Kel/Testing/Peers/" + name;
        if (access(candidate.c_str(), R_OK) == 0) {
            char resolved[4096];
            return realpath(candidate.c_str(), resolved) != nullptr ? resolved : candidate;
        }
        prefix += "../";
    }
    return "";
}

class TestCertificates {
  public:
    // False (with why) when openssl is missing or a step failed. The set is
    // made once per test process (some twenty runs of the tool, an RSA key
    // among them: seconds on a loaded machine) and copied into this
    // instance's own folder, which its test may change.
    bool Make(std::string *why) {
        struct Shared {
            std::mutex mutex;
            TestCertificates made;
            bool ok = false;
            std::string why;
            ~Shared() {
                std::error_code ignored;
                std::filesystem::remove_all(made.dir_, ignored);
                made.dir_.clear();
            }
        };
        static Shared shared;
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.made.dir_.empty()) {
            shared.ok = shared.made.MakeNew(&shared.why);
        }
        if (!shared.ok) {
            *why = shared.why;
            return false;
        }
        char dir[] = "/tmp/kel-certs-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            *why = "no temporary folder";
            return false;
        }
        dir_ = dir;
        openssl_ = shared.made.openssl_;
        serial_ = shared.made.serial_;
        std::error_code error;
        std::filesystem::copy(shared.made.dir_, dir_, std::filesystem::copy_options::recursive, error);
        if (error) {
            *why = "copying the certificates failed: " + error.message();
            return false;
        }
        return true;
    }

  private:
    bool MakeNew(std::string *why) {
        openssl_ = KelTestFindProgram("openssl");
        if (openssl_.empty()) {
            *why = "openssl is missing (apt-get install openssl)";
            return false;
        }
        char dir[] = "/tmp/kel-certs-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            *why = "no temporary folder";
            return false;
        }
        dir_ = dir;
        const bool ok =
            Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 Path("ca.key"), "-out", Path("ca.pem"), "-days", "2", "-subj", "/CN=Kel Test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                why) &&
            Run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", Path("server.key")},
                why) &&
            Leaf("localhost", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", why) &&
            Leaf("wrong", "/CN=wrong.example", "subjectAltName=DNS:wrong.example", why) &&
            Leaf("wildcard", "/CN=wildcard", "subjectAltName=DNS:*.example.test", why) &&
            Leaf("iponly", "/O=Kel", "subjectAltName=IP:127.0.0.1", why) &&
            Leaf("cnonly", "/CN=localhost", "", why) &&
            Leaf("client", "/CN=client", "extendedKeyUsage=clientAuth", why) && Expired(why) &&
            Run({"req", "-x509", "-key", Path("server.key"), "-out", Path("selfsigned.pem"), "-days", "2", "-subj",
                 "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                why);
        return ok;
    }

  public:
    // The chain through ten intermediates ("deep", "deep-chain.pem"), made
    // on request: it takes twenty more runs of the tool.
    bool MakeDeepChain(std::string *why) { return Chain(10, why); }

    ~TestCertificates() {
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    std::string Dir() const { return dir_; }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    std::string Ca() const { return Path("ca.pem"); }
    std::string Key() const { return Path("server.key"); }
    // name.pem: the leaf alone; name-chain.pem: the leaf and its
    // intermediates ("deep" is the one through ten intermediates).
    std::string Cert(const std::string &name) const { return Path(name + ".pem"); }

  private:
    bool Run(std::vector<std::string> args, std::string *why) {
        args.insert(args.begin(), openssl_);
        RunResult r = RunToEnd(args, "", PeerOptions::Quiet());
        if (r.status != 0) {
            *why = "openssl " + args[1] + " failed";
            return false;
        }
        return true;
    }

    bool Write(const std::string &name, const std::string &text) {
        std::ofstream f(Path(name));
        f << text;
        return static_cast<bool>(f);
    }

    bool Sign(const std::string &csr, const std::string &out, const std::string &caCert, const std::string &caKey,
              const std::string &extensions, std::string *why) {
        Write(out + ".ext", extensions.empty() ? "basicConstraints=CA:FALSE\n" : extensions + "\n");
        return Run({"x509", "-req", "-in", Path(csr), "-CA", caCert, "-CAkey", caKey, "-set_serial",
                    std::to_string(++serial_), "-days", "2", "-sha256", "-extfile", Path(out + ".ext"), "-out",
                    Path(out)},
                   why);
    }

    bool Leaf(const std::string &name, const std::string &subject, const std::string &extension, std::string *why) {
        return Run({"req", "-new", "-key", Key(), "-subj", subject, "-out", Path(name + ".csr")}, why) &&
               Sign(name + ".csr", name + ".pem", Ca(), Path("ca.key"), extension, why);
    }

    // Valid for January 2020 only: `openssl ca` is the tool that takes dates.
    bool Expired(std::string *why) {
        Write("index.txt", "");
        Write("serial", "1000\n");
        Write("ca.cnf",
              "[ca]\ndefault_ca = d\n[d]\ndatabase = " + Path("index.txt") + "\nnew_certs_dir = " + dir_ +
                  "\nserial = " + Path("serial") +
                  "\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\n[p]\ncommonName = supplied\n");
        return Run({"req", "-new", "-key", Key(), "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost,IP:127.0.0.1", "-out", Path("expired.csr")},
                   why) &&
               Run({"ca", "-batch", "-config", Path("ca.cnf"), "-cert", Ca(), "-keyfile", Path("ca.key"), "-in",
                    Path("expired.csr"), "-out", Path("expired.pem"), "-startdate", "20200101000000Z", "-enddate",
                    "20200201000000Z", "-notext"},
                   why);
    }

    // CA -> int1 -> ... -> intN -> leaf "deep"; deep-chain.pem holds the
    // leaf and the intermediates, leaf first.
    bool Chain(int intermediates, std::string *why) {
        std::string issuerCert = Ca();
        std::string issuerKey = Path("ca.key");
        std::string chain;
        for (int i = 1; i <= intermediates; ++i) {
            const std::string name = "int" + std::to_string(i);
            if (!Run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", Path(name + ".key"), "-subj", "/CN=Kel Test " + name, "-out", Path(name + ".csr")},
                     why) ||
                !Sign(name + ".csr", name + ".pem", issuerCert, issuerKey,
                      "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign", why)) {
                return false;
            }
            issuerCert = Path(name + ".pem");
            issuerKey = Path(name + ".key");
            chain = Slurp(issuerCert) + chain;
        }
        if (!Run({"req", "-new", "-key", Key(), "-subj", "/CN=localhost", "-out", Path("deep.csr")}, why) ||
            !Sign("deep.csr", "deep.pem", issuerCert, issuerKey, "subjectAltName=DNS:localhost,IP:127.0.0.1", why)) {
            return false;
        }
        return Write("deep-chain.pem", Slurp(Path("deep.pem")) + chain);
    }

    static std::string Slurp(const std::string &path) {
        std::ifstream f(path);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    std::string openssl_;
    std::string dir_;
    int serial_ = 1;
};

}  // namespace keltest

#endif
