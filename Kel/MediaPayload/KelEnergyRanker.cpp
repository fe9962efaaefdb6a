#include "Kel/MediaPayload/KelEnergyRanker.h"

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelLog.h"

const KelUint32 kelEnergyRankerLinearEnergy[96] = {
    1,          1,          2,          2,          3,           3,           4,           5,
    6,          8,          10,         13,         16,          20,          25,          32,
    40,         50,         63,         79,         100,         126,         158,         200,
    251,        316,        398,        501,        631,         794,         1000,        1259,
    1585,       1995,       2512,       3162,       3981,        5012,        6310,        7943,
    10000,      12589,      15849,      19953,      25119,       31623,       39811,       50119,
    63096,      79433,      100000,     125893,     158489,      199526,      251189,      316228,
    398107,     501187,     630957,     794328,     1000000,     1258925,     1584893,     1995262,
    2511886,    3162278,    3981072,    5011872,    6309573,     7943282,     10000000,    12589254,
    15848932,   19952623,   25118864,   31622777,   39810717,    50118723,    63095734,    79432823,
    100000000,  125892541,  158489319,  199526231,  251188643,   316227766,   398107171,   501187234,
    630957344,  794328235,  1000000000, 1258925412, 1584893192,  1995262315,  2511886432u, 3162277660u,
};

namespace {

using List = KelList_KelEnergyRankerCandidatePtr;
using Iterator = KelList_KelEnergyRankerCandidatePtrIterator;

// Below this smoothed energy a candidate is silence and never climbs.
constexpr KelUint64 kMinimumRankedEnergy = 20;
// A candidate not updated for longer than this, measured against the one
// being updated, has gone quiet.
constexpr KelTime kStaleTime = 2000000000LL;

const char *Name(const KelEnergyRankerCandidate *c) { return KelStringGetCStr(&c->name); }

KelEnergyRankerCandidate *CandidateAt(KelListLink *node) {
    return *KelListIteratorContentOf<KelEnergyRankerCandidatePtr>(Iterator{node});
}

// c louder than o: o's energy at most two thirds of c's, in integers.
KelBool Louder(const KelEnergyRankerCandidate *c, const KelEnergyRankerCandidate *o) {
    return o->weightedEnergy <= c->weightedEnergy / 3 * 2;
}

// Takes a listed candidate out of its ranker's list: every candidate ranked
// below it moves up one and learns why. The caller holds c's mutex and
// resets c's rank where it needs to.
void LeaveList(KelEnergyRankerCandidate *c) {
    KelEnergyRanker *r = c->ranker;
    KelMutexLocker lock(&r->mutex);
    KEL_LOG_DEBUG(kelEnergyRankerLogCategory, "Removing candidate %s in ranker %p with energy %d and rank %d", Name(c),
                  static_cast<void *>(r), static_cast<int>(c->energy), static_cast<int>(c->rank));
    for (KelListLink *p = KelListBegin(&r->list).node; p != c->node; p = p->next) {
        KelEnergyRankerCandidate *below = CandidateAt(p);
        --below->rank;
        below->rankChangedDueToRemove = true;
    }
    KelListErase(&r->list, Iterator{c->node});
    c->node = nullptr;
}

// Detaches every listed candidate and frees the nodes; r's mutex held. The
// candidates' own mutexes are not taken: that would lock in the reverse of
// an update's order (candidate, then ranker) and could deadlock against one.
// What is written here is what other candidates' updates write under the
// ranker's mutex alone; a ranker must not go away while its candidates are
// updated in any case.
void DetachAll(KelEnergyRanker *r) {
    for (KelListLink *p = KelListBegin(&r->list).node; p != KelListEnd(&r->list).node; p = p->next) {
        KelEnergyRankerCandidate *o = CandidateAt(p);
        o->ranker = nullptr;
        o->node = nullptr;
        o->rank = -1;
    }
    KelListClear(&r->list);
}

// A new node for c in front of position; c stays unlisted when it cannot be
// made (its rank is already set).
void Enlist(KelEnergyRanker *r, KelEnergyRankerCandidate *c, KelListLink *position) {
    KelEnergyRankerCandidatePtr value = c;
    c->node = KelListInsert(&r->list, Iterator{position}, &value).node;
}

// Lets c climb past the ranked candidates it is louder than; both mutexes
// held.
void Climb(KelEnergyRanker *r, KelEnergyRankerCandidate *c) {
    const KelUint32 maxRank = r->maxRank;
    KelListLink *const end = KelListEnd(&r->list).node;
    KelListLink *p = c->node ? c->node->next : KelListBegin(&r->list).node;
    while (p != end) {
        KelEnergyRankerCandidate *o = CandidateAt(p);
        const KelInt64 below = static_cast<KelInt64>(o->rank) + 1;  // o's rank once overtaken
        KelBool louder;
        if (c->energyUpdateTime - o->energyUpdateTime > kStaleTime) {
            KEL_LOG_INFO(kelEnergyRankerLogCategory,
                         "Degrading Energy due to timeout for candidate %s in ranker %p with energy %d and rank %d",
                         Name(o), static_cast<void *>(r), static_cast<int>(o->energy), static_cast<int>(o->rank));
            o->weightedEnergy = 0;
            louder = true;
        } else {
            louder = Louder(c, o);
        }
        if (!louder) {
            if (c->node || below > maxRank) {
                return;
            }
            c->rank = static_cast<KelInt32>(below);
            Enlist(r, c, p);
            return;
        }
        if (c->node) {
            // c passes o from inside the list: take it out and weigh o again
            // as an unlisted candidate would.
            KelListErase(&r->list, Iterator{c->node});
            c->node = nullptr;
            continue;
        }
        KelListLink *next = p->next;
        if (below > maxRank) {
            KelListErase(&r->list, Iterator{p});
            o->node = nullptr;
            o->rank = -1;
        } else {
            o->rank = static_cast<KelInt32>(below);
        }
        p = next;
    }
    c->rank = 1;
    Enlist(r, c, end);
}

// Holds a candidate's ranker's mutex, when it has a ranker.
class RankerLock {
  public:
    explicit RankerLock(KelEnergyRanker *r) : ranker_(r) {
        if (ranker_) {
            KelMutexLock(&ranker_->mutex);
        }
    }
    ~RankerLock() {
        if (ranker_) {
            KelMutexUnlock(&ranker_->mutex);
        }
    }
    RankerLock(const RankerLock &) = delete;
    RankerLock &operator=(const RankerLock &) = delete;

