// The element-type contract every container family relies on.
//
// A family calls KelElementTraits<T>::ConstructCopy / Destruct / Assign /
// Equal / Less / Swap. Scalars and plain pointers copy and compare by value.
// A record type declares its own operations (KelStringConstructCopy, ...) and
// binds them with KEL_ELEMENT_TRAITS or KEL_ELEMENT_TRAITS_ORDERED next to its
// declaration. ConstructCopy and Assign return null when they fail; the
// families check every copy.
#ifndef KEL_UTILS_KELELEMENTTRAITS_H
#define KEL_UTILS_KELELEMENTTRAITS_H

#include <type_traits>

#include "Kel/Utils/KelTypes.h"

template <typename T, typename Enable = void>
struct KelElementTraits;  // no contract: the element type must bind one

template <typename T>
struct KelElementTraits<T, std::enable_if_t<std::is_scalar_v<T>>> {
    static T *ConstructCopy(T *dst, const T *src) {
        *dst = *src;
        return dst;
    }
    static void Destruct(T *) {}
    static T *Assign(T *dst, const T *src) {
        *dst = *src;
        return dst;
    }
    static KelBool Equal(const T *a, const T *b) { return *a == *b; }
    static KelBool Less(const T *a, const T *b) { return *a < *b; }
    static void Swap(T *a, T *b) {
        T t = *a;
        *a = *b;
        *b = t;
    }
};

// Binds the operations Type##ConstructCopy, Type##Destruct, Type##Assign,
// Type##Equal and Type##Swap (pointer arguments) as Type's element contract.
#define KEL_ELEMENT_TRAITS_COMMON_(Type)                                                         \
    static Type *ConstructCopy(Type *dst, const Type *src) { return Type##ConstructCopy(dst, src); } \
    static void Destruct(Type *v) { Type##Destruct(v); }                                         \
    static Type *Assign(Type *dst, const Type *src) { return Type##Assign(dst, src); }           \
    static KelBool Equal(const Type *a, const Type *b) { return Type##Equal(a, b); }             \
    static void Swap(Type *a, Type *b) { Type##Swap(a, b); }

#define KEL_ELEMENT_TRAITS(Type)          \
    template <>                           \
    struct KelElementTraits<Type> {       \
        KEL_ELEMENT_TRAITS_COMMON_(Type)  \
    }

// As KEL_ELEMENT_TRAITS, for types that also have Type##Less.
#define KEL_ELEMENT_TRAITS_ORDERED(Type)                                                \
    template <>                                                                         \
    struct KelElementTraits<Type> {                                                     \
        KEL_ELEMENT_TRAITS_COMMON_(Type)                                                \
        static KelBool Less(const Type *a, const Type *b) { return Type##Less(a, b); } \
    }

#endif
