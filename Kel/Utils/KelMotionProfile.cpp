/*
 * Evaluates motion curves through a one-function plug-in table held in each profile's base.
 * Constructors work out the curve coefficients once, so a position query only picks a piece and
 * evaluates a polynomial. The two accelerating curves define just the first half of the motion,
 * and a shared helper mirrors it. Default profiles live in static storage and are filled by a
 * counted init table, which must have run before their getters are called.
 */
#include "Kel/Utils/KelMotionProfile.h"

#include "Kel/Utils/KelMisc.h"

namespace {

// The accelerating profiles are point-symmetric about (0.5, 0.5): the first
// half follows p(s), the second half mirrors it.
template <typename HalfCurve>
double Symmetric(double t, HalfCurve p) {
    // p is only called with values from 0 to 0.5, so a half curve needs no clamping of its own.
    // For example, t = 0.75 gives 1 - p(0.25), and t above 1 makes s negative and gives 1.
    if (t <= 0.5) {
        return t < 0.0 ? 0.0 : p(t);
    }
    const double s = 1.0 - t;
    return 1.0 - (s < 0.0 ? 0.0 : p(s));
}

double ConstVelGetPosition(const KelMotionProfile *, double t) {
    if (t < 0.0) {
        return 0.0;
    }
    return t > 1.0 ? 1.0 : t;
}

double ConstAccelGetPosition(const KelMotionProfile *base, double t) {
    // The cast is valid because base is the first member of the record, and only this type's
    // constructor installs this function.
    const auto *profile = reinterpret_cast<const KelConstAccelMotionProfile *>(base);
    return Symmetric(t, [profile](double s) {
        // Both formulas agree at s = x, so the position does not jump there. With x = 0.25 each
        // gives 1/6.
        if (s <= profile->x) {
            return profile->accelCoefficient * s * s;
        }
        return profile->coastSlope * s - profile->coastOffset;
    });
}

double ConstJerkGetPosition(const KelMotionProfile *base, double t) {
    const auto *profile = reinterpret_cast<const KelConstJerkMotionProfile *>(base);
    return Symmetric(t, [profile](double s) {
        // Picks the phase: rising acceleration, steady acceleration, falling acceleration,
        // coasting. A time exactly on a boundary takes the later piece, which has the same value
        // there.
        const int i = s < profile->t1 ? 0 : s < profile->t2 ? 1 : s < profile->t3 ? 2 : 3;
        const double *c = profile->piece[i];
        // Horner form of the cubic, highest power first.
        return ((c[0] * s + c[1]) * s + c[2]) * s + c[3];
    });
}

const KelMotionProfilePlugIn constVelPlugIn = {ConstVelGetPosition};
const KelMotionProfilePlugIn constAccelPlugIn = {ConstAccelGetPosition};
const KelMotionProfilePlugIn constJerkPlugIn = {ConstJerkGetPosition};

// The defaults, built by the module's own table.
KelInt initCount = 0;
KelConstVelMotionProfile defaultConstVel;
KelConstAccelMotionProfile defaultConstAccel;
KelConstJerkMotionProfile defaultConstJerk;

KelBool DefaultConstVelMotionProfileInitialize() {
    return KelConstVelMotionProfileConstruct(&defaultConstVel) != nullptr;
}
KelBool DefaultConstAccelMotionProfileInitialize() {
    return KelConstAccelMotionProfileConstruct(&defaultConstAccel) != nullptr;
}
KelBool DefaultConstJerkMotionProfileInitialize() {
    return KelConstJerkMotionProfileConstruct(&defaultConstJerk) != nullptr;
}
// The defaults own nothing that needs releasing, and a later initialise simply fills the same
// records again.
void DefaultMotionProfileUninitialize() {}

const KelInitTableEntry motionProfileTable[] = {
    {DefaultConstVelMotionProfileInitialize, DefaultMotionProfileUninitialize},
    {DefaultConstAccelMotionProfileInitialize, DefaultMotionProfileUninitialize},
    {DefaultConstJerkMotionProfileInitialize, DefaultMotionProfileUninitialize},
};
constexpr KelSizeT motionProfileTableCount = sizeof motionProfileTable / sizeof motionProfileTable[0];

}  // namespace

KelMotionProfilePlugIn *KelMotionProfilePlugInConstruct(KelMotionProfilePlugIn *plugIn,
                                                        KelMotionProfileGetPositionFunc getPosition) {
    plugIn->getPosition = getPosition;
    return plugIn;
}

void KelMotionProfilePlugInDestruct(KelMotionProfilePlugIn *) {}

KelMotionProfile *KelMotionProfileConstructBase(KelMotionProfile *profile, const KelMotionProfilePlugIn *plugIn) {
    // Only the pointer is stored, so the plug-in must outlive the profile.
    profile->plugIn = plugIn;
    return profile;
}

void KelMotionProfileDestruct(KelMotionProfile *) {}

