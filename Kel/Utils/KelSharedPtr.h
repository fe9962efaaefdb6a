// The shared and weak pointer families: shared ownership of an object with
// thread-safe counting. The object is destroyed when its last shared pointer
// goes, the counting block when the last pointer of either kind goes.
//
// Pointers to one object may be copied, locked and released on different
// threads at once; a single pointer record is not safe for concurrent use.
// KelSharedPtr<void> and KelWeakPtr<void> are the untyped instances; the
// ConstructFromOther* operations convert between them and typed instances.
#ifndef KEL_UTILS_KELSHAREDPTR_H
#define KEL_UTILS_KELSHAREDPTR_H

#include <atomic>
#include <functional>
#include <new>
#include <type_traits>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelTypes.h"

// The counting block shared by every pointer to one object.
struct KelSharedPtrRefCount {
    std::atomic<KelInt32> useCount;   // shared pointers
    std::atomic<KelInt32> weakCount;  // weak pointers, plus one for all shared pointers together
};
static_assert(sizeof(KelSharedPtrRefCount) == 8, "the counting block is two 32-bit counts");
static_assert(std::atomic<KelInt32>::is_always_lock_free);

// Called with the object and the pointer's allocator when the last shared
// pointer goes. Untyped, so that typed and untyped instances share it.
using KelSharedPtrDeleter = void (*)(void *object, KelAllocator *allocator);

template <typename T>
struct KelSharedPtr {
    KelSharedPtrRefCount *ref;  // null for an empty pointer
    T *object;
    KelAllocator *allocator;  // holds the block, and for the default deleter the object
    KelSharedPtrDeleter deleter;
};

template <typename T>
struct KelWeakPtr {
    KelSharedPtrRefCount *ref;  // null for an empty pointer
    T *object;
    KelAllocator *allocator;
    KelSharedPtrDeleter deleter;
};

using KelSharedPtr_void = KelSharedPtr<void>;
using KelWeakPtr_void = KelWeakPtr<void>;

// ---- Counting block -------------------------------------------------------

inline KelSharedPtrRefCount *KelSharedPtrRefCountCreate_(KelAllocator *allocator) {
    void *block = KelAllocatorAllocateArray_(allocator, 1, sizeof(KelSharedPtrRefCount));
    if (!block) {
        return nullptr;
    }
    auto *ref = static_cast<KelSharedPtrRefCount *>(block);
    ::new (&ref->useCount) std::atomic<KelInt32>(1);
    ::new (&ref->weakCount) std::atomic<KelInt32>(1);
    return ref;
}

inline KelInt32 KelSharedPtrRefCountGetUseCount(const KelSharedPtrRefCount *ref) {
    return ref->useCount.load(std::memory_order_acquire);
}

inline void KelSharedPtrRefCountIncUseCount(KelSharedPtrRefCount *ref) {
    ref->useCount.fetch_add(1, std::memory_order_relaxed);
}

