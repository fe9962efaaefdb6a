#include "Kel/Audio/KelAudioRFFT.h"

#include <cmath>
#include <cstring>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Os/KelLog.h"

namespace {

// Above this the length check reports; the largest power of two below it is 4096.
constexpr KelUint kLengthLimit = 4192;

void ClearFields(KelAudioRFFT *fft) { std::memset(static_cast<void *>(fft), 0, sizeof *fft); }

KelAudioComplexArray *AllocateStageArrays(KelUint count, KelAllocator *allocator) {
    auto *arrays = static_cast<KelAudioComplexArray *>(
        KelAllocatorAllocateArray_(allocator, count, sizeof(KelAudioComplexArray)));
    if (arrays != nullptr) {
        std::memset(static_cast<void *>(arrays), 0, count * sizeof(KelAudioComplexArray));
    }
    return arrays;
}

void FreeStageArrays(KelAudioComplexArray *arrays, KelUint count, KelAllocator *allocator) {
    if (arrays == nullptr) {
        return;
    }
    for (KelUint s = 0; s < count; ++s) {
        KelAudioComplexArrayDestruct(&arrays[s]);
    }
    KelAllocatorDeallocate(allocator, arrays, count * sizeof(KelAudioComplexArray));
}

void ReleaseAll(KelAudioRFFT *fft) {
    KelAllocator *allocator = fft->allocator;
    if (allocator != nullptr) {
        FreeStageArrays(fft->forwardWkn, fft->log2Length, allocator);
        FreeStageArrays(fft->inverseWkn, fft->log2Length, allocator);
        if (fft->bitReverse != nullptr) {
            KelAllocatorDeallocate(allocator, fft->bitReverse, fft->length * sizeof(KelUint32));
        }
        if (fft->inverseIndex != nullptr) {
            KelAllocatorDeallocate(allocator, fft->inverseIndex, fft->length * sizeof(KelUint32));
        }
    }
    ClearFields(fft);
}

KelBool AllocateObjects(KelAudioRFFT *fft) {
    KelAllocator *allocator = fft->allocator;
    fft->bitReverse = static_cast<KelUint32 *>(KelAllocatorAllocateArray_(allocator, fft->length, sizeof(KelUint32)));
    fft->inverseIndex =
        static_cast<KelUint32 *>(KelAllocatorAllocateArray_(allocator, fft->length, sizeof(KelUint32)));
    fft->forwardWkn = AllocateStageArrays(fft->log2Length, allocator);
    fft->inverseWkn = AllocateStageArrays(fft->log2Length, allocator);
    if (fft->bitReverse == nullptr || fft->inverseIndex == nullptr || fft->forwardWkn == nullptr ||
        fft->inverseWkn == nullptr) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with allocate objects function inside fft object.\n");
        return false;
    }
    return true;
}

// The twiddles of one direction, stage by stage for l = 2, 4, ... N.
KelBool ConstructWknArray(KelAudioRFFT *fft, KelAudioComplexArray *arrays, KelBool forward) {
    KelAllocator *allocator = fft->allocator;
    auto *values = static_cast<float *>(KelAllocatorAllocateArray_(allocator, fft->length, sizeof(float)));
    if (values == nullptr) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with allocating inside construct wkn array");
        return false;
    }
    KelUint stages = 0;
    KelBool ok = true;
    for (KelUint l = 2; l <= fft->length && ok; l *= 2) {
        const KelUint half = l / 2;
        for (KelUint j = 0; j < half; ++j) {
            const float theta = (static_cast<float>(j) * 6.2831855f) / static_cast<float>(l);
            const double c = std::cos(static_cast<double>(theta));
            const double s = std::sin(static_cast<double>(theta));
            values[2 * j] = static_cast<float>(forward ? std::fabs(c) : c);
            values[2 * j + 1] = static_cast<float>(forward ? s : -s);
        }
        if (KelAudioComplexArrayConstruct(&arrays[stages], half, allocator) == nullptr) {
            KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with building wkn array");
            ok = false;
        } else if (!KelAudioComplexArrayInsertComplexInput(&arrays[stages], values, half)) {
            KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with filling up wkn array");
            ok = false;
        } else {
            ++stages;
        }
    }
    KelAllocatorDeallocate(allocator, values, fft->length * sizeof(float));
    if (ok && stages != fft->log2Length) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "something went wrong with creating wkn's the numbers don't add up.");
        ok = false;
    }
    return ok;
}

