// A private PulseAudio server for one test program: started as a user-mode
// daemon (also when the tests run as root, which it only warns about) with
// its home, runtime and state in a fresh directory, its socket there, and
// these devices: null sinks spk0 (48 kHz) and spk1, mic0 remapping spk0's
// monitor (so what spk0 plays comes back on mic0), a sine source and a null
// source. Clients find it through PULSE_SERVER; it is stopped by its pid.
#ifndef KEL_TESTING_KELTESTPULSESERVER_H
#define KEL_TESTING_KELTESTPULSESERVER_H

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"

namespace keltest {

class PulseServer {
  public:
    PulseServer() = default;
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;
    ~PulseServer() { Stop(); }

    // False (with why set) when the programs are missing or the server does
    // not answer.
    bool Start(std::string *why) {
        daemon_ = KelTestFindProgram("pulseaudio");
        pactl_ = KelTestFindProgram("pactl");
        if (daemon_.empty() || pactl_.empty()) {
            *why = "pulseaudio or pactl is missing (apt-get install pulseaudio pulseaudio-utils)";
            return false;
        }
        char dir[] = "/tmp/kelpulseXXXXXX";
        if (mkdtemp(dir) == nullptr) {
            *why = "no temporary directory";
            return false;
        }
        dir_ = dir;
        const std::string socket = dir_ + "/native";
        const std::string script = dir_ + "/server.pa";
        FILE *f = fopen(script.c_str(), "w");
        fprintf(f,
                "load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                "load-module module-null-sink sink_name=spk0 rate=48000 sink_properties=device.description=Speaker0\n"
                "load-module module-null-sink sink_name=spk1 sink_properties=device.description=Speaker1\n"
                "load-module module-remap-source master=spk0.monitor source_name=mic0 "
                "source_properties=device.description=Mic0\n"
                "load-module module-sine-source source_name=sine0 frequency=440\n"
                "load-module module-null-source source_name=nsrc0 description=Null0\n"
                "set-default-sink spk0\n"
                "set-default-source mic0\n",
                socket.c_str());
        fclose(f);
        environment_ = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PULSE_RUNTIME_PATH=" + dir_,
                        "PULSE_STATE_PATH=" + dir_, "PULSE_SERVER=unix:" + socket};
        PeerOptions options;
        options.environment = environment_;
        options.quietStderr = true;
        // -n: no default script; --system=no: a per-user server even as root.
        if (!peer_.Start(daemon_, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
                                   "--disallow-exit", "--disable-shm=yes", "-F", script},
                         options)) {
            *why = "pulseaudio did not start";
            return false;
        }
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        for (int i = 0; i < 200; ++i) {
            if (Pactl({"info"}, nullptr)) {
                return true;
            }
            if (peer_.Ended()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *why = "pulseaudio did not answer";
        return false;
    }

    void Stop() {
        peer_.Terminate();
        if (!dir_.empty()) {
            unsetenv("PULSE_SERVER");
            RunToEnd({"/bin/rm", "-rf", dir_}, "");
            dir_.clear();
        }
    }

    // Runs pactl with args; true on status 0, its output in out.
    bool Pactl(const std::vector<std::string> &args, std::string *out) {
        std::vector<std::string> argv = {pactl_};
        argv.insert(argv.end(), args.begin(), args.end());
        PeerOptions options;
        options.environment = environment_;
        options.quietStderr = true;
        RunResult r = RunToEnd(argv, "", options, std::chrono::seconds(20));
        if (out != nullptr) {
            *out = r.output;
        }
        return r.status == 0;
    }

  private:
    std::string daemon_;
    std::string pactl_;
    std::string dir_;
    std::vector<std::string> environment_;
    Peer peer_;
};

}  // namespace keltest

#endif
