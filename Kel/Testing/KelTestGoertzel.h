// The amplitude of one frequency in 16-bit samples (Goertzel's filter): half
// the peak of a sine of that frequency; 0 for no samples. Tests find a tone
// in what a microphone, a speaker's monitor or a generator delivered.
#ifndef KEL_TESTING_KELTESTGOERTZEL_H
#define KEL_TESTING_KELTESTGOERTZEL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace keltest {

inline double Goertzel(const std::vector<int16_t> &x, double hertz, double rate) {
    const double w = 2 * M_PI * hertz / rate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return x.empty() ? 0 : std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / static_cast<double>(x.size());
}

}  // namespace keltest

#endif  // KEL_TESTING_KELTESTGOERTZEL_H
