// The fake conferencing portal (kel_fake_portal.py beside this file) as a
// test peer: started on 127.0.0.1 at a port the system chose, plain or with
// a certificate of the run's CA (then plain HTTP on the same port too),
// stopped by its pid. A test sets a JSON
// scenario (what each SOAP action or path answers), runs the client, and
// reads back the requests the portal answered.
#ifndef KEL_TESTING_PEERS_KELTESTFAKEPORTAL_H
#define KEL_TESTING_PEERS_KELTESTFAKEPORTAL_H

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"

namespace keltest {

// One request as the portal recorded it.
struct PortalRequest {
    std::string method, path, body;
    std::string scheme;   // "http" or "https", as the request came
    std::string request;  // local name of the SOAP Body's first element
    std::string ns;       // its namespace
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> fields;  // its children, as xml.etree read them

    bool HasHeader(const std::string &name) const {
        for (const auto &h : headers) {
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
                return true;
            }
        }
        return false;
    }
    std::string Header(const std::string &name) const {
        for (const auto &h : headers) {
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
                return h.second;
            }
        }
        return "";
    }
    bool HasField(const std::string &name) const {
        for (const auto &f : fields) {
            if (f.first == name) {
                return true;
            }
        }
        return false;
    }
    std::string Field(const std::string &name) const {
        for (const auto &f : fields) {
            if (f.first == name) {
                return f.second;
            }
        }
        return "";
    }
};

// A JSON string literal of text (for scenarios).
inline std::string PortalJson(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

class FakePortal {
  public:
    // tls: the run's certificates (the leaf named certName serves); null: plain HTTP.
    // listen: the loopback address it serves on ("::1" for IPv6).
    bool Start(std::string *why, const TestCertificates *tls = nullptr, const std::string &certName = "localhost",
               const std::string &listen = "127.0.0.1") {
        const std::string python = FindPython3With("http.server ssl json xml.etree.ElementTree");
        const std::string script = PeerScript("kel_fake_portal.py");
        if (python.empty() || script.empty()) {
            *why = "python3 or kel_fake_portal.py is missing";
            return false;
        }
        std::vector<std::string> args = {python, script};
        if (tls != nullptr) {
            args.insert(args.end(), {"--cert", tls->Cert(certName), "--key", tls->Key()});
        }
        if (listen != "127.0.0.1") {
            args.insert(args.end(), {"--host", listen});
        }
        std::string line;
        if (!peer_.Launch(args, PeerOptions::Piped()) || !peer_.ReadLine(&line) || line.rfind("port ", 0) != 0) {
            *why = "the fake portal did not start";
            return false;
        }
        port_ = std::stoi(line.substr(5));
        scheme_ = tls != nullptr ? "https" : "http";
        return true;
    }
    ~FakePortal() { peer_.Terminate(); }

    int Port() const { return port_; }
    // scheme://host:port (host 127.0.0.1 unless given).
    std::string Base(const std::string &host = "127.0.0.1") const {
        return scheme_ + "://" + host + ":" + std::to_string(port_);
    }

    bool SetScenario(const std::string &json) {
        std::string line;
        return peer_.Write("scenario " + json + "\n") && peer_.ReadLine(&line) && line == "ok";
    }

    // The requests answered since the last call, in the order they came.
    std::vector<PortalRequest> Requests() {
        std::vector<PortalRequest> out;
        if (!peer_.Write("requests\n")) {
            return out;
        }
        PortalRequest current;
        std::string line;
        while (peer_.ReadLine(&line) && line != "done") {
            if (line == "end") {
                out.push_back(std::move(current));
                current = PortalRequest();
                continue;
            }
            const size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : Unquote(line.substr(space + 1));
            if (key == "method") {
                current.method = value;
            } else if (key == "path") {
                current.path = value;
            } else if (key == "scheme") {
                current.scheme = value;
            } else if (key == "body") {
                current.body = value;
            } else if (key == "request") {
                current.request = value;
            } else if (key == "ns") {
                current.ns = value;
            } else if (key.rfind("header:", 0) == 0) {
                current.headers.emplace_back(key.substr(7), value);
            } else if (key.rfind("field:", 0) == 0) {
                current.fields.emplace_back(key.substr(6), value);
            }
        }
        return out;
    }

  private:
    // A JSON string as python's json.dumps writes it (\uXXXX as UTF-8).
    static std::string Unquote(const std::string &json) {
        std::string out;
        for (size_t i = 1; i + 1 < json.size(); ++i) {
            if (json[i] != '\\') {
                out += json[i];
                continue;
            }
            const char e = json[++i];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                const unsigned code = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
                i += 4;
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xc0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3f));
                } else {
                    out += static_cast<char>(0xe0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
                    out += static_cast<char>(0x80 | (code & 0x3f));
                }
                break;
            }
            default:
                out += e;
            }
        }
        return out;
    }

    Peer peer_;
    int port_ = 0;
    std::string scheme_ = "http";
};

}  // namespace keltest

#endif