// Adds an owner only while the object is alive (the count is above 0).
inline KelBool KelSharedPtrRefCountIncUseCountConditional(KelSharedPtrRefCount *ref) {
    KelInt32 count = ref->useCount.load(std::memory_order_relaxed);
    while (count > 0) {
        if (ref->useCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

inline KelInt32 KelSharedPtrRefCountDecUseCount(KelSharedPtrRefCount *ref) {
    KelInt32 newVal = ref->useCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    KEL_ASSERT(newVal >= 0);
    return newVal;
}

inline void KelSharedPtrRefCountIncWeakCount(KelSharedPtrRefCount *ref) {
    ref->weakCount.fetch_add(1, std::memory_order_relaxed);
}

inline KelInt32 KelSharedPtrRefCountDecWeakCount(KelSharedPtrRefCount *ref) {
    KelInt32 newVal = ref->weakCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    KEL_ASSERT(newVal >= 0);
    return newVal;
}

inline void KelSharedPtrRefCountFree_(KelSharedPtrRefCount *ref, KelAllocator *allocator) {
    ref->useCount.~atomic();
    ref->weakCount.~atomic();
    KelAllocatorDeallocate(allocator, ref, sizeof(KelSharedPtrRefCount));
}

// ---- Helpers shared by both families ---------------------------------------

template <typename P>
void KelSharedPtrClearFields_(P *p) {
    p->ref = nullptr;
    p->object = nullptr;
    p->allocator = nullptr;
    p->deleter = nullptr;
}

// Copies the four fields of src (of any instance) into dst.
template <typename P, typename Q>
void KelSharedPtrCopyFields_(P *dst, const Q *src) {
    using Object = std::remove_pointer_t<decltype(dst->object)>;
    dst->ref = src->ref;
    dst->object = static_cast<Object *>(src->object);
    dst->allocator = src->allocator;
    dst->deleter = src->deleter;
}

// Takes the fields of a weak pointer of any instance and adds one owner when
// the object is alive. Otherwise every field is cleared, so that Get never
// returns an object that is gone, and the result is false.
template <typename T, typename W>
KelBool KelSharedPtrLockFields_(KelSharedPtr<T> *p, const W *w) {
    if (w->ref && KelSharedPtrRefCountIncUseCountConditional(w->ref)) {
        KelSharedPtrCopyFields_(p, w);
        return true;
    }
    KelSharedPtrClearFields_(p);
    return false;
}

// ---- Shared pointer --------------------------------------------------------

// Destroys the object with its type's Destruct and frees it with the
// object type's size.
template <typename T>
void KelSharedPtrDefaultDeleter_(void *object, KelAllocator *allocator) {
    static_assert(!std::is_void_v<T>, "the untyped instance has no default deleter");
    if (object) {
        T *o = static_cast<T *>(object);
        KelElementTraits<T>::Destruct(o);
        KelAllocatorDeallocate(allocator, o, sizeof(T));
    }
}

template <typename T>
void KelSharedPtrIncUseCount_(KelSharedPtr<T> *p) {
    if (p->ref) {
        KelSharedPtrRefCountIncUseCount(p->ref);
    }
}

template <typename T>
KelBool KelSharedPtrIncUseCountConditional_(KelSharedPtr<T> *p) {
    return p->ref && KelSharedPtrRefCountIncUseCountConditional(p->ref);
}

// Releases the weak reference that all shared owners hold together, or one
// weak pointer's reference; the last one frees the block.
inline void KelSharedPtrReleaseWeak_(KelSharedPtrRefCount *ref, KelAllocator *allocator) {
    if (KelSharedPtrRefCountDecWeakCount(ref) == 0) {
        KelSharedPtrRefCountFree_(ref, allocator);
    }
}

// Releases one owner; the last one runs the deleter.
template <typename T>
void KelSharedPtrDecUseCount_(KelSharedPtr<T> *p) {
    if (!p->ref) {
        return;
    }
    if (KelSharedPtrRefCountDecUseCount(p->ref) == 0) {
        p->deleter(const_cast<std::remove_cv_t<T> *>(p->object), p->allocator);
        KelSharedPtrReleaseWeak_(p->ref, p->allocator);
    }
}

// Takes ownership of object, to be destroyed by deleter. Null when the
// counting block cannot be allocated; the object is then not taken over.
template <typename T>
KelSharedPtr<T> *KelSharedPtrConstructWithDeleter(KelSharedPtr<T> *p, T *object, KelSharedPtrDeleter deleter,
                                                  KelAllocator *allocator) {
    KelSharedPtrRefCount *ref = KelSharedPtrRefCountCreate_(allocator);
    if (!ref) {
        KelSharedPtrClearFields_(p);
        return nullptr;
    }
    p->ref = ref;
    p->object = object;
    p->allocator = allocator;
    p->deleter = deleter;
    return p;
}

// As ConstructWithDeleter with the default deleter: object must have been
// allocated from allocator with sizeof(T) bytes.
template <typename T>
KelSharedPtr<T> *KelSharedPtrConstruct(KelSharedPtr<T> *p, T *object, KelAllocator *allocator) {
    return KelSharedPtrConstructWithDeleter(p, object, &KelSharedPtrDefaultDeleter_<T>, allocator);
}

template <typename T>
KelSharedPtr<T> *KelSharedPtrConstructDefault(KelSharedPtr<T> *p) {
    KelSharedPtrClearFields_(p);
    return p;
}

template <typename T>
KelSharedPtr<T> *KelSharedPtrConstructCopy(KelSharedPtr<T> *p, const KelSharedPtr<T> *other) {
    KelSharedPtrCopyFields_(p, other);
    KelSharedPtrIncUseCount_(p);
    return p;
}

// Adds an owner when the object is still alive; null (with every field
// cleared) when the weak pointer is empty or the object is gone.
template <typename T>
KelSharedPtr<T> *KelSharedPtrConstructFromWeakPtr(KelSharedPtr<T> *p, const KelWeakPtr<T> *w) {
    return KelSharedPtrLockFields_(p, w) ? p : nullptr;
}

// From a shared pointer of the other instance (typed from untyped or the reverse).
template <typename T, typename U>
KelSharedPtr<T> *KelSharedPtrConstructFromOtherSharedPtr(KelSharedPtr<T> *p, const KelSharedPtr<U> *other) {
    static_assert(std::is_void_v<T> != std::is_void_v<U>, "converts between a typed and the untyped instance");
    KelSharedPtrCopyFields_(p, other);
    KelSharedPtrIncUseCount_(p);
    return p;
}

// From a weak pointer of the other instance, by the ConstructFromWeakPtr rule.
template <typename T, typename U>
KelSharedPtr<T> *KelSharedPtrConstructFromOtherWeakPtr(KelSharedPtr<T> *p, const KelWeakPtr<U> *w) {
    static_assert(std::is_void_v<T> != std::is_void_v<U>, "converts between a typed and the untyped instance");
    return KelSharedPtrLockFields_(p, w) ? p : nullptr;
}

template <typename T>
void KelSharedPtrDestruct(KelSharedPtr<T> *p) {
    KelSharedPtrDecUseCount_(p);
    KelSharedPtrClearFields_(p);
}

template <typename T>
KelSharedPtr<T> *KelSharedPtrAssign(KelSharedPtr<T> *p, const KelSharedPtr<T> *other) {
    if (p->ref == other->ref) {
        p->object = other->object;
        p->allocator = other->allocator;
        p->deleter = other->deleter;
        return p;
    }
    // Take the new owner before releasing the old one: the release may run a
    // deleter that destroys the record other lives in.
    KelSharedPtr<T> taken;
    KelSharedPtrConstructCopy(&taken, other);
    KelSharedPtrDecUseCount_(p);
    KelSharedPtrCopyFields_(p, &taken);
    return p;
}

template <typename T>
KelBool KelSharedPtrSwap(KelSharedPtr<T> *a, KelSharedPtr<T> *b) {
    KelSharedPtr<T> t = *a;
    *a = *b;
    *b = t;
    return true;
}

template <typename T>
KelSharedPtr<T> *KelSharedPtrReset(KelSharedPtr<T> *p) {
    KelSharedPtrDecUseCount_(p);
    KelSharedPtrClearFields_(p);
    return p;
}

template <typename T>
T *KelSharedPtrGet(const KelSharedPtr<T> *p) {
    return p->object;
}

template <typename T>
KelAllocator *KelSharedPtrGetAllocator(const KelSharedPtr<T> *p) {
    return p->allocator;
}

template <typename T>
KelSharedPtrDeleter KelSharedPtrGetDeleter(const KelSharedPtr<T> *p) {
    return p->deleter;
}

template <typename T>
KelInt32 KelSharedPtrUseCount(const KelSharedPtr<T> *p) {
    return p->ref ? KelSharedPtrRefCountGetUseCount(p->ref) : 0;
}

template <typename T>
KelBool KelSharedPtrUnique(const KelSharedPtr<T> *p) {
    return KelSharedPtrUseCount(p) == 1;
}

template <typename T>
KelBool KelSharedPtrEqual(const KelSharedPtr<T> *a, const KelSharedPtr<T> *b) {
    return a->object == b->object;
}

template <typename T>
KelBool KelSharedPtrLess(const KelSharedPtr<T> *a, const KelSharedPtr<T> *b) {
    return std::less<T *>()(a->object, b->object);
}

// ---- Weak pointer ----------------------------------------------------------

template <typename T>
void KelWeakPtrIncWeakCount_(KelWeakPtr<T> *w) {
    if (w->ref) {
        KelSharedPtrRefCountIncWeakCount(w->ref);
    }
}

// Releases this weak reference; the last reference of all frees the block,
// which by then can have no owner left.
template <typename T>
void KelWeakPtrDecWeakCount_(KelWeakPtr<T> *w_) {
    if (!w_->ref) {
        return;
    }
    if (KelSharedPtrRefCountDecWeakCount(w_->ref) == 0) {
        KEL_ASSERT(KelSharedPtrRefCountGetUseCount(w_->ref) == 0);
        KelSharedPtrRefCountFree_(w_->ref, w_->allocator);
    }
}

template <typename T>
KelWeakPtr<T> *KelWeakPtrConstructDefault(KelWeakPtr<T> *w) {
    KelSharedPtrClearFields_(w);
    return w;
}

template <typename T>
KelWeakPtr<T> *KelWeakPtrConstructFromSharedPtr(KelWeakPtr<T> *w, const KelSharedPtr<T> *p) {
    KelSharedPtrCopyFields_(w, p);
    KelWeakPtrIncWeakCount_(w);
    return w;
}

template <typename T>
KelWeakPtr<T> *KelWeakPtrConstructCopy(KelWeakPtr<T> *w, const KelWeakPtr<T> *other) {
    KelSharedPtrCopyFields_(w, other);
    KelWeakPtrIncWeakCount_(w);
    return w;
}

// From a weak pointer of the other instance (typed from untyped or the reverse).
template <typename T, typename U>
KelWeakPtr<T> *KelWeakPtrConstructFromOtherWeakPtr(KelWeakPtr<T> *w, const KelWeakPtr<U> *other) {
    static_assert(std::is_void_v<T> != std::is_void_v<U>, "converts between a typed and the untyped instance");
    KelSharedPtrCopyFields_(w, other);
    KelWeakPtrIncWeakCount_(w);
    return w;
}

// From a shared pointer of the other instance.
template <typename T, typename U>
KelWeakPtr<T> *KelWeakPtrConstructFromOtherSharedPtr(KelWeakPtr<T> *w, const KelSharedPtr<U> *p) {
    static_assert(std::is_void_v<T> != std::is_void_v<U>, "converts between a typed and the untyped instance");
    KelSharedPtrCopyFields_(w, p);
    KelWeakPtrIncWeakCount_(w);
    return w;
}

template <typename T>
void KelWeakPtrDestruct(KelWeakPtr<T> *w) {
    KelWeakPtrDecWeakCount_(w);
    KelSharedPtrClearFields_(w);
}

// Makes w refer to the block and object of src, a weak or shared pointer.
template <typename T, typename P>
KelWeakPtr<T> *KelWeakPtrAssignFields_(KelWeakPtr<T> *w, const P *src) {
    if (w->ref == src->ref) {
        w->object = src->object;
        w->allocator = src->allocator;
        w->deleter = src->deleter;
        return w;
    }
    // Take the new reference before releasing the old one (see KelSharedPtrAssign).
    KelWeakPtr<T> taken;
    KelSharedPtrCopyFields_(&taken, src);
    KelWeakPtrIncWeakCount_(&taken);
    KelWeakPtrDecWeakCount_(w);
    KelSharedPtrCopyFields_(w, &taken);
    return w;
}

template <typename T>
KelWeakPtr<T> *KelWeakPtrAssign(KelWeakPtr<T> *w, const KelWeakPtr<T> *other) {
    return KelWeakPtrAssignFields_(w, other);
}

template <typename T>
KelWeakPtr<T> *KelWeakPtrAssignFromSharedPtr(KelWeakPtr<T> *w, const KelSharedPtr<T> *p) {
    return KelWeakPtrAssignFields_(w, p);
}

template <typename T>
KelBool KelWeakPtrSwap(KelWeakPtr<T> *a, KelWeakPtr<T> *b) {
    KelWeakPtr<T> t = *a;
    *a = *b;
    *b = t;
    return true;
}

template <typename T>
KelWeakPtr<T> *KelWeakPtrReset(KelWeakPtr<T> *w) {
    KelWeakPtrDecWeakCount_(w);
    KelSharedPtrClearFields_(w);
    return w;
}

template <typename T>
KelInt32 KelWeakPtrUseCount(const KelWeakPtr<T> *w) {
    return w->ref ? KelSharedPtrRefCountGetUseCount(w->ref) : 0;
}

template <typename T>
KelBool KelWeakPtrExpired(const KelWeakPtr<T> *w) {
    return KelWeakPtrUseCount(w) == 0;
}

template <typename T>
KelAllocator *KelWeakPtrGetAllocator(const KelWeakPtr<T> *w) {
    return w->allocator;
}

template <typename T>
KelBool KelWeakPtrEqual(const KelWeakPtr<T> *a, const KelWeakPtr<T> *b) {
    return a->object == b->object;
}

template <typename T>
KelBool KelWeakPtrLess(const KelWeakPtr<T> *a, const KelWeakPtr<T> *b) {
    return std::less<T *>()(a->object, b->object);
}

#endif
