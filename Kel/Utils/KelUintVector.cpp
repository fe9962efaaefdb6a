/*
 * One linear search, shared by the 32-bit and 16-bit helpers, answers membership, guards unique
 * adds and yields the element pointer that removal erases.
 */
#include "Kel/Utils/KelUintVector.h"

#include "Kel/Utils/KelMisc.h"

namespace {

// Gives a writable pointer even from a const vector, because removal passes it to the erase;
// absence is null rather than the end pointer.
template <typename T>
T *FindValue(const KelVector<T> *v, T value) {
    for (T *e = v->begin; e != v->end; ++e) {
        if (*e == value) {
            return e;
        }
    }
    return nullptr;
}

}  // namespace

KelBool KelUintVectorAdd(KelVector_KelUint *v, KelUint value, KelBool unique) {
    if (unique && FindValue(v, value) != nullptr) {
        return true;
    }
    return KelVectorPushBack(v, &value);
}

KelBool KelUint16VectorAdd(KelVector_KelUint16 *v, KelUint16 value, KelBool unique) {
    if (unique && FindValue(v, value) != nullptr) {
        return true;
    }
    return KelVectorPushBack(v, &value);
}

KelBool KelUintVectorRemove(KelVector_KelUint *v, KelUint value) {
    KEL_ASSERT(v);
    KelUint *e = FindValue(v, value);
    if (e == nullptr) {
        return false;
    }
    // Later duplicates stay: removing 5 from 5, 7, 5 leaves 7, 5.
    KelVectorErase(v, e);
    return true;
}

KelBool KelUint16VectorRemove(KelVector_KelUint16 *v, KelUint16 value) {
    KEL_ASSERT(v);
    KelUint16 *e = FindValue(v, value);
    if (e == nullptr) {
        return false;
    }
    KelVectorErase(v, e);
    return true;
}

KelBool KelUintVectorIsAMember(const KelVector_KelUint *v, KelUint value) { return FindValue(v, value) != nullptr; }
