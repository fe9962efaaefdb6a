// Ranks audio sources by loudness for active-speaker selection.
//
// Each source is a candidate with a smoothed linear energy. A candidate's own
// update smooths the energy it is given (dBFS) and lets it climb past the
// ranked candidates it is clearly louder than (about 1.5 times their energy),
// up to rank 1; a candidate not updated for more than 2 s, measured against
// the one being updated, counts as silent and is overtaken. At most the
// ranker's maximum rank (3 by default) candidates hold ranks 1 to n; the rest
// have rank -1. A candidate only moves down when others overtake it or one
// above it leaves.
//
// The ranker's list runs from the lowest rank (largest number) at the front
// to rank 1 at the back; each listed candidate holds its own node.
//
// Locks: a candidate's update takes the candidate's recursive mutex, then the
// ranker's; the rank, energy and node of a candidate with a ranker are read
// and written under the ranker's mutex (other candidates' updates write
// them). Ranker destruction and assignment detach the listed candidates under
// the ranker's mutex alone; a ranker must not go away while its candidates
// are being updated. The plain getters and setters take no lock.
#ifndef KEL_MEDIAPAYLOAD_KELENERGYRANKER_H
#define KEL_MEDIAPAYLOAD_KELENERGYRANKER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelEnergyRankerCandidate;
using KelEnergyRankerCandidatePtr = KelEnergyRankerCandidate *;
KEL_LIST_INSTANCE(KelEnergyRankerCandidatePtr);

inline constexpr KelUint32 kelEnergyRankerDefaultMaxRank = 3;
// Energies in dBFS: this and below count as silence (the table's first entry).
inline constexpr KelInt kelEnergyRankerFloorDbfs = -96;

struct KelEnergyRanker {
    KelMutex mutex;  // guards the list and the ranks and energies of listed candidates
    KelAllocator *allocator;  // list nodes
    KelList_KelEnergyRankerCandidatePtr list;
    KelUint32 maxRank;
};

struct KelEnergyRankerCandidate {
    KelAllocator *allocator;
    KelEnergyRanker *ranker;  // may be null
    KelInt32 rank;            // -1 when unranked
    KelBool rankChangedDueToRemove;  // a candidate above it left; reported by its next update
    KelUint64 weightedEnergy;        // smoothed linear energy
    KelInt8 energy;                  // last energy, dBFS
    KelTime energyUpdateTime;
    KelListLink *node;  // its node in the ranker's list, null when unranked
    KelString name;     // for logs
    KelMutex mutex;
};

// The linear energy of dBFS value i - 96, for i = 0 to 95: 10^(i/10) rounded.
extern const KelUint32 kelEnergyRankerLinearEnergy[96];

// Empty, maximum rank 3; null when the mutex cannot be made.
KelEnergyRanker *KelEnergyRankerConstruct(KelEnergyRanker *r, KelAllocator *allocator);
// The other's allocator and maximum rank with an empty list: candidates are
// not copied. Assign first detaches r's own candidates as destruction does.
KelEnergyRanker *KelEnergyRankerConstructCopy(KelEnergyRanker *r, const KelEnergyRanker *other);
KelEnergyRanker *KelEnergyRankerAssign(KelEnergyRanker *r, const KelEnergyRanker *other);
// Detaches every listed candidate (no ranker, no node, rank -1).
void KelEnergyRankerDestruct(KelEnergyRanker *r);
inline void KelEnergyRankerSetMaxRank(KelEnergyRanker *r, KelUint32 maxRank) { r->maxRank = maxRank; }
inline KelUint32 KelEnergyRankerGetMaxRank(const KelEnergyRanker *r) { return r->maxRank; }

// Unranked, energy -96 dBFS, weighted energy 0, updated now, empty name;
// ranker may be null. Null when the name or the mutex cannot be made.
KelEnergyRankerCandidate *KelEnergyRankerCandidateConstruct(KelEnergyRankerCandidate *c, KelEnergyRanker *ranker,
                                                            KelAllocator *allocator);
// Allocator, ranker, energies, update time, rank and name of the other; the
// copy holds no node. Null when the name or the mutex cannot be made.
KelEnergyRankerCandidate *KelEnergyRankerCandidateConstructCopy(KelEnergyRankerCandidate *c,
                                                                const KelEnergyRankerCandidate *other);
// Leaves c's ranker's list when in it, then copies as ConstructCopy does;
// null (c unlisted, otherwise unchanged) when the name cannot be copied.
KelEnergyRankerCandidate *KelEnergyRankerCandidateAssign(KelEnergyRankerCandidate *c,
                                                         const KelEnergyRankerCandidate *other);
// Leaves the ranker's list when in it.
void KelEnergyRankerCandidateDestruct(KelEnergyRankerCandidate *c);
// Leaves the old ranker's list when in it and joins ranker unranked.
void KelEnergyRankerCandidateSetRanker(KelEnergyRankerCandidate *c, KelEnergyRanker *ranker);
// Forgets the ranker without touching its list (for a ranker going away).
void KelEnergyRankerCandidateRemoveRanker(KelEnergyRankerCandidate *c);
KelBool KelEnergyRankerCandidateSetName(KelEnergyRankerCandidate *c, const char *name);

// Feeds one energy (dBFS, 0 or below) and ranks the candidate. *changed
// tells whether its rank moved, or moved earlier because a candidate above
// it left. The speech flag is not used. Always true.
KelBool KelEnergyRankerCandidateUpdate(KelEnergyRankerCandidate *c, KelInt8 energy, KelBool speechDetected,
                                       KelBool *changed);
// The smoothing alone, without ranking.
void KelEnergyRankerCandidateSetEnergy(KelEnergyRankerCandidate *c, KelInt8 energy);

inline KelInt32 KelEnergyRankerCandidateGetRank(const KelEnergyRankerCandidate *c) { return c->rank; }
inline void KelEnergyRankerCandidateSetRank(KelEnergyRankerCandidate *c, KelInt32 rank) { c->rank = rank; }
inline KelInt8 KelEnergyRankerCandidateGetEnergy(const KelEnergyRankerCandidate *c) { return c->energy; }
inline KelTime KelEnergyRankerCandidateGetEnergyUpdateTime(const KelEnergyRankerCandidate *c) {
    return c->energyUpdateTime;
}
inline KelUint64 KelEnergyRankerCandidateGetWeightedEnergy(const KelEnergyRankerCandidate *c) {
    return c->weightedEnergy;
}
inline void KelEnergyRankerCandidateSetWeightedEnergy(KelEnergyRankerCandidate *c, KelUint64 weightedEnergy) {
    c->weightedEnergy = weightedEnergy;
}
inline void KelEnergyRankerCandidateSetRankChagnedDueToRemove(KelEnergyRankerCandidate *c, KelBool changed) {
    c->rankChangedDueToRemove = changed;
}

#endif
