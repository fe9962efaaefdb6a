/*
 * Builds and queries the per-level lists that turn a DQ id into an SQ layer index and back.
 * KelH264SvcDqTableCreate resets the table, marks the layers that are present at the slot equal to
 * their DQ id, then packs the marks into an ascending list. The table-level queries check the
 * temporal level and then hand over to that level's own lookup.
 */
#include "Kel/Video/H264/Common/KelH264SvcDqTable.h"

KelH264TLyrDqTable *KelH264TLyrDqTableConstruct(KelH264TLyrDqTable *t) {
    if (t != nullptr) {
        *t = KelH264TLyrDqTable{};
        // After the clear dqId[0] is 0, so a count of 1 already describes a valid list holding
        // just the base layer.
        t->numSLyrs = 1;
        t->numDLyrs = 1;
        t->numQLyrs = 1;
    }
    return t;
}

KelH264TLyrDqTable *KelH264TLyrDqTableConstructCopy(KelH264TLyrDqTable *t, const KelH264TLyrDqTable *other) {
    return KelH264TLyrDqTableAssign(t, other);
}

KelH264TLyrDqTable *KelH264TLyrDqTableAssign(KelH264TLyrDqTable *t, const KelH264TLyrDqTable *other) {
    if (t == nullptr || other == nullptr) {
        return nullptr;
    }
    *t = *other;
    return t;
}

KelInt KelH264TLyrDqTableGetNumSLyrs(const KelH264TLyrDqTable *t) { return t == nullptr ? 0 : t->numSLyrs; }
KelInt KelH264TLyrDqTableGetNumDLyrs(const KelH264TLyrDqTable *t) { return t == nullptr ? 0 : t->numDLyrs; }
KelInt KelH264TLyrDqTableGetNumQLyrs(const KelH264TLyrDqTable *t) { return t == nullptr ? 0 : t->numQLyrs; }

KelInt KelH264TLyrDqTableGetSLyr(const KelH264TLyrDqTable *t, KelInt dqId) {
    if (t == nullptr) {
        return -1;
    }
    // Searches just the numSLyrs valid entries; the zeros behind them are unused slots and must
    // not match. DQ id 0 is found at index 0.
    for (KelInt i = 0; i < t->numSLyrs; ++i) {
        if (t->dqId[i] == dqId) {
            return i;
        }
    }
    return -1;
}

KelInt KelH264TLyrDqTableGetDQId(const KelH264TLyrDqTable *t, KelInt sqLyr) {
    if (t == nullptr || sqLyr < 0 || sqLyr >= t->numSLyrs) {
        return -1;
    }
    return t->dqId[sqLyr];
}

KelH264SvcDqTable *KelH264SvcDqTableConstruct(KelH264SvcDqTable *t) {
    if (t == nullptr) {
        return nullptr;
    }
    // A freshly constructed table answers for all eight levels, each with the base layer alone;
    // Create lowers this to 1 before it counts.
    t->numTLyrs = kelH264MaxTLyrs;
    for (KelH264TLyrDqTable &l : t->tLyr) {
        KelH264TLyrDqTableConstruct(&l);
    }
    return t;
}

KelH264SvcDqTable *KelH264SvcDqTableConstructCopy(KelH264SvcDqTable *t, const KelH264SvcDqTable *other) {
    return KelH264SvcDqTableAssign(t, other);
}

KelH264SvcDqTable *KelH264SvcDqTableAssign(KelH264SvcDqTable *t, const KelH264SvcDqTable *other) {
    if (t == nullptr || other == nullptr) {
        return nullptr;
    }
    *t = *other;
    return t;
}

namespace {

bool Listed(const KelH264SvcScalabilityInfoLyrsNotPresentSei *lnp, KelUint16 layerId) {
    if (lnp == nullptr) {
        return false;
    }
    // The count is capped to the array size, so a record with a larger num_layers cannot make the
    // loop read past layer_id.
    const KelUint n = lnp->num_layers < kelH264LnpMaxLayers ? lnp->num_layers : kelH264LnpMaxLayers;
    for (KelUint i = 0; i < n; ++i) {
        if (lnp->layer_id[i] == layerId) {
            return true;
        }
    }
    return false;
}

}  // namespace