KelBool ConstructObjects(KelAudioRFFT *fft) {
    if (!ConstructWknArray(fft, fft->forwardWkn, true) || !ConstructWknArray(fft, fft->inverseWkn, false)) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't construct wkn array.");
        return false;
    }
    return true;
}

}  // namespace

KelAudioComplexArray *KelAudioComplexArrayConstruct(KelAudioComplexArray *array, KelUint length,
                                                    KelAllocator *allocator) {
    array->allocator = allocator;
    array->length = length;
    array->floatCount = 2 * length;
    array->data = static_cast<float *>(KelAllocatorAllocateArray_(allocator, array->floatCount, sizeof(float)));
    if (array->data == nullptr) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't allocate complex array data.");
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't allocate complex array objects.");
        array->length = 0;
        array->floatCount = 0;
        return nullptr;
    }
    return array;
}

void KelAudioComplexArrayDestruct(KelAudioComplexArray *array) {
    if (array->data != nullptr) {
        KelAllocatorDeallocate(array->allocator, array->data, array->floatCount * sizeof(float));
    }
    array->data = nullptr;
    array->length = 0;
    array->floatCount = 0;
}

KelBool KelAudioComplexArrayInsertComplexInput(KelAudioComplexArray *array, const float *values, KelUint count) {
    if (count != array->length) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "complex array input length doesn't match.");
        return false;
    }
    std::memcpy(array->data, values, array->floatCount * sizeof(float));
    return true;
}

KelAudioRFFT *KelAudioRFFTConstruct(KelAudioRFFT *fft, KelUint length, KelAllocator *allocator) {
    ClearFields(fft);
    if ((length & (length - 1)) != 0 || length < 2) {
        // Lengths 0 and 1 have no transform of this shape.
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "input length should be a power of 2");
        return nullptr;
    }
    if (length > kLengthLimit) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "input length should be less than or equal to %u", kLengthLimit);
        return nullptr;
    }
    fft->length = length;
    fft->allocator = allocator;
    fft->scale = 1.0f / static_cast<float>(length);
    fft->scaleForward = false;
    for (KelUint n = length; n > 1; n /= 2) {
        ++fft->log2Length;
    }
    if (!AllocateObjects(fft)) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't allocate fft objects");
        ReleaseAll(fft);
        return nullptr;
    }
    if (!ConstructObjects(fft)) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "can't construct fft objects.");
        ReleaseAll(fft);
        return nullptr;
    }
    KelUint32 *br = fft->bitReverse;
    br[0] = 0;
    for (KelUint o = 1; o < length; o *= 2) {
        for (KelUint k = 0; k < o; ++k) {
            br[k] *= 2;
        }
        for (KelUint k = 0; k < o; ++k) {
            br[o + k] = br[k] + 1;
        }
    }
    for (KelUint j = 0; j < length; ++j) {
        fft->inverseIndex[j] = (j % 2 == 0) ? 2 * br[j] : 2 * length - 2 * br[j];
    }
    return fft;
}

void KelAudioRFFTDestruct(KelAudioRFFT *fft) { ReleaseAll(fft); }

void KelAudioRFFTScaleForward(KelAudioRFFT *fft, KelBool scaleForward) { fft->scaleForward = scaleForward; }

