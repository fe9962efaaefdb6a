/*
 * Cuts interleaved 16-bit audio into 10 ms frames, takes the first channel at 8 kHz and decides
 * for each frame whether it holds speech. A frame that is not near silence passes through a
 * high-pass filter, a decimator and a pitch search. Every second such frame also gets a spectral
 * and band-energy analysis, whose verdicts are kept for the frame after it. Filter memory, noise
 * and signal estimates, counters and the last decision all live in the KelAudioVad object, so one
 * object serves one stream and its frames must arrive in order.
 */
#include "Kel/Audio/KelAudioVad.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Os/KelLog.h"

namespace {

using Wide = __int128;

// 1.0 in Q30. The large weights and thresholds below use the same scale: 644245095 is 0.6 and
// 429496730 is 0.4.
constexpr KelInt64 kQ30 = KelInt64{1} << 30;
// Each row is one second-order section in Q29, in the order b2, b1, b0, a2, a1, a0, so 536870912
// is 1.0. HighPass depends on this order.
constexpr KelInt64 hpfCoef[3][6] = {
    {536938432, -1073809279, 536870912, 511339616, -1043558527, 536870912},
    {536803040, -1073673919, 536870912, 469877248, -1002280191, 536870912},
    {447465824, -894931327, 447465504, 447399136, -979901823, 536870912},
};
// Row b weights the autocorrelations R[0..16] in Analysis. The weighted sum gives the band's
// energy without filtering any samples.
constexpr KelInt64 subBandFilterAuto[2][17] = {
    {110819368, 142091600, -8984099, -83096272, -48842140, 787948, -7475654, -44908364, -49203568, -15725394,
     12542468, 12792029, 1864287, -595755, 3414603, 4306394, 1658288},
    {127520272, -170168560, 14701988, 52278384, -9459784, -36304612, 18655706, 22041344, -28364098, 6187092,
     6879723, -2221379, -2851831, 1406312, 864830, -577795, 81162},
};
// A row is chosen by the band's SNR class and compared with ten times the rounded energy-to-noise
// ratio. In class 0 a ratio of 7 gives 70 and votes -1, 12 gives 120 and votes 0, and 13 gives 130
// and votes 1.
constexpr KelInt snrVadThresh[8][2] = {{70, 90},  {70, 126}, {80, 170}, {86, 185},
                                       {89, 194}, {94, 209}, {110, 255}, {316, 796}};
// How many analyses speech is held after the bands stop voting for it, by the SNR class of band 0.
// An analysis runs every second frame, so 5 is about 100 ms; from class 4 up there is no hold.
constexpr KelInt hangoverTimeThresh[8] = {5, 5, 5, 3, 0, 0, 0, 0};

// A 161-point Kaiser window with beta 6 in Q30, symmetric about n = 80, where it reaches exactly
// 1.0. The lambda sums the power series of the Bessel function I0; 50 terms are ample for
// arguments up to 6.
struct KaiserWindow {
    KelInt64 v[161];
    KaiserWindow() {
        auto i0 = [](double x) {
            double sum = 1, term = 1;
            for (int k = 1; k < 50; ++k) {
                term *= (x / (2 * k)) * (x / (2 * k));
                sum += term;
            }
            return sum;
        };
        for (int n = 0; n <= 160; ++n) {
            const double r = (n - 80) / 80.0;
            v[n] = std::llround(static_cast<double>(kQ30) * i0(6.0 * std::sqrt(1.0 - r * r)) / i0(6.0));
        }
    }
};

// The table is built on the first call and shared by all detectors; C++ makes the initialisation
// of a local static thread-safe.
const KelInt64 *Window() {
    static const KaiserWindow window;
    return window.v;
}

// Largest integer whose square does not exceed v, or 0 when v is not positive. The floating-point
// root is only an estimate, because a long double cannot hold every 128-bit value, so the two
// loops move it to the exact result.
KelUint64 Isqrt(Wide v) {
    if (v <= 0) {
        return 0;
    }
    KelUint64 x = static_cast<KelUint64>(std::sqrt(static_cast<long double>(v)));
    while (static_cast<Wide>(x) * x > v) {
        --x;
    }
    while (static_cast<Wide>(x + 1) * (x + 1) <= v) {
        ++x;
    }
    return x;
}

// |c| / sqrt(e0 * e1) in Q30, at most 1.0.
KelInt64 NormalizedCorrelation(Wide c, Wide e0, Wide e1) {
    // The roots are taken separately because e0 * e1 could overflow 128 bits.
    const Wide denominator = static_cast<Wide>(Isqrt(e0)) * Isqrt(e1);
    if (denominator == 0) {
        return 0;
    }
    const Wide a = c < 0 ? -c : c;
    const Wide z = (a << 30) / denominator;
    // Rounding the roots down can push the quotient above 1.0: with c, e0 and e1 all 3, both roots
    // are 1 and the quotient is 3.0. The clamp keeps the promised range.
    return z > kQ30 ? kQ30 : static_cast<KelInt64>(z);
}

inline KelInt64 MulQ30(KelInt64 w, KelInt64 x) { return static_cast<KelInt64>((static_cast<Wide>(w) * x) >> 30); }

// Whole decibels from an energy. Since KelAudioVadLog10 treats 0 as 1 and saturates at 2^31, the
// result runs from -96 to -3.
KelInt EnergyDb(KelUint64 x) { return static_cast<KelInt>((10 * KelAudioVadLog10(x)) >> 32) - 96; }

// Reads x[-lag] to x[count - 1], so the caller must have at least lag samples in front of x.
Wide Corr(const KelInt64 *x, KelInt count, KelInt lag) {
    Wide s = 0;
    for (KelInt j = 0; j < count; ++j) {
        s += static_cast<Wide>(x[j]) * x[j - lag];
    }
    return s;
}

Wide Energy(const KelInt64 *x, KelInt count) { return Corr(x, count, 0); }

// Classes are 5 dB wide and limited to 0..7. The caller passes a Q16 ratio, which adds 48.16 dB,
// so the offset 65.6648 amounts to 17.5 dB of real SNR: 30 dB gives (30 - 17.5) / 5 = 2.5, class
// 2.
KelInt SnrClassFromLog(KelInt64 log10Q32, double offset) {
    const KelInt64 v = (10 * log10Q32 - std::llround(offset * 4294967296.0)) / (KelInt64{5} << 32);
    return v < 0 ? 0 : (v > 7 ? 7 : static_cast<KelInt>(v));
}

// Runs 80 samples through three cascaded sections. In each, st[0] and st[1] hold the last two
// inputs and st[2] and st[3] the last two outputs; they carry over between frames, so a skipped or
// repeated frame changes the result.
void HighPass(KelAudioVad *vad, const KelInt16 *x, KelInt64 *out) {
    for (KelInt n = 0; n < 80; ++n) {
        // Ten extra fraction bits reduce rounding error in the recursion; they are removed again
        // before clipping to 16 bits.
        KelInt64 u = static_cast<KelInt64>(x[n]) * 1024;
        for (KelInt s = 0; s < 3; ++s) {
            KelInt64 *st = vad->hp[s];
            const KelInt64 *c = hpfCoef[s];
            const Wide acc = static_cast<Wide>(c[0]) * st[1] + static_cast<Wide>(c[1]) * st[0] +
                             static_cast<Wide>(c[2]) * u - static_cast<Wide>(c[3]) * st[3] -
                             static_cast<Wide>(c[4]) * st[2];
            // Division truncates toward zero, where a right shift would round negative values down
            // and add a small bias to the feedback.
            const KelInt64 y = static_cast<KelInt64>(acc / (Wide{1} << 29));
            st[1] = st[0];
            st[0] = u;
            st[3] = st[2];
            st[2] = y;
            u = y;
        }
        KelInt64 v = u / 1024;
        out[n] = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
    }
}

// Low-pass filters the 8 kHz frame and keeps every fourth sample. The buffer holds 62 samples: 42
// old ones and 20 new, exactly what Pitch needs for 32 samples at lags up to 30.
void Decimate(KelAudioVad *vad, const KelInt64 *x) {
    std::memmove(vad->decimated, vad->decimated + 20, sizeof(KelInt64) * 42);
    KelInt k = 42;
    for (KelInt n = 0; n < 80; ++n) {
        const Wide fb = static_cast<Wide>(-1228092211) * vad->decA + static_cast<Wide>(1050119504) * vad->decB -
                        static_cast<Wide>(319921377) * vad->decC;
        const KelInt64 v = x[n] - static_cast<KelInt64>(fb / (Wide{1} << 29));
        // The recursion must see every sample, but the feed-forward part is needed only for the
        // outputs that are kept. It has to run before the shift below, while decA, decB and decC
        // still hold the three preceding values.
        if (n % 4 == 3) {
            vad->decimated[k++] =
                v + static_cast<KelInt64>((static_cast<Wide>(vad->decA + vad->decB) * -335007449) / (Wide{1} << 30)) +
                vad->decC;
        }
        vad->decC = vad->decB;
        vad->decB = vad->decA;
        vad->decA = v;
    }
}

// True when neighbouring lags, and the newest lag and the candidate, differ by no more than
// within. Needs count of at least 1.
bool Steady(const KelInt *lags, KelInt count, KelInt candidate, KelInt within) {
    for (KelInt i = 0; i + 1 < count; ++i) {
        if (std::abs(lags[i] - lags[i + 1]) > within) {
            return false;
        }
    }
    return std::abs(lags[count - 1] - candidate) <= within;
}

// Finds the pitch lag in two stages: lags 5..30 at 2 kHz, then within 4 samples of the winner at 8
// kHz, limited to 20..120 samples (400 to about 67 Hz). A valid lag from the previous frame pulls
// the choice toward itself, to avoid jumps to multiples of the pitch. Leaves the strength in z and
// updates the lag histories that Analysis depends on through periodic.
void Pitch(KelAudioVad *vad) {
    // Coarse search on the decimated signal.
    const KelInt64 *d = vad->decimated + 30;
    Wide best = 0;
    KelInt bestL = 5;
    for (KelInt L = 5; L <= 30; ++L) {
        const Wide c = Corr(d, 32, L);
        // The first lag is taken unconditionally, so a frame whose correlations are all negative
        // still gets a defined result.
        if (L == 5 || c > best) {
            best = c;
            bestL = L;
        }
    }
    KelInt u = 4 * bestL;
    const KelInt P = vad->validPitchLag;
    KelInt lower = 20, upper = 120;
    if (P >= 1) {
        // The tracking range is about 10% either side of the last valid lag, held to 4..6 samples:
        // a lag of 50 gives 45..55.
        KelInt R = (P + 5) / 10;
        R = R < 4 ? 4 : (R > 6 ? 6 : R);
        lower = P - R > 20 ? P - R : 20;
        upper = P + R < 120 ? P + R : 120;
        if (u < lower || u > upper) {
            const KelInt from = lower / 4 > 5 ? lower / 4 : 5;
            // The extra step makes up for the division rounding down: with an upper limit of 55
            // the search goes to 14, not 13.
            const KelInt to = upper == 120 ? 30 : upper / 4 + 1;
            Wide b2 = 0;
            KelInt l2 = -1;
            for (KelInt L = from; L <= to && L <= 30; ++L) {
                const Wide c = Corr(d, 32, L);
                if (l2 < 0 || c > b2) {
                    b2 = c;
                    l2 = L;
                }
            }
            // A candidate near the previous lag replaces the overall winner once it reaches 82.5%
            // of its correlation (54067 / 65536).
            if (l2 > 0 && b2 * 65536 > best * 54067) {
                u = 4 * l2;
            }
        }
    }
    // Fine search at 8 kHz.
    const KelInt64 *h = vad->filtered + 120;
    const KelInt from = u - 4 > 20 ? u - 4 : 20;
    const KelInt to = u + 4 < 120 ? u + 4 : 120;
    Wide fine = 0;
    KelInt lag = from;
    for (KelInt L = from; L <= to; ++L) {
        const Wide c = Corr(h, 128, L);
        if (L == from || c > fine) {
            fine = c;
            lag = L;
        }
    }
    // Refining can still end outside the tracking range, so the whole range is searched at 8 kHz.
    // Its best lag wins at 82.5% of the peak, or already at 78% when the last four lags agree with
    // it within 2 samples.
    if (P >= 1 && (lag < lower || lag > upper)) {
        Wide b2 = 0;
        KelInt l2 = -1;
        for (KelInt L = lower; L <= upper; ++L) {
            const Wide c = Corr(h, 128, L);
            if (l2 < 0 || c > b2) {
                b2 = c;
                l2 = L;
            }
        }
        if (l2 > 0 && (b2 * 65536 > fine * 54067 ||
                       (b2 * 65536 > fine * 51118 && Steady(vad->lagHistory, 4, l2, 2)))) {
            lag = l2;
            fine = b2;
        }
    }
    const KelInt64 z = NormalizedCorrelation(fine, Energy(h, 128), Energy(h - lag, 128));
    vad->z = z;
    vad->pitchLag = lag;
    // Above 0.4 the lag is valid by itself. Between 0.3 and 0.4 it counts only if it continues the
    // last four lags within 3 samples; otherwise validPitchLag becomes 0 and the next frame
    // searches without a tracking range.
    if (z > 429496730) {
        vad->validPitchLag = lag;
        vad->correlationPeak = z;
    } else {
        const KelInt64 decayed = MulQ30(751619277, vad->correlationPeak);  // 0.7
        vad->correlationPeak = decayed > z ? decayed : z;
        vad->validPitchLag = (Steady(vad->lagHistory, 4, lag, 3) && z > 322122547) ? lag : 0;
    }
    // The current lag enters the history only now; earlier, the Steady tests above would compare
    // it with itself.
    std::memmove(vad->lagHistory, vad->lagHistory + 1, sizeof(KelInt) * 3);
    vad->lagHistory[3] = lag;
    // Uses the agreement counts of the two preceding frames, since this frame's count is stored at
    // the end. A count is at most 2, so the sum exceeds 3 only when both are 2.
    vad->periodic = vad->frameCounter >= 6 && vad->agreement[0] + vad->agreement[1] > 3;
    vad->shortLags[0] = vad->shortLags[1];
    vad->shortLags[1] = vad->shortLags[2];
    vad->shortLags[2] = vad->pitchLag;
    vad->shortValidLags[0] = vad->shortValidLags[1];
    vad->shortValidLags[1] = vad->shortValidLags[2];
    vad->shortValidLags[2] = vad->validPitchLag;
    // Counts the neighbouring pairs among the last three lags that differ by less than 3 samples,
    // provided at least one lag of the pair was valid.
    KelInt count = 0;
    if ((vad->shortValidLags[0] != 0 || vad->shortValidLags[1] != 0) &&
        std::abs(vad->shortLags[0] - vad->shortLags[1]) < 3) {
        ++count;
    }
    if ((vad->shortValidLags[1] != 0 || vad->shortValidLags[2] != 0) &&
        std::abs(vad->shortLags[1] - vad->shortLags[2]) < 3) {
        ++count;
    }
    vad->agreement[0] = vad->agreement[1];
    vad->agreement[1] = count;
}

// Autocorrelation of a filter's own coefficients, Q16 in and Q16 out. Combined with a signal's
// autocorrelation in SpectralProduct, it gives the energy the signal would have after that filter.
void CoefficientAutocorrelation(const KelInt64 *a, KelInt order, KelInt64 *out) {
    for (KelInt k = 0; k <= order; ++k) {
        Wide s = 0;
        for (KelInt m = 0; m + k <= order; ++m) {
            s += static_cast<Wide>(a[m]) * a[m + k];
        }
        out[k] = static_cast<KelInt64>(s / 65536);
    }
}

// Sum over lags -8..8. Autocorrelations are symmetric, so lags 1 to 8 are counted twice and lag 0
// once.
Wide SpectralProduct(const KelInt64 *x, const KelInt64 *y) {
    Wide s = static_cast<Wide>(x[0]) * y[0];
    for (KelInt k = 1; k <= 8; ++k) {
        s += 2 * static_cast<Wide>(x[k]) * y[k];
    }
    return s;
}

// Must follow Pitch, as it reads z, pitchLag and periodic. Autocorrelations of the newest 161
// samples feed three estimates: energy above an adaptive floor (a), prediction residual
// periodicity (which may lower z) and two band votes with hangover (D). Noise, signal and SNR
// classes are updated last, so they affect the next analysis, not this one.
void Analysis(KelAudioVad *vad, KelInt &a) {
    const KelInt64 *win = Window();
    const KelInt64 *x = vad->filtered + 87;
    KelInt64 w[161];
    for (KelInt n = 0; n < 161; ++n) {
        // Leaves 13 fraction bits in w; the products then carry 26, which the division of each
        // R[k] removes.
        w[n] = static_cast<KelInt64>((static_cast<Wide>(x[n]) * win[n]) / (1 << 17));
    }
    KelInt64 R[17];
    for (KelInt k = 0; k <= 16; ++k) {
        Wide s = 0;
        for (KelInt n = k; n < 161; ++n) {
            s += static_cast<Wide>(w[n]) * w[n - k];
        }
        R[k] = static_cast<KelInt64>(s / (Wide{1} << 26));
    }
    std::memmove(vad->acHistory, vad->acHistory + 1, sizeof vad->acHistory[0] * 3);
    std::memcpy(vad->acHistory[3], R, sizeof R);

    KelAudioDurbin(R, vad, vad->lpc10, 10);
    for (KelInt n = 0; n < 161; ++n) {
        Wide s = 0;
        for (KelInt k = 1; k <= 10; ++k) {
            s += static_cast<Wide>(vad->lpc10[k]) * x[n - k];
        }
        vad->residual[n] = x[n] + static_cast<KelInt64>(s / 65536);
    }

    // avgHistory[3] is the mean over the last four analyses and avgHistory[0] the mean as it stood
    // three analyses ago.
    std::memmove(vad->avgHistory, vad->avgHistory + 1, sizeof vad->avgHistory[0] * 3);
    for (KelInt k = 0; k <= 8; ++k) {
        KelInt64 s = 0;
        for (KelInt i = 0; i < 4; ++i) {
            s += vad->acHistory[i][k];
        }
        vad->avgHistory[3][k] = s / 4;
    }
    // The older average supplies the prediction filter and the newest is measured through it, so v
    // tells how well the earlier spectrum still fits. A change in v of less than 4457 / 65536,
    // about 0.068, counts as stationary.
    KelAudioDurbin(vad->avgHistory[0], vad, vad->lpc8, 8);
    CoefficientAutocorrelation(vad->lpc8, 8, vad->coefAc);

    const KelInt64 *A = vad->avgHistory[3];
    const KelInt64 v = A[0] == 0 ? 0 : static_cast<KelInt64>(SpectralProduct(A, vad->coefAc) / A[0]);
    const KelInt64 dv = v - vad->previousDistance;
    vad->stationary = (dv < 0 ? -dv : dv) < 4457 || vad->frameCounter < 6;
    vad->previousDistance = v;

    // Energy left after the frame passes the reference filter learned during noise. Noise like the
    // reference is strongly reduced, while other sounds keep more energy.
    const KelInt64 Er = static_cast<KelInt64>(SpectralProduct(R, vad->refSpectrum) / 65536);
    if (R[0] > 624999) {
        if (vad->z < 375809639 || ((vad->stationary || vad->frameCounter < 6) && !vad->periodic)) {
            // The floor adapts only after more than 8 noise-like analyses in a row; setting the
            // counter back to 9 below keeps it ready without letting it grow.
            if (++vad->floorCounter > 8) {
                // The floor first falls by 1/32, then rises by 1/16 if it is under three times Er.
                // A floor of 3200000 with Er 2000000 becomes 3100000, then 3293750.
                KelInt64 f = vad->energyFloor - vad->energyFloor / 32;
                if (f < 3 * Er) {
                    f = f + f / 16 < 3 * Er ? f + f / 16 : 3 * Er;
                }
                vad->energyFloor = f < Er + 81000000 ? f : Er + 81000000;
                std::memcpy(vad->refSpectrum, vad->coefAc, sizeof vad->refSpectrum);
                vad->floorCounter = 9;
            }
        } else {
            vad->floorCounter = 0;
        }
    } else {
        vad->energyFloor = 625000;
    }
    if (vad->energyFloor >= Er || vad->frameCounter < 2) {
        vad->aboveFloorCounter = 0;
        vad->aboveFloorRun = 0;
        // The hangover keeps a at 1 after the energy drops to the floor. One analysis above the
        // floor, starting from -1, earns one extra; after three in a row the counter is set to 5,
        // which lasts six analyses because 0 still counts.
        if (vad->energyHangover >= 0) {
            a = 1;
            --vad->energyHangover;
        } else {
            a = -1;
        }
    } else {
        ++vad->aboveFloorCounter;
        ++vad->energyHangover;
        if (vad->aboveFloorCounter > 2) {
            vad->energyHangover = 5;
            vad->aboveFloorCounter = 3;
        }
        ++vad->aboveFloorRun;
        a = 1;
    }

    const KelInt lag = vad->pitchLag;
    const KelInt64 *e = vad->residual;
    const KelInt64 rz = NormalizedCorrelation(Corr(e + lag, 161 - lag, lag), Energy(e + lag, 161 - lag),
                                              Energy(e, 161 - lag));
    // Taking the smaller value demands periodicity in the prediction residual too, so a strong
    // resonance alone does not pass as voice. The floor update above used the unreduced z; the
    // noise and voicing tests below use this one.
    if (rz < vad->z) {
        vad->z = rz;
    }

    KelInt fv = -1;
    for (KelInt b = 0; b < 2; ++b) {
        Wide s = 0;
        for (KelInt k = 0; k <= 16; ++k) {
            s += static_cast<Wide>(subBandFilterAuto[b][k]) * R[k];
        }
        // Small or negative sums become 1, so the energy stays positive.
        vad->bandEnergy[b] = s < (Wide{1} << 29) ? 1 : static_cast<KelInt64>(s >> 28);
        // Smoothing with weights 0.6 and 0.4. The vote below uses the raw energy, for a quick
        // response, while the noise and signal estimates use the smoothed one.
        vad->smoothedBand[b] = MulQ30(644245095, vad->smoothedBand[b]) + MulQ30(429496729, vad->bandEnergy[b]);
        const KelUint64 ratio = vad->noise[b] > 0 ? (static_cast<KelUint64>(vad->bandEnergy[b]) << 16) /
                                                        static_cast<KelUint64>(vad->noise[b])
                                                  : ~KelUint64{0} >> 8;
        const KelInt64 q = 10 * static_cast<KelInt64>((ratio + 32768) >> 16);
        const KelInt *t = snrVadThresh[vad->snrClass[b]];
        vad->bandDecision[b] = q <= t[0] ? -1 : (q <= t[1] ? 0 : 1);
        if (vad->bandDecision[b] > fv) {
            fv = vad->bandDecision[b];
        }
    }

    KelInt r;
    if (fv == 1) {
        vad->hangoverCounter = 0;
        ++vad->speechRun;
        r = 1;
    } else if (vad->speechRun > 0 || vad->inHangover) {
        vad->inHangover = false;
        ++vad->hangoverCounter;
        if (vad->hangoverCounter <= hangoverTimeThresh[vad->snrClass[0]]) {
            vad->inHangover = true;
            vad->speechRun = 0;
            r = 1;
        } else {
            vad->speechRun = 0;
            r = fv;
        }
    } else {
        r = fv;
        vad->speechRun = 0;
    }
    if (vad->frameCounter < 2) {
        vad->threeLevel = -1;
    } else {
        // A fall from 1 to -1 passes through 0 for one analysis.
        vad->threeLevel = (vad->threeLevel == 1 && r == -1) ? 0 : r;
    }
    KelInt D;
    if (fv > 0) {
        D = 1;
        ++vad->rawSpeechRun;
    } else {
        D = vad->threeLevel;
        vad->rawSpeechRun = 0;
    }

    // Noise-like means z below 0.35, or a stationary, non-periodic signal with z below 0.75. After
    // seven such analyses in a row the noise estimate grows by 3% per analysis; otherwise, once
    // initialised, by about 0.55%, and only in a high SNR class while below the band energy.
    const bool noiseLike = vad->z < 375809639 || (vad->stationary && !vad->periodic && vad->z < 805306368);
    vad->noiseCounter = noiseLike ? vad->noiseCounter + 1 : 0;
    if (vad->noiseCounter >= 7) {
        vad->noiseCounter = 7;
        for (KelInt b = 0; b < 2; ++b) {
            const KelInt64 grown = MulQ30(1105954079, vad->noise[b]);
            // The minimum step of 1 keeps small estimates growing when the multiplication
            // truncates the increase away.
            vad->noise[b] = grown > vad->noise[b] + 1 ? grown : vad->noise[b] + 1;
        }
    } else if (vad->initialised) {
        for (KelInt b = 0; b < 2; ++b) {
            const bool grow = b == 0 ? vad->snrClass[0] > 3 : vad->snrClass[1] >= 4;
            if (grow && vad->noise[b] < vad->smoothedBand[b]) {
                const KelInt64 grown = MulQ30(1079647404, vad->noise[b]);
                vad->noise[b] = grown > vad->noise[b] + 1 ? grown : vad->noise[b] + 1;
            }
        }
    }
    for (KelInt b = 0; b < 2; ++b) {
        // The estimate falls at once to any lower band energy but rises only by the slow steps
        // above. The lower limit also keeps it from being a zero divisor at the next analysis.
        KelInt64 n = vad->noise[b] < vad->smoothedBand[b] ? vad->noise[b] : vad->smoothedBand[b];
        const KelInt64 low = b == 0 ? 160 : 80;
        vad->noise[b] = n < low ? low : (n > 82000000 ? 82000000 : n);
    }

    vad->voicedCounter = vad->z > 483183821 ? vad->voicedCounter + 1 : 0;
    // Six analyses in a row with z above 0.45 mean real voice has been heard. From then on the
    // signal level is trusted for the SNR, and it decays by 3% per analysis during voicing so that
    // it can follow a quieter speaker.
    if (vad->voicedCounter >= 6) {
        vad->initialised = true;
        for (KelInt b = 0; b < 2; ++b) {
            vad->signal[b] = MulQ30(1041529569, vad->signal[b]);
        }
    }
    for (KelInt b = 0; b < 2; ++b) {
        if (vad->smoothedBand[b] > vad->signal[b]) {
            vad->signal[b] = vad->smoothedBand[b];
        }
        const KelUint64 ratio = vad->noise[b] == 0 ? (KelUint64{100000000} << 16)
                                                   : (static_cast<KelUint64>(vad->signal[b]) << 16) /
                                                             static_cast<KelUint64>(vad->noise[b]) +
                                                         0x8000;
        vad->snrRatio[b] = static_cast<KelInt64>(ratio);
        if (vad->initialised) {
            vad->snrClass[b] = SnrClassFromLog(KelAudioVadLog10(ratio), 65.6648);
        } else {
            // Before any voice has been heard, only the noise level sets the class, with quieter
            // noise giving a higher one. In band 0 a noise of 160 is 22 dB, so (59.5 - 22) / 5
            // gives class 7, while 82000000 gives class 0.
            const KelInt64 l = KelAudioVadLog10(static_cast<KelUint64>(vad->noise[b]));
            const KelInt64 v = (std::llround((b == 0 ? 59.5 : 49.5) * 4294967296.0) - 10 * l) / (KelInt64{5} << 32);
            vad->snrClass[b] = v < 0 ? 0 : (v > 7 ? 7 : static_cast<KelInt>(v));
        }
    }
    vad->lastD = D;
    vad->lastA = a;
}

// Sets only the detection state; the rate, channels, input buffer and resampler are left alone.
void ResetState(KelAudioVad *vad) {
    std::memset(vad->hp, 0, sizeof vad->hp);
    std::memset(vad->filtered, 0, sizeof vad->filtered);
    vad->decA = vad->decB = vad->decC = 0;
    std::memset(vad->decimated, 0, sizeof vad->decimated);
    std::memset(vad->residual, 0, sizeof vad->residual);
    std::memset(vad->acHistory, 0, sizeof vad->acHistory);
    std::memset(vad->avgHistory, 0, sizeof vad->avgHistory);
    std::memset(vad->lpc10, 0, sizeof vad->lpc10);
    std::memset(vad->lpc8, 0, sizeof vad->lpc8);
    std::memset(vad->refSpectrum, 0, sizeof vad->refSpectrum);
    // 6, -4, 1 in Q16 is the autocorrelation of the filter 1, -2, 1, which serves as the reference
    // until noise has been learned.
    vad->refSpectrum[0] = 6 * 65536;
    vad->refSpectrum[1] = -4 * 65536;
    vad->refSpectrum[2] = 65536;
    std::memset(vad->coefAc, 0, sizeof vad->coefAc);
    vad->frameCounter = 0;
    vad->analysisToggle = false;
    vad->pitchLag = 50;
    vad->validPitchLag = 0;
    // These starting lags lie at least 42 apart, so Steady cannot succeed on them.
    const KelInt lags[4] = {119, 69, 111, 37};
    std::memcpy(vad->lagHistory, lags, sizeof lags);
    vad->shortLags[0] = 25;
    vad->shortLags[1] = 42;
    vad->shortLags[2] = 59;
    std::memset(vad->shortValidLags, 0, sizeof vad->shortValidLags);
    vad->agreement[0] = vad->agreement[1] = 0;
    vad->periodic = false;
    vad->stationary = true;
    vad->previousDistance = 0;
    vad->z = 0;
    vad->correlationPeak = 0;
    vad->energyFloor = 70000000;
    vad->floorCounter = 9;
    vad->aboveFloorRun = 0;
    vad->aboveFloorCounter = 0;
    vad->energyHangover = -1;
    vad->speechRun = 0;
    vad->hangoverCounter = 10;
    vad->inHangover = false;
    vad->noiseCounter = 0;
    vad->voicedCounter = 0;
    vad->initialised = false;
    vad->bandEnergy[0] = vad->bandEnergy[1] = 0;
    vad->smoothedBand[0] = vad->signal[0] = 50000000;
    vad->smoothedBand[1] = vad->signal[1] = 5000000;
    // Starts at the upper limit, so the first band energies pull the estimate down to the actual
    // level.
    vad->noise[0] = vad->noise[1] = 82000000;
    vad->snrRatio[0] = vad->snrRatio[1] = 0;
    vad->snrClass[0] = vad->snrClass[1] = 0;
    vad->bandDecision[0] = vad->bandDecision[1] = -1;
    vad->rawSpeechRun = 0;
    vad->threeLevel = -1;
    vad->decision = 0;
    vad->lastD = 0;
    vad->lastA = 0;
    vad->energyOnly = 40000;
}

// One 10 ms frame; false when the resampler fails.
KelBool Frame(KelAudioVad *vad, const KelInt16 *frame, KelInt index, KelUint64 *energySum, KelInt *energyDb) {
    const KelInt m = vad->frameSize;
    bool silent = true;
    for (KelInt i = 0; i < m; ++i) {
        if (frame[i] < -29 || frame[i] > 29) {
            silent = false;
            break;
        }
    }
    // A frame within -29..29 changes no state: filters, resampler, counters and the analysis
    // toggle stay as they were. Its flags keep the false set by the caller and it adds nothing to
    // the energy sum.
    if (silent) {
        return true;
    }
    const KelInt ch = vad->numberOfChannels;
    KelInt16 at8k[80];
    if (vad->resampler != nullptr) {
        KelInt16 converted[(80 + 8) * 8];
        const KelUint inFrames = static_cast<KelUint>(m / ch);
        // converted has room for 88 frames of 8 channels, so a larger prediction is refused before
        // anything is written.
        if (KelAudioResamplerPredictedNumberOfOutputSamples(vad->resampler, inFrames) > 80 + 7) {
            return false;
        }
        KelUint bytes = 0;
        if (!KelAudioResamplerResample(vad->resampler, frame, vad->samplingRate, converted, 8000, &bytes, inFrames, 2,
                                       ch)) {
            return false;
        }
        // At 22050 and 11025 Hz a frame yields 79 or 80 samples: pad with the last one.
        const KelInt produced = static_cast<KelInt>(bytes / 2 / ch);
        for (KelInt n = 0; n < 80; ++n) {
            const KelInt src = n < produced ? n : produced - 1;
            at8k[n] = src >= 0 ? converted[src * ch] : 0;
        }
    } else {
        for (KelInt n = 0; n < 80; ++n) {
            at8k[n] = frame[n * ch];
        }
    }
    // Makes room for the 80 new samples; HighPass, Decimate and Pitch then need to run in this
    // order, each reading what the one before wrote.
    std::memmove(vad->filtered, vad->filtered + 80, sizeof(KelInt64) * 168);
    HighPass(vad, at8k, vad->filtered + 168);
    Decimate(vad, vad->filtered + 168);
    Pitch(vad);
    KelInt a = vad->lastA;
    if (vad->analysisToggle) {
        Analysis(vad, a);
    }
    // On frames without an analysis these are the verdicts of the previous one.
    const KelInt D = vad->lastD;
    a = vad->lastA;
    KelInt decision;
    // Without a band verdict there is no speech. With one, energy above the floor confirms it, as
    // do more than two direct band votes in a row, or one such vote in an analysis above the
    // floor; in other cases the previous decision holds.
    if (D < 1) {
        decision = 0;
    } else if (a > 0) {
        decision = 1;
    } else if (vad->rawSpeechRun > 2 || (vad->rawSpeechRun > 0 && vad->aboveFloorRun > 0)) {
        decision = 1;
    } else {
        decision = vad->decision;
    }
    vad->decision = decision;
    // The toggle starts false, so the first analysis falls on the second frame, when frameCounter
    // is 1.
    vad->analysisToggle = !vad->analysisToggle;
    // The counter stops at 300, far above the start-up limits of 2 and 6 it is compared with, so
    // it cannot overflow.
    if (vad->frameCounter < 300) {
        ++vad->frameCounter;
    }
    const KelUint64 sum = static_cast<KelUint64>(vad->smoothedBand[0] + vad->smoothedBand[1]);
    *energyDb = EnergyDb(sum);
    vad->speech[index] = decision != 0;
    vad->voiced[index] = vad->periodic && decision != 0;
    vad->activity[index] = D > 0 || decision != 0 || a > 0;
    *energySum += sum;
    return true;
}

}  // namespace

