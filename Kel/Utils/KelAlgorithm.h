// Sequence algorithms over ranges of vector elements [first, last).
//
// The comparison is a compile-time argument, as each instance binds one:
//   KelAlgorithmSortComp_<KelStringLess>(first, last)
//   KelAlgorithmUniqueComp_<KelVideoCapturerCapabilityEqual>(first, last)
//   KelAlgorithmFind_(first, last, &value)            (the element Equal)
// Elements are exchanged with the element Swap only: nothing here allocates
// or can fail.
#ifndef KEL_UTILS_KELALGORITHM_H
#define KEL_UTILS_KELALGORITHM_H

#include <type_traits>

#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"

// Quicksort with the middle element as pivot; not stable. Recurses on the
// left part and loops on the right one.
template <auto Less, typename T>
void KelAlgorithmSortComp_(T *first, T *last) {
    while (last - first > 1) {
        const KelSizeT size = static_cast<KelSizeT>(last - first);
        T *pivot = last - 1;
        if (size > 2) {
            KelElementTraits<T>::Swap(first + size / 2, pivot);
        }
        T *store = first;
        for (T *e = first; e != pivot; ++e) {
            if (Less(e, pivot)) {
                if (e != store) {
                    KelElementTraits<T>::Swap(e, store);
                }
                ++store;
            }
        }
        if (store != pivot) {
            KelElementTraits<T>::Swap(pivot, store);
        }
        KelAlgorithmSortComp_<Less>(first, store);
        first = store + 1;
    }
}

// The first position whose element is Equal to value, or last.
template <typename T>
T *KelAlgorithmFind_(T *first, T *last, const std::type_identity_t<T> *value) {
    for (; first != last; ++first) {
        if (KelElementTraits<std::remove_const_t<T>>::Equal(first, value)) {
            return first;
        }
    }
    return last;
}

// Moves each element not Equal to its kept predecessor next to it and returns
// the new end. The elements from there to last are the dropped ones, in no
// particular order; the caller erases them.
template <auto Equal, typename T>
T *KelAlgorithmUniqueComp_(T *first, T *last) {
    if (first == last) {
        return first;
    }
    T *kept = first;
    for (T *e = first + 1; e != last; ++e) {
        if (!Equal(e, kept)) {
            ++kept;
            if (kept != e) {
                KelElementTraits<T>::Swap(kept, e);
            }
        }
    }
    return kept + 1;
}

#endif