  private:
    KelEnergyRanker *ranker_;
};

void Smooth(KelEnergyRankerCandidate *c, KelInt8 energy) {
    c->energy = energy;
    KelInt index = static_cast<KelInt>(energy) - kelEnergyRankerFloorDbfs;
    index = index < 0 ? 0 : index > 95 ? 95 : index;
    c->weightedEnergy = c->weightedEnergy / 10 * 9 + kelEnergyRankerLinearEnergy[index] / 10;
    c->energyUpdateTime = KelTimeGetCurrentMonotonicTime();
}

// Copies what a copy keeps of other (not the node, the mutex or the name).
void CopyFields(KelEnergyRankerCandidate *c, const KelEnergyRankerCandidate *other) {
    c->allocator = other->allocator;
    c->ranker = other->ranker;
    c->rank = other->rank;
    c->rankChangedDueToRemove = false;
    c->weightedEnergy = other->weightedEnergy;
    c->energy = other->energy;
    c->energyUpdateTime = other->energyUpdateTime;
    c->node = nullptr;
}

// The last step of building a candidate whose name exists: its mutex, or
// null with the name gone again.
KelEnergyRankerCandidate *WithMutex(KelEnergyRankerCandidate *c) {
    if (!KelMutexConstruct(&c->mutex)) {
        KelStringDestruct(&c->name);
        return nullptr;
    }
    return c;
}

}  // namespace

KelEnergyRanker *KelEnergyRankerConstruct(KelEnergyRanker *r, KelAllocator *allocator) {
    if (!KelMutexConstruct(&r->mutex)) {
        return nullptr;
    }
    r->allocator = allocator;
    KelListConstructDefault(&r->list, allocator);
    r->maxRank = kelEnergyRankerDefaultMaxRank;
    return r;
}

KelEnergyRanker *KelEnergyRankerConstructCopy(KelEnergyRanker *r, const KelEnergyRanker *other) {
    if (!KelEnergyRankerConstruct(r, other->allocator)) {
        return nullptr;
    }
    r->maxRank = other->maxRank;
    return r;
}

KelEnergyRanker *KelEnergyRankerAssign(KelEnergyRanker *r, const KelEnergyRanker *other) {
    if (r == other) {
        return r;
    }
    KelMutexLocker lock(&r->mutex);
    DetachAll(r);
    KelListDestruct(&r->list);
    r->allocator = other->allocator;
    KelListConstructDefault(&r->list, other->allocator);
    r->maxRank = other->maxRank;
    return r;
}

void KelEnergyRankerDestruct(KelEnergyRanker *r) {
    {
        KelMutexLocker lock(&r->mutex);
        DetachAll(r);
        KelListDestruct(&r->list);
    }
    KelMutexDestruct(&r->mutex);
}