void KelH264SvcDqTableCreate(KelH264SvcDqTable *t, const KelH264SvcScalabilityInfoSei *ssei,
                             const KelH264SvcScalabilityInfoLyrsNotPresentSei *lnp) {
    if (t == nullptr || ssei == nullptr) {
        return;
    }
    KelH264SvcDqTableConstruct(t);
    t->numTLyrs = 1;
    const KelUint layers = ssei->num_layers_minus1 + 1u;
    for (KelUint i = 0; i < layers; ++i) {
        const KelH264SvcScalabilityInfoSeiLyrCfg *l = KelH264SvcScalabilityInfoSeiGetLyrCfgConst(ssei, i);
        if (l == nullptr) {
            return;
        }
        const KelInt dq = l->dependency_id * 16 + l->quality_id;
        // Both values index fixed arrays, and the layer setters store ids unchecked. Returning
        // here skips the compaction, so the levels keep numSLyrs at 1.
        if (dq > kelH264MaxDqId || l->temporal_id >= kelH264MaxTLyrs) {
            return;
        }
        if (Listed(lnp, l->layer_id)) {
            continue;
        }
        KelH264TLyrDqTable &level = t->tLyr[l->temporal_id];
        // The DQ id is its own slot number, which sorts the layers and merges duplicates:
        // dependency_id 1 with quality_id 2 marks slot 18.
        level.dqId[dq] = static_cast<KelInt8>(dq);
        // Grows by at most one per layer, so temporal ids 0, 1, 2 met in that order give 3.
        if (l->temporal_id >= t->numTLyrs) {
            ++t->numTLyrs;
        }
        if (l->dependency_id >= level.numDLyrs) {
            ++level.numDLyrs;
        }
        if (l->quality_id >= level.numQLyrs) {
            ++level.numQLyrs;
        }
    }
    // Compaction: the marked DQ ids move down, in order, after entry 0.
    for (KelInt tl = 0; tl < t->numTLyrs; ++tl) {
        KelH264TLyrDqTable &level = t->tLyr[tl];
        KelInt n = 1;
        // Zero means an empty slot, which works because DQ id 0 lives in entry 0 and is not
        // scanned.
        for (KelInt pos = 1; pos <= kelH264MaxDqId; ++pos) {
            if (level.dqId[pos] != 0) {
                const KelInt8 v = level.dqId[pos];
                // Clear before storing: when n equals pos the same slot is rewritten. Marks at 16
                // and 32 end up in entries 1 and 2, and numSLyrs becomes 3.
                level.dqId[pos] = 0;
                level.dqId[n++] = v;
            }
        }
        level.numSLyrs = static_cast<KelInt8>(n);
    }
}

KelInt KelH264SvcDqTableGetNumTLyrs(const KelH264SvcDqTable *t) { return t == nullptr ? 0 : t->numTLyrs; }

KelInt KelH264SvcDqTableGetNumSLyrs(const KelH264SvcDqTable *t, KelInt tLyr) {
    if (t == nullptr || tLyr < 0 || tLyr >= t->numTLyrs) {
        return 0;
    }
    return t->tLyr[tLyr].numSLyrs;
}

KelInt KelH264SvcDqTableGetSQLyr(const KelH264SvcDqTable *t, KelInt tLyr, KelInt dqId) {
    if (t == nullptr || tLyr < 0 || tLyr >= t->numTLyrs) {
        return -1;
    }
    return KelH264TLyrDqTableGetSLyr(&t->tLyr[tLyr], dqId);
}

KelInt KelH264SvcDqTableGetDQId(const KelH264SvcDqTable *t, KelInt tLyr, KelInt sqLyr) {
    if (t == nullptr || tLyr < 0 || tLyr >= t->numTLyrs) {
        return -1;
    }
    return KelH264TLyrDqTableGetDQId(&t->tLyr[tLyr], sqLyr);
}