KelBool KelAudioRFFTForwardTransform(const KelAudioRFFT *fft, const float *input, KelUint length, float *output) {
    if (length != fft->length || length < 2) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "input length and fft length don't match.");
        return false;
    }
    const KelUint n = length;
    float w[2 * kelAudioRFFTMaxLength];  // complex values: re, im
    const float k = fft->scaleForward ? fft->scale : 1.0f;
    for (KelUint i = 0; i < n / 2; ++i) {
        const float a = input[fft->bitReverse[2 * i]] * k;
        const float b = input[fft->bitReverse[2 * i + 1]] * k;
        w[4 * i] = a + b;
        w[4 * i + 1] = 0.0f;
        w[4 * i + 2] = a - b;
        w[4 * i + 3] = 0.0f;
    }
    KelUint stage = 1;
    for (KelUint d = 4; d <= n; d *= 2, ++stage) {
        const KelAudioComplexArray *tw = &fft->forwardWkn[stage];
        if (tw->length != d / 2) {
            KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with wkn length");
            return false;
        }
        const KelUint half = d / 2;
        const KelUint quarter = d / 4;
        for (KelUint g = 0; g < n; g += d) {
            float *e = w + 2 * g;
            float *o = w + 2 * (g + half);
            const float diff = e[0] - o[0];
            o[0] = diff;  // position d / 2
            e[0] = (e[0] - diff) + e[0];
            for (KelUint j = 1; j < quarter; ++j) {
                const float c = tw->data[2 * j];
                const float s = tw->data[2 * j + 1];
                const float orr = o[2 * j];
                const float oi = o[2 * j + 1];
                const float tr = orr * c + oi * s;
                const float ti = oi * c - orr * s;
                const float er = e[2 * j];
                const float ei = e[2 * j + 1];
                e[2 * (half - j)] = er - tr;
                e[2 * (half - j) + 1] = ti - ei;
                e[2 * j] = er + tr;
                e[2 * j + 1] = ei + ti;
            }
            e[2 * quarter + 1] = -o[2 * quarter];
        }
    }
    output[0] = w[0];
    for (KelUint i = 1; i < n / 2; ++i) {
        output[2 * i - 1] = w[2 * i];
        output[2 * i] = w[2 * i + 1];
    }
    output[n - 1] = w[n];
    return true;
}

KelBool KelAudioRFFTInverseTransform(const KelAudioRFFT *fft, const float *input, KelUint length, float *output) {
    if (length != fft->length || length < 2) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "input length and fft length don't match.");
        return false;
    }
    const KelUint n = length;
    const float c = fft->scaleForward ? 1.0f : fft->scale;
    if (fft->inverseWkn[0].length != 1) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with wkn length");
        return false;
    }
    if (n == 2) {
        const float p0 = input[0];
        const float p1 = input[1];
        output[0] = (p0 + p1) * c;
        output[1] = (p0 - p1) * c;
        return true;
    }
    float w[2 * kelAudioRFFTMaxLength];
    w[0] = input[0] + input[n - 1];
    w[1] = 0.0f;
    w[2] = input[0] - input[n - 1];
    w[3] = 0.0f;
    for (KelUint m = 1; m < n / 2; ++m) {
        const KelUint e = fft->inverseIndex[2 * m];
        const KelUint o = fft->inverseIndex[2 * m + 1];
        const float ar = input[e - 1];
        const float ai = input[e];
        const float br = input[o - 1];
        const float bi = input[o];
        w[4 * m] = ar + br;
        w[4 * m + 1] = bi - ai;
        w[4 * m + 2] = ar - br;
        w[4 * m + 3] = -ai - bi;
    }
    KelUint stage = 1;
    for (KelUint d = 4; d < n; d *= 2, ++stage) {
        const KelAudioComplexArray *tw = &fft->inverseWkn[stage];
        if (tw->length != d / 2) {
            KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with wkn length");
            return false;
        }
        const KelUint half = d / 2;
        for (KelUint g = 0; g < n; g += d) {
            float *lo = w + 2 * g;
            float *hi = w + 2 * (g + half);
            for (KelUint j = 0; j < half; ++j) {
                const float wr = tw->data[2 * j];
                const float wi = tw->data[2 * j + 1];
                const float xr = hi[2 * j];
                const float xi = hi[2 * j + 1];
                const float tr = wr * xr - wi * xi;
                const float ti = wr * xi + wi * xr;
                const float ur = lo[2 * j];
                const float ui = lo[2 * j + 1];
                lo[2 * j] = ur + tr;
                lo[2 * j + 1] = ui + ti;
                hi[2 * j] = ur - tr;
                hi[2 * j + 1] = ui - ti;
            }
        }
    }
    const KelAudioComplexArray *tw = &fft->inverseWkn[stage];
    if (tw->length != n / 2) {
        KEL_LOG_ERROR(kelAudioRfftLogCategory, "problem with wkn length");
        return false;
    }
    // Every value was read into w above, so writing output may overwrite input.
    for (KelUint j = 0; j < n / 2; ++j) {
        const float t = tw->data[2 * j] * w[2 * (j + n / 2)] - tw->data[2 * j + 1] * w[2 * (j + n / 2) + 1];
        output[j] = (w[2 * j] + t) * c;
        output[j + n / 2] = (w[2 * j] - t) * c;
    }
    return true;
}
