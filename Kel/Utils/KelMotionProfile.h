// Motion profiles map the normalised time of an animation (0 to 1) to a
// normalised position (0 to 1), so that moving tiles glide rather than jump:
// constant velocity, constant acceleration (accelerate, coast, brake) or
// constant jerk (the acceleration itself ramps). Times below 0 give 0, above 1
// give 1.
#ifndef KEL_UTILS_KELMOTIONPROFILE_H
#define KEL_UTILS_KELMOTIONPROFILE_H

#include "Kel/Utils/KelTypes.h"

struct KelMotionProfile;

using KelMotionProfileGetPositionFunc = double (*)(const KelMotionProfile *profile, double t);

struct KelMotionProfilePlugIn {
    KelMotionProfileGetPositionFunc getPosition;
};

KelMotionProfilePlugIn *KelMotionProfilePlugInConstruct(KelMotionProfilePlugIn *plugIn,
                                                        KelMotionProfileGetPositionFunc getPosition);
void KelMotionProfilePlugInDestruct(KelMotionProfilePlugIn *plugIn);

// First member of every profile record.
struct KelMotionProfile {
    const KelMotionProfilePlugIn *plugIn;
};

KelMotionProfile *KelMotionProfileConstructBase(KelMotionProfile *profile, const KelMotionProfilePlugIn *plugIn);
void KelMotionProfileDestruct(KelMotionProfile *profile);
double KelMotionProfileGetPosition(const KelMotionProfile *profile, double t);

// Position = t clamped to [0, 1].
struct KelConstVelMotionProfile {
    KelMotionProfile base;
};

// Accelerates for the fraction x of the time, coasts, and brakes for the last x.
struct KelConstAccelMotionProfile {
    KelMotionProfile base;
    double x;
    double accelCoefficient;  // p(s) = accelCoefficient * s^2 while accelerating
    double coastSlope;        // p(s) = coastSlope * s - coastOffset while coasting
    double coastOffset;
};

// Jerk phases end at t1 = b, t2 = a - b and t3 = a (then coasting), mirrored
// for the second half.
struct KelConstJerkMotionProfile {
    KelMotionProfile base;
    double t1;
    double t2;
    double t3;
    double piece[4][4];  // p(s) = piece[i][0] s^3 + piece[i][1] s^2 + piece[i][2] s + piece[i][3]
};

KelConstVelMotionProfile *KelConstVelMotionProfileConstruct(KelConstVelMotionProfile *profile);
void KelConstVelMotionProfileDestruct(KelConstVelMotionProfile *profile);
KelMotionProfile *KelConstVelMotionProfileGetBase(KelConstVelMotionProfile *profile);

// Null unless 0 < x < 0.5.
KelConstAccelMotionProfile *KelConstAccelMotionProfileConstructEx(KelConstAccelMotionProfile *profile, double x);
KelConstAccelMotionProfile *KelConstAccelMotionProfileConstruct(KelConstAccelMotionProfile *profile);  // x = 0.25
void KelConstAccelMotionProfileDestruct(KelConstAccelMotionProfile *profile);
KelMotionProfile *KelConstAccelMotionProfileGetBase(KelConstAccelMotionProfile *profile);

// Null unless b > 0, 2b < a and a < 0.5.
KelConstJerkMotionProfile *KelConstJerkMotionProfileConstructEx(KelConstJerkMotionProfile *profile, double a,
                                                                double b);
KelConstJerkMotionProfile *KelConstJerkMotionProfileConstruct(KelConstJerkMotionProfile *profile);  // (0.375, 0.125)
void KelConstJerkMotionProfileDestruct(KelConstJerkMotionProfile *profile);
KelMotionProfile *KelConstJerkMotionProfileGetBase(KelConstJerkMotionProfile *profile);

// The process-wide defaults, which exist while the Utils module runs (asserted).
KelMotionProfile *KelConstVelMotionProfileGetDefault(void);
KelMotionProfile *KelConstAccelMotionProfileGetDefault(void);
KelMotionProfile *KelConstJerkMotionProfileGetDefault(void);

// Entry of the Utils module's table: builds and drops the defaults.
KelBool KelMotionProfileInitialize_(void);
void KelMotionProfileUninitialize_(void);

#endif