// Base-10 logarithm in Q32. Zero is treated as 1 and gives 0; above 2^31 the result stays at
// log10(2^31), about 9.33.
KelInt64 KelAudioVadLog10(KelUint64 x) {
    if (x == 0) {
        x = 1;
    }
    if (x > (KelUint64{1} << 31)) {
        return 40080333579LL;
    }
    return std::llround(std::log10(static_cast<double>(x)) * 4294967296.0);
}


// Levinson-Durbin recursion: turns autocorrelations R[0..order] into a prediction-error filter in
// Q16 with a leading 1.0. The order may be at most 16, and coefficients needs order + 1 entries.
// Without energy the result is the filter that passes its input unchanged.
void KelAudioDurbin(const KelInt64 *R, KelAudioVad *, KelInt64 *coefficients, KelInt order) {
    // Prediction-error filter a[0] = 1, a[1..p], computed in Q24 on 128-bit intermediates.
    constexpr KelInt64 one = KelInt64{1} << 24;
    constexpr KelInt64 limit = one - one / 10000;
    KelInt64 a[17] = {one};
    KelInt64 tmp[17];
    if (R[0] <= 0) {
        coefficients[0] = 65536;
        for (KelInt k = 1; k <= order; ++k) {
            coefficients[k] = 0;
        }
        return;
    }
    Wide error = R[0];
    for (KelInt i = 1; i <= order; ++i) {
        Wide acc = 0;
        for (KelInt j = 0; j < i; ++j) {
            acc += static_cast<Wide>(a[j]) * R[i - j];
        }
        KelInt64 k = error == 0 ? 0 : static_cast<KelInt64>(-acc / error);
        // Keeping the reflection coefficient within 0.9999 keeps the filter stable despite
        // rounding.
        k = k > limit ? limit : (k < -limit ? -limit : k);
        // The update combines a[j] with a[i - j], so it needs the old values of both.
        std::memcpy(tmp, a, sizeof a);
        for (KelInt j = 1; j < i; ++j) {
            a[j] = tmp[j] + static_cast<KelInt64>((static_cast<Wide>(k) * tmp[i - j]) >> 24);
        }
        a[i] = k;
        // The error shrinks by the factor 1 - k * k; the lower limit of 1 guards the next
        // division.
        error = error - ((error * k) >> 24) * k / one;
        if (error <= 0) {
            error = 1;
        }
    }
    for (KelInt k = 0; k <= order; ++k) {
        coefficients[k] = a[k] / 256;
    }
}