KelEnergyRankerCandidate *KelEnergyRankerCandidateConstruct(KelEnergyRankerCandidate *c, KelEnergyRanker *ranker,
                                                            KelAllocator *allocator) {
    c->allocator = allocator;
    c->ranker = ranker;
    c->rank = -1;
    c->rankChangedDueToRemove = false;
    c->weightedEnergy = 0;
    c->energy = static_cast<KelInt8>(kelEnergyRankerFloorDbfs);
    c->energyUpdateTime = KelTimeGetCurrentMonotonicTime();
    c->node = nullptr;
    return KelStringConstructDefault(&c->name, allocator) ? WithMutex(c) : nullptr;
}

KelEnergyRankerCandidate *KelEnergyRankerCandidateConstructCopy(KelEnergyRankerCandidate *c,
                                                                const KelEnergyRankerCandidate *other) {
    CopyFields(c, other);
    return KelStringConstructCopy(&c->name, &other->name) ? WithMutex(c) : nullptr;
}

KelEnergyRankerCandidate *KelEnergyRankerCandidateAssign(KelEnergyRankerCandidate *c,
                                                         const KelEnergyRankerCandidate *other) {
    if (c == other) {
        return c;
    }
    KelMutexLocker lock(&c->mutex);
    if (c->node) {
        LeaveList(c);
    }
    if (!KelStringAssign(&c->name, &other->name)) {
        c->rank = -1;
        return nullptr;
    }
    CopyFields(c, other);
    return c;
}

void KelEnergyRankerCandidateDestruct(KelEnergyRankerCandidate *c) {
    {
        KelMutexLocker lock(&c->mutex);
        if (c->node) {
            LeaveList(c);
        }
    }
    KelStringDestruct(&c->name);
    KelMutexDestruct(&c->mutex);
}

void KelEnergyRankerCandidateSetRanker(KelEnergyRankerCandidate *c, KelEnergyRanker *ranker) {
    KelMutexLocker lock(&c->mutex);
    if (c->node) {
        LeaveList(c);
    }
    c->ranker = ranker;
    c->node = nullptr;
    c->rank = -1;
}

void KelEnergyRankerCandidateRemoveRanker(KelEnergyRankerCandidate *c) {
    KelMutexLocker lock(&c->mutex);
    c->ranker = nullptr;
    c->node = nullptr;
    c->rank = -1;
}

KelBool KelEnergyRankerCandidateSetName(KelEnergyRankerCandidate *c, const char *name) {
    KelMutexLocker lock(&c->mutex);
    return KelStringAssignCStr(&c->name, name) != nullptr;
}

void KelEnergyRankerCandidateSetEnergy(KelEnergyRankerCandidate *c, KelInt8 energy) {
    KelMutexLocker lock(&c->mutex);
    RankerLock rankerLock(c->ranker);
    Smooth(c, energy);
}

KelBool KelEnergyRankerCandidateUpdate(KelEnergyRankerCandidate *c, KelInt8 energy, KelBool, KelBool *changed) {
    KelMutexLocker lock(&c->mutex);
    *changed = false;
    KelEnergyRanker *r = c->ranker;
    // Other candidates' updates write this one's rank and energy under the
    // ranker's mutex: read and smooth them under it too.
    RankerLock rankerLock(r);
    Smooth(c, energy);
    if (r) {
        const KelInt32 oldRank = c->rank;
        if (c->weightedEnergy >= kMinimumRankedEnergy && oldRank != 1) {
            Climb(r, c);
        }
        if (c->rank != oldRank) {
            *changed = true;
            KEL_LOG_INFO(kelEnergyRankerLogCategory,
                         "Updating candidate %s in ranker %p from rank %d to %d with energy %llu(liear average) "
                         "%d(dBFS) ",
                         Name(c), static_cast<void *>(r), static_cast<int>(oldRank), static_cast<int>(c->rank),
                         static_cast<unsigned long long>(c->weightedEnergy), static_cast<int>(c->energy));
        } else if (c->rankChangedDueToRemove) {
            *changed = true;
            c->rankChangedDueToRemove = false;
            KEL_LOG_INFO(kelEnergyRankerLogCategory,
                         "Updating candidate %s in ranker %p and rank %d due to removal of a higher ranked candidate ",
                         Name(c), static_cast<void *>(r), static_cast<int>(c->rank));
        }
    }
    KEL_LOG_DEBUG(kelEnergyRankerLogCategory,
                  "Updating energy for candidate %s in ranker %p rank %d with energy %llu(liear average) %d(dBFS) ",
                  Name(c), static_cast<void *>(r), static_cast<int>(c->rank),
                  static_cast<unsigned long long>(c->weightedEnergy), static_cast<int>(c->energy));
    return true;
}
