// kel_openh264_encode: encodes raw I420 pictures with libopenh264, the
// anchor kel_h264_encode is compared with (same options where they overlap).
//
//   kel_openh264_encode -s WxH [-l layers] [-t threads] [-q qp | -R kbps [-w a,b,c]] [-c]
//                       [-n pictures] in.yuv out.264
//
// -l spatial layers (1 to 3, each twice the size of the one below; the input
// is the top layer's), -t threads, -q fixed QP, -R total bit rate in kbit/s
// with -w the layers' weights (bottom first, 1,1,1 by default), -c CABAC,
// -n at most this many pictures. Prints pictures, bytes, kbit/s at 30
// pictures per second and pictures per second, like kel_h264_encode.
// Exit status 0, 1 when a picture failed, 2 for a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/KelOpenH264Harness.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kel_openh264_encode -s WxH [-l layers] [-t threads] [-q qp | -R kbps [-w a,b,c]] [-c] "
                 "[-n pictures] in.yuv out.264\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    kelopenh264::SvcSettings s;
    unsigned pictures = ~0u;
    std::vector<const char *> paths;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "-s") && more) {
            if (std::sscanf(argv[++i], "%dx%d", &s.width, &s.height) != 2) return Usage();
        } else if (!std::strcmp(argv[i], "-l") && more) {
            s.layers = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "-t") && more) {
            s.threads = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "-q") && more) {
            s.qp = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "-R") && more) {
            s.kbps = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "-w") && more) {
            if (std::sscanf(argv[++i], "%d,%d,%d", &s.weights[0], &s.weights[1], &s.weights[2]) < 1) return Usage();
        } else if (!std::strcmp(argv[i], "-n") && more) {
            pictures = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-c")) {
            s.cabac = true;
        } else if (!std::strcmp(argv[i], "-D")) {
            s.denoise = true;
        } else if (argv[i][0] != '-') {
            paths.push_back(argv[i]);
        } else {
            return Usage();
        }
    }
    if (paths.size() != 2 || s.width < 16 || s.height < 16 || (s.width | s.height) & 1 || s.layers < 1 ||
        s.layers > 3 || s.threads < 1 || s.threads > 16 || s.qp < 0 || s.qp > 51 || s.kbps < 0)
        return Usage();
    FILE *in = std::fopen(paths[0], "rb");
    FILE *out = std::fopen(paths[1], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "kel_openh264_encode: cannot open %s\n", in ? paths[1] : paths[0]);
        return 2;
    }
    kelopenh264::SvcEncoder enc;
    if (!enc.Open(s)) {
        std::fprintf(stderr, "kel_openh264_encode: libopenh264 refused the configuration\n");
        return 2;
    }
    const size_t lumaSize = static_cast<size_t>(s.width) * s.height;
    std::vector<uint8_t> frame(lumaSize * 3 / 2), units;
    unsigned done = 0;
    int status = 0;
    size_t bytes = 0;
    double seconds = 0;
    while (done < pictures && std::fread(frame.data(), 1, frame.size(), in) == frame.size()) {
        units.clear();
        const auto start = std::chrono::steady_clock::now();
        const long n = enc.Encode(frame.data(), frame.data() + lumaSize, frame.data() + lumaSize * 5 / 4, s.width,
                                  s.width / 2, &units);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (n < 0) {
            std::fprintf(stderr, "kel_openh264_encode: picture %u failed\n", done);
            status = 1;
            break;
        }
        std::fwrite(units.data(), 1, units.size(), out);
        bytes += units.size();
        ++done;
    }
    std::printf("%u pictures, %zu bytes, %.1f kbit/s at 30 pictures/s, %.1f pictures/s\n", done, bytes,
                done ? bytes * 8.0 * 30 / done / 1000 : 0.0, seconds > 0 ? done / seconds : 0.0);
    enc.Close();
    std::fclose(in);
    std::fclose(out);
    return status;
}