// Returns null for 1 to 8 channels or 8000 to 48000 Hz not being met, or when a part cannot be
// built; parts built earlier are then released. The resampler exists only when the rate is not
// 8000, and Frame uses its pointer to choose the path.
KelAudioVad *KelAudioVadConstruct(KelAudioVad *vad, KelUint samplingRate, KelInt numberOfChannels, KelInt frameSize,
                                  KelAllocator *allocator) {
    std::memset(static_cast<void *>(vad), 0, sizeof *vad);
    if (numberOfChannels < 1 || numberOfChannels > 8 || samplingRate < 8000 || samplingRate > 48000) {
        return nullptr;
    }
    vad->enabled = true;
    vad->numberOfChannels = numberOfChannels;
    vad->samplingRate = samplingRate;
    vad->allocator = allocator;
    // Frames are always 10 ms of interleaved samples inside.
    vad->frameSize = static_cast<KelInt>(samplingRate * 10 * numberOfChannels / 1000);
    // The caller's frame size in 8 kHz samples per channel: 320 at 32000 Hz mono gives 80. It does
    // not affect the 10 ms frames used inside.
    vad->frameLength8k = frameSize * 8000 / static_cast<KelInt>(samplingRate * numberOfChannels);
    if (KelAudioCircularBufferConstruct(&vad->input, allocator) == nullptr) {
        return nullptr;
    }
    KelAudioCircularBufferSetDelay(&vad->input, static_cast<KelUint>(vad->frameSize));
    if (samplingRate != 8000) {
        void *block = KelAllocatorAllocate(allocator, sizeof(KelAudioResampler));
        if (block == nullptr) {
            KelAudioCircularBufferDestruct(&vad->input);
            return nullptr;
        }
        vad->resampler = static_cast<KelAudioResampler *>(block);
        if (KelAudioResamplerConstructWithDelay(vad->resampler, samplingRate, 8000, 2, numberOfChannels, allocator) ==
            nullptr) {
            KelAllocatorDeallocate(allocator, block, sizeof(KelAudioResampler));
            KelAudioCircularBufferDestruct(&vad->input);
            return nullptr;
        }
    }
    ResetState(vad);
    return vad;
}