double KelMotionProfileGetPosition(const KelMotionProfile *profile, double t) {
    return profile->plugIn->getPosition(profile, t);
}

// ---- Constant velocity

KelConstVelMotionProfile *KelConstVelMotionProfileConstruct(KelConstVelMotionProfile *profile) {
    KelMotionProfileConstructBase(&profile->base, &constVelPlugIn);
    return profile;
}

void KelConstVelMotionProfileDestruct(KelConstVelMotionProfile *) {}

KelMotionProfile *KelConstVelMotionProfileGetBase(KelConstVelMotionProfile *profile) { return &profile->base; }

// ---- Constant acceleration

KelConstAccelMotionProfile *KelConstAccelMotionProfileConstructEx(KelConstAccelMotionProfile *profile, double x) {
    // Written as a negated range so that NaN is refused too. The record is untouched on failure.
    // An x of 0 would divide by zero below, and x under 0.5 leaves time to coast before the
    // midpoint.
    if (!(x > 0.0 && x < 0.5)) {
        return nullptr;
    }
    KelMotionProfileConstructBase(&profile->base, &constAccelPlugIn);
    profile->x = x;
    // The coefficients make position and speed continuous at x and put the midpoint at 0.5. For x
    // = 0.25 they are 8/3, 4/3 and 1/6, so p(0.5) = 2/3 - 1/6 = 0.5.
    profile->accelCoefficient = 1.0 / (2.0 * x * (1.0 - x));
    profile->coastSlope = 1.0 / (1.0 - x);
    profile->coastOffset = x / (2.0 * (1.0 - x));
    return profile;
}

KelConstAccelMotionProfile *KelConstAccelMotionProfileConstruct(KelConstAccelMotionProfile *profile) {
    return KelConstAccelMotionProfileConstructEx(profile, 0.25);
}

void KelConstAccelMotionProfileDestruct(KelConstAccelMotionProfile *) {}

KelMotionProfile *KelConstAccelMotionProfileGetBase(KelConstAccelMotionProfile *profile) { return &profile->base; }

// ---- Constant jerk

KelConstJerkMotionProfile *KelConstJerkMotionProfileConstructEx(KelConstJerkMotionProfile *profile, double a,
                                                                double b) {
    // b > 0 keeps d from being zero, 2b < a keeps t1 below t2, and a < 0.5 ends the ramp before
    // the mirror point. NaN fails as well.
    if (!(b > 0.0 && 2.0 * b < a && a < 0.5)) {
        return nullptr;
    }
    KelMotionProfileConstructBase(&profile->base, &constJerkPlugIn);
    profile->t1 = b;
    profile->t2 = a - b;
    profile->t3 = a;
    // 1 / d is the jerk, chosen so that the speed reached at time a is the coasting slope 1 / (1 -
    // a). For (0.375, 0.125), d = 0.01953125 and the slope is 1.6; the curve passes 0.3 at t3 and
    // 0.5 at the midpoint.
    const double d = (a - b) * b * (1.0 - a);
    const double c = a - b;
    const double pieces[4][4] = {
        {1.0 / (6.0 * d), 0.0, 0.0, 0.0},
        {0.0, b / (2.0 * d), -b * b / (2.0 * d), b * b * b / (6.0 * d)},
        {-1.0 / (6.0 * d), a / (2.0 * d), -(c * c + b * b) / (2.0 * d), (c * c * c + b * b * b) / (6.0 * d)},
        {0.0, 0.0, 1.0 / (1.0 - a), -a / (2.0 * (1.0 - a))},
    };
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            profile->piece[i][j] = pieces[i][j];
        }
    }
    return profile;
}

KelConstJerkMotionProfile *KelConstJerkMotionProfileConstruct(KelConstJerkMotionProfile *profile) {
    return KelConstJerkMotionProfileConstructEx(profile, 0.375, 0.125);
}

void KelConstJerkMotionProfileDestruct(KelConstJerkMotionProfile *) {}

KelMotionProfile *KelConstJerkMotionProfileGetBase(KelConstJerkMotionProfile *profile) { return &profile->base; }

// ---- Defaults

KelMotionProfile *KelConstVelMotionProfileGetDefault(void) {
    // The count becomes positive only after the whole table has succeeded, so this also fails if
    // called from one of the table's own initialisers.
    KEL_ASSERT(initCount > 0);
    return &defaultConstVel.base;
}

KelMotionProfile *KelConstAccelMotionProfileGetDefault(void) {
    KEL_ASSERT(initCount > 0);
    return &defaultConstAccel.base;
}

KelMotionProfile *KelConstJerkMotionProfileGetDefault(void) {
    KEL_ASSERT(initCount > 0);
    return &defaultConstJerk.base;
}

KelBool KelMotionProfileInitialize_(void) {
    return KelInitTableInitializeEx(motionProfileTable, motionProfileTableCount, &initCount);
}

void KelMotionProfileUninitialize_(void) {
    KelInitTableUninitializeEx(motionProfileTable, motionProfileTableCount, &initCount);
}
