// KelAudioRFFT: a real FFT of a power-of-two length N (2 to 4096). The
// forward transform packs the N / 2 + 1 distinct spectrum values into N
// floats: X0, Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1), X(N/2). Every
// table is built at construction, so transforms allocate nothing; the work
// area lives on the transform's stack.
#ifndef KEL_AUDIO_KELAUDIORFFT_H
#define KEL_AUDIO_KELAUDIORFFT_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

// One stage's twiddles: length complex values, each a real then an imaginary float.
struct KelAudioComplexArray {
    float *data;
    KelUint length;
    KelUint floatCount;
    KelAllocator *allocator;
};

KelAudioComplexArray *KelAudioComplexArrayConstruct(KelAudioComplexArray *array, KelUint length,
                                                    KelAllocator *allocator);
void KelAudioComplexArrayDestruct(KelAudioComplexArray *array);
// Copies count complex values (2 * count floats); false when count differs from the array's length.
KelBool KelAudioComplexArrayInsertComplexInput(KelAudioComplexArray *array, const float *values, KelUint count);

inline constexpr KelUint kelAudioRFFTMaxLength = 4096;

struct KelAudioRFFT {
    KelUint length;
    KelAudioComplexArray *forwardWkn;  // log2Length stages; stage s has 2^s values
    KelAudioComplexArray *inverseWkn;
    KelUint log2Length;
    KelUint32 *bitReverse;
    KelUint32 *inverseIndex;
    float scale;  // 1 / N
    KelBool scaleForward;
    KelAllocator *allocator;
};

// Null (every field clear) for a length that is not a power of two, below 2
// or above 4096, or when an allocation fails.
KelAudioRFFT *KelAudioRFFTConstruct(KelAudioRFFT *fft, KelUint length, KelAllocator *allocator);
void KelAudioRFFTDestruct(KelAudioRFFT *fft);
// True: the forward transform carries the factor 1 / N; false: the inverse does.
void KelAudioRFFTScaleForward(KelAudioRFFT *fft, KelBool scaleForward);
// length must equal the record's (false, output untouched, otherwise).
// input and output may be the same array.
KelBool KelAudioRFFTForwardTransform(const KelAudioRFFT *fft, const float *input, KelUint length, float *output);
KelBool KelAudioRFFTInverseTransform(const KelAudioRFFT *fft, const float *input, KelUint length, float *output);

// The butterfly passes, one stage of length d (4 <= d <= N) over the whole
// work area of N complex values (re, im pairs), with that stage's twiddles.
// The portable form and the SSE2 form give the same bits: the SSE2 form does
// the same multiplications and additions, two complex values at a time
// (four for the AVX form).
using KelAudioRFFTStageFn = void (*)(float *work, KelUint length, KelUint d, const float *twiddles);
void KelAudioRFFTForwardStage_C_(float *work, KelUint length, KelUint d, const float *twiddles);
void KelAudioRFFTForwardStage_SSE2_(float *work, KelUint length, KelUint d, const float *twiddles);
void KelAudioRFFTInverseStage_C_(float *work, KelUint length, KelUint d, const float *twiddles);
void KelAudioRFFTInverseStage_SSE2_(float *work, KelUint length, KelUint d, const float *twiddles);
// Four complex values at a time; built with a function target, run only where AVX is present.
void KelAudioRFFTForwardStage_AVX_(float *work, KelUint length, KelUint d, const float *twiddles);
void KelAudioRFFTInverseStage_AVX_(float *work, KelUint length, KelUint d, const float *twiddles);

struct KelAudioRFFTKernels {
    KelAudioRFFTStageFn forwardStage;
    KelAudioRFFTStageFn inverseStage;
};
// The stage kernels a processor with these features (KEL_CPU_FEATURE_* bits) runs.
KelAudioRFFTKernels KelAudioRFFTKernelsFromFeatures(KelUint32 features);

#endif