KelAudioVad *KelAudioVadConstructDefault(KelAudioVad *vad, KelAllocator *allocator) {
    return KelAudioVadConstruct(vad, 32000, 1, 320, allocator);
}

void KelAudioVadDestruct(KelAudioVad *vad) {
    if (vad->resampler != nullptr) {
        KelAudioResamplerDestruct(vad->resampler);
        KelAllocatorDeallocate(vad->allocator, vad->resampler, sizeof(KelAudioResampler));
        vad->resampler = nullptr;
    }
    KelAudioCircularBufferDestruct(&vad->input);
}

// Adds a block of any length that fits and processes the frames it completes. The return value is
// the number of complete frames, 0 for a refused block. speech and voiced are true if any frame
// was, while the detector keeps the flags per frame.
KelInt KelAudioVadComputeVadAndEnergy(KelAudioVad *vad, KelInt16 *samples, KelUint numberOfSamples,
                                      KelInt *energyDb, KelBool *speech, KelBool *voiced) {
    *speech = false;
    *voiced = false;
    std::memset(vad->speech, 0, sizeof vad->speech);
    std::memset(vad->voiced, 0, sizeof vad->voiced);
    std::memset(vad->activity, 0, sizeof vad->activity);
    const KelUint m = static_cast<KelUint>(vad->frameSize);
    const KelUint residue = KelAudioCircularBufferGetResidueDataSize(&vad->input);
    // Leftover samples count too: at 32000 Hz mono a frame is 320, so 100 left over plus 700 new
    // make 2 frames, with 160 too few for a third.
    const KelUint n = (numberOfSamples + residue) / m;
    const KelUint held = KelAudioCircularBufferGetReadableSize(&vad->input);
    // Tested before anything is added, so a refused block leaves the input buffer and detection
    // state as they were.
    if (n > static_cast<KelUint>(kelAudioVadMaxFrames) || held + numberOfSamples >= vad->input.size) {
        KEL_LOG_WARNING(kelAudioLogCategory, "Voice detection refused a block of %u samples (%u frames)",
                        numberOfSamples, n);
        vad->framesInLastCall = 0;
        return 0;
    }
    vad->framesInLastCall = static_cast<KelInt>(n);
    KelAudioCircularBufferAddSamples(&vad->input, samples, numberOfSamples);
    KelUint64 total = 0;
    KelInt16 frame[960 * 8 / 8 * 8];
    for (KelUint i = 0; i < n; ++i) {
        KelAudioCircularBufferGetAudioProcSamples(&vad->input, frame, m);
        // When disabled, each frame counts as speech, voiced and active, and only the smoothed
        // mean square of the first channel is computed.
        if (!vad->enabled) {
            KelUint64 sq = 0;
            const KelInt ch = vad->numberOfChannels;
            for (KelUint k = 0; k < m / ch; ++k) {
                sq += static_cast<KelUint64>(frame[k * ch] * frame[k * ch]);
            }
            vad->energyOnly = MulQ30(644245095, vad->energyOnly) +
                              MulQ30(429496729, static_cast<KelInt64>(sq / (m / ch)));
            *energyDb = EnergyDb(static_cast<KelUint64>(vad->energyOnly));
            vad->speech[i] = vad->voiced[i] = vad->activity[i] = true;
            total += static_cast<KelUint64>(vad->energyOnly);
        } else if (!Frame(vad, frame, static_cast<KelInt>(i), &total, energyDb)) {
            // A resampler failure ends the call early: later frames keep their false flags and the
            // final read into samples is skipped.
            return static_cast<KelInt>(n);
        }
        *speech = *speech || vad->speech[i];
        *voiced = *voiced || vad->voiced[i];
    }
    if (n >= 1) {
        // The reported level is the mean over all frames, with near-silent ones counting as 0; it
        // replaces the per-frame values. With no complete frame, energyDb is not written.
        KelUint64 mean = total / n;
        if (mean >= (KelUint64{1} << 31)) {
            mean = KelUint64{1} << 31;
        }
        *energyDb = EnergyDb(mean == 0 ? 1 : mean);
    }
    if (KelAudioCircularBufferGetReadableSize(&vad->input) >= numberOfSamples) {
        KelAudioCircularBufferGetSamples(&vad->input, samples, numberOfSamples);
    }
    return static_cast<KelInt>(n);
}

// Runs the full detection, so the detector's state and per-frame flags advance as usual; only the
// two summary flags are dropped.
KelInt KelAudioVadComputeEnergyOnly(KelAudioVad *vad, KelInt16 *samples, KelUint numberOfSamples, KelInt *energyDb) {
    KelBool speech = false;
    KelBool voiced = false;
    return KelAudioVadComputeVadAndEnergy(vad, samples, numberOfSamples, energyDb, &speech, &voiced);
}
