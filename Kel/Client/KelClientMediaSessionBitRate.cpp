// The media session's bit rates: per-type targets, the split of a type's
// rate among its senders, measured rates and bandwidth limits.
#include "Kel/Client/KelClientMediaSession.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/KelBandwidthReallocation.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Client/KelClientMediaSessionInternal.h"

using KelClientMediaSessionInternal::Mul;
using KelClientMediaSessionInternal::kTrackerReceived;
using KelClientMediaSessionInternal::kTrackerSent;

// Answers queries about the session's send and receive rates, and turns one source type's target
// into rates for its enabled senders. Queries over senders go through one walk that collects them
// under senderLock and normally asks them after releasing it, so their results are not an atomic
// snapshot. KelClientMediaSessionSetTargetEncodeBitRate does its own collecting, then measures,
// shares out, and pauses or resumes. A changed send limit and the realloc timer both lead to
// KelBandwidthReallocationCalculate. The bandwidth estimate in s->aba has its own mutex, and the
// audio averaging state is guarded by splitLock.
void KelClientMediaSessionRaiseSendBandwidthFloor_(KelClientMediaSession *s, KelUint64 sessionNominal,
                                                   KelUint32 encoderNominal) {
    KelMutexLocker lock(&s->aba.mutex);
    KelInt64 current = s->aba.sendBandwidth;
    if (current == KEL_ABA_RATE_UNSET) {
        if (sessionNominal != 0) {
            return;  // unknown stays unknown
        }
        // With no nominal rate in the session yet, an unset estimate counts as zero, so the first
        // encoder can seed it: an encoderNominal of 500000 stores 500000. If both nominals are 0,
        // nothing is written and the estimate stays unset.
        current = 0;
    }
    // The sum is taken in 64 bits because sessionNominal is, so adding the encoder's rate does not
    // wrap at 32 bits.
    const KelUint64 floor = sessionNominal + encoderNominal;
    // The estimate is only raised here. One already at or above the floor is left as it is.
    if (static_cast<KelUint64>(current) < floor) {
        s->aba.sendBandwidth = static_cast<KelInt64>(floor);
    }
}

// Returns the target last stored for the type, which can differ from the sum the senders were
// given after caps, minimums and rounding. A type out of range gives 0.
KelUint32 KelClientMediaSessionGetTargetEncodeBitRate(KelClientMediaSession *s, KelUint32 type) {
    return type < kelClientMediaSessionSourceTypes ? s->targetEncodeBitRate[type] : 0;
}

namespace {

// Runs op(sender) for every primary entry that keep(sender) takes, without
// the sender lock: op asks the senders' encoders, whose coding threads hold
// their own locks while they send, and sending takes the sender lock. keep,
// and underLock once before it, run under the lock. (Past the batch's size,
// the rest run under the lock.)
template <typename UnderLock, typename Keep, typename Op>
void ForEachPrimarySenderWhere(KelClientMediaSession *s, UnderLock underLock, Keep keep, Op op) {
    constexpr KelUint32 kBatch = 64;
    KelClientSender *batch[kBatch];
    KelUint32 count = 0;
    {
        KelMutexLocker lock(&s->senderLock);
        underLock();
        for (KelMapIterator<KelUint32, KelClientSender *> it = KelMapBegin(&s->senders); it.node;
             KelMapIteratorIncrement(&it)) {
            KelClientSender *sender = it.node->element.second;
            // A sender is primary where its map key equals its own source identifier. Skipping its
            // entries under other keys keeps it from being counted or changed twice.
            if (KelClientSenderGetSourceId(sender) != it.node->element.first || !keep(sender)) {
                continue;
            }
            if (count < kBatch) {
                // The reference keeps the sender alive once the lock is released. It is dropped
                // right after op has run on it.
                KelClientSenderAddReference(sender);
                batch[count++] = sender;
            } else {
                // Senders past the 64th are handled at once, so they come before the batched ones.
                // An op must therefore not depend on map order, nor take the sender lock itself.
                op(sender);
            }
        }
    }
    for (KelUint32 i = 0; i < count; ++i) {
        op(batch[i]);
        KelClientSenderRemoveReference(batch[i]);
    }
}

// For every primary entry of the type (whatever its enabled state).
template <typename Op>
void ForEachPrimarySender(KelClientMediaSession *s, KelUint32 type, Op op) {
    ForEachPrimarySenderWhere(
        s, [] {}, [type](KelClientSender *sender) { return KelClientSenderGetSourceType(sender) == type; }, op);
}

}  // namespace

KelUint32 KelClientMediaSessionGetMaxEncodeBitRate(KelClientMediaSession *s, KelUint32 type) {
    if (KelClientMediaSessionGetNumEnabledSources(s, type) == 0) {
        return 0;
    }
    KelUint32 sum = 0;
    ForEachPrimarySender(s, type, [&](KelClientSender *sender) {
        // The enabled state is read when op runs, usually after the lock is released, so a sender
        // disabled since the walk adds nothing.
        if (KelClientSenderIsEnabled(sender)) {
            sum += static_cast<KelUint32>(KelClientSenderGetMaxBitRate(sender));
        }
    });
    return sum;
}

// Gathers the limits of all types in one walk instead of one per type. Both arrays belong to the
// caller and need room for kelClientMediaSessionSourceTypes entries. A type without enabled
// sources keeps a maximum of 0.
void KelClientMediaSessionGetSendTypeLimits(KelClientMediaSession *s, KelUint32 *enabled, KelUint32 *maxEncode) {
    constexpr KelUint32 kTypes = kelClientMediaSessionSourceTypes;
    std::fill(maxEncode, maxEncode + kTypes, 0u);
    ForEachPrimarySenderWhere(
        s, [&] { std::copy(s->enabledSources, s->enabledSources + kTypes, enabled); },
        [&](KelClientSender *sender) {
            const KelUint32 type = KelClientSenderGetSourceType(sender);
            // The range test must come first, since type indexes the array. The enabled counts
            // were copied in the same lock hold, so the senders picked agree with the counts
            // returned to the caller.
            return type < kTypes && enabled[type] != 0;
        },
        [&](KelClientSender *sender) {
            if (KelClientSenderIsEnabled(sender)) {
                maxEncode[KelClientSenderGetSourceType(sender)] +=
                    static_cast<KelUint32>(KelClientSenderGetMaxBitRate(sender));
            }
        });
}

// Sets the limit on one sender and returns false if the source has none. No new split is started
// here; KelClientMediaSessionSetTargetEncodeBitRate reads the maximum the next time it runs for
// the type.
KelBool KelClientMediaSessionSetMaxEncodeBitRateSource(KelClientMediaSession *s, KelUint32 sourceId, KelInt32 rate) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId);
    if (sender == nullptr) {
        return false;
    }
    KelClientSenderSetMaxBitRate(sender, rate);
    KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Max encode bitrate set to %u kbps on source %u [%s]",
                  static_cast<KelUint32>(rate) / 1000, sourceId, KelClientSenderGetSourceNameCStr(sender));
    // The lookup handed over a reference, released only after the log line has read the sender's
    // name.
    KelClientSenderRemoveReference(sender);
    return true;
}

KelInt32 KelClientMediaSessionGetMaxEncodeBitRateSource(KelClientMediaSession *s, KelUint32 sourceId) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId);
    if (sender == nullptr) {
        // -1 means that there is no such sender, which keeps it apart from a maximum of 0.
        return -1;
    }
    const KelInt32 rate = KelClientSenderGetMaxBitRate(sender);
    KelClientSenderRemoveReference(sender);
    return rate;
}

KelUint32 KelClientMediaSessionGetNominalBitRate(KelClientMediaSession *s, KelUint32 type) {
    KelUint32 sum = 0;
    ForEachPrimarySender(s, type, [&](KelClientSender *sender) {
        // Senders count once they have started encoding, without regard to their enabled state.
        if (KelClientSenderHasStartedEncoding(sender)) {
            sum += KelClientSenderGetNominalBitRate(sender);
        }
    });
    return sum;
}

// The result is the best quality among the type's senders, not an average: 60 and 80 give 80.
// Without senders it is 0.
KelUint32 KelClientMediaSessionGetAggregateEncodedQuality(KelClientMediaSession *s, KelUint32 type) {
    KelUint32 best = 0;
    ForEachPrimarySender(s, type,
                         [&](KelClientSender *sender) { best = std::max(best, KelClientSenderGetCurrentEncodedQuality(sender)); });
    return best;
}

// Adds to the caller's values rather than overwriting them, so they must be initialised first.
// Starting from 0, encoders with ranges 100 to 500 and 200 to 800 give 300 and 1300. A sender
// without an encoder adds nothing.
void KelClientMediaSessionGetBitRateRange(KelClientMediaSession *s, KelUint32 type, KelUint32 *minimum,
                                          KelUint32 *maximum) {
    ForEachPrimarySender(s, type, [&](KelClientSender *sender) {
        KelUint32 lo = 0, hi = 0;
        KelEncoder *e = KelClientSenderCheckOutEncoder(sender);
        if (e != nullptr) {
            KelEncoderGetBitRateRange(e, &lo, &hi);
            KelClientSenderCheckInEncoder(sender, e);
            *minimum += lo;
            *maximum += hi;
        }
    });
}

KelUint32 KelClientMediaSessionGetVideoFrameRate(KelClientMediaSession *s) {
    if (KelClientMediaSessionGetNumEnabledSources(s, KEL_SOURCETYPE_VIDEO) == 0) {
        return 0;
    }
    KelUint32 rate = 0;
    KelBool found = false;
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    ForEachPrimarySender(s, KEL_SOURCETYPE_VIDEO, [&](KelClientSender *sender) {
        // The walk cannot be stopped early, so the flag makes later senders no-ops. A rate of 0
        // could not serve as the flag, because it may be a real answer.
        if (!found && KelClientSenderIsEnabled(sender)) {
            rate = KelClientSenderGetFrameRate(sender, now);
            found = true;
        }
    });
    return rate;
}

KelUint32 KelClientMediaSessionGetSendBitRate(KelClientMediaSession *s, KelUint32 type) {
    return KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerSent, KelTimeGetCurrentMonotonicTime());
}

// Each call feeds a new measurement into the stored average and time, so this is a step that
// changes state and not a plain query. The rate is measured before splitLock is taken.
KelUint32 KelClientMediaSessionStepAudioSendFloor(KelClientMediaSession *s) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    const KelUint32 measured =
        KelBandwidthManagerGetBitRate(&s->bandwidthManager, KEL_SOURCETYPE_AUDIO, kTrackerSent, now);
    KelMutexLocker lock(&s->splitLock);
    return KelBandwidthReallocationAudioFloor(&s->audioSendRateAverage, &s->audioSendRateTime, measured, now);
}

KelUint32 KelClientMediaSessionGetRecvBitRate(KelClientMediaSession *s, KelUint32 type) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    if (type == kelClientMediaSessionAllTypes) {
        KelUint32 sum = 0;
        for (KelUint32 t = 0; t < kelClientMediaSessionSourceTypes; ++t) {
            // A type without a connection is left out, just as it gives 0 when asked for alone.
            // One time stamp serves the whole sum, so the types are measured at the same instant.
            if (KelClientMediaSessionFindConnection(s, t) != nullptr) {
                sum += KelBandwidthManagerGetBitRate(&s->bandwidthManager, t, kTrackerReceived, now);
            }
        }
        return sum;
    }
    return KelClientMediaSessionFindConnection(s, type) != nullptr
               ? KelBandwidthManagerGetBitRate(&s->bandwidthManager, type, kTrackerReceived, now)
               : 0;
}

void KelClientMediaSessionSetMaxSendBandwidth(KelClientMediaSession *s, KelUint32 rate) {
    // The exchange stores the new limit and fetches the old one in one step, so setting an
    // unchanged value costs no reallocation. The store comes before the recalculation so that the
    // new limit is already in place when it runs.
    if (std::atomic_ref<KelUint32>(s->maxSendBandwidth).exchange(rate, std::memory_order_relaxed) == rate) {
        return;
    }
    KelBandwidthReallocationCalculate(s);
    KEL_LOG_DEBUG(kelClientBwLogCategory, "max TX bandwidth %u set", rate);
}

KelBool KelClientMediaSessionSetStartingSendBandwidth(KelClientMediaSession *s, KelUint32 rate) {
    KelMutexLocker lock(&s->aba.mutex);
    // A starting value is refused once adaptation is enabled on send and has an estimate, which it
    // would otherwise overwrite. With adaptation off, or with the estimate unset, the value is
    // accepted.
    if (s->aba.enabledOnSend && s->aba.sendBandwidth != KEL_ABA_RATE_UNSET) {
        return false;
    }
    s->aba.sendBandwidth = rate;
    return true;
}

KelUint32 KelClientMediaSessionGetAvailableSendBandwidth(KelClientMediaSession *s) {
    const KelInt64 rate = KelAbaGetSendBandwidth(&s->aba);
    // 0xFFFFFFFF is kept for "unset", so known rates are capped one below it: an estimate of
    // 5000000000 is returned as 4294967294 and cannot be mistaken for unknown.
    return rate == KEL_ABA_RATE_UNSET ? 0xFFFFFFFFu : static_cast<KelUint32>(std::min<KelInt64>(rate, 0xFFFFFFFEll));
}

KelUint32 KelClientMediaSessionGetAvailableRecvBandwidth(KelClientMediaSession *s) {
    const KelInt64 rate = KelAbaGetReceiveBandwidth(&s->aba);
    // Uses the same encoding as the send side: the top value means unset, and known rates stop one
    // below it.
    return rate == KEL_ABA_RATE_UNSET ? 0xFFFFFFFFu : static_cast<KelUint32>(std::min<KelInt64>(rate, 0xFFFFFFFEll));
}

void KelClientMediaSessionUplinkBandwidthReallocTimerCallback(KelTimer *timer, void *user) {
    auto *s = static_cast<KelClientMediaSession *>(user);
    KelBandwidthReallocationCalculate(s);
    // The callback starts the timer again itself, after the calculation, so the time spent
    // calculating is not part of the interval.
    KelTimerStart(timer, kelClientMediaSessionReallocInterval);
}

// ---- splitting a type's bit rate among its senders ----

namespace {

// One sender taking part in an allocation.
struct Scb {
    // Rates are in bits per second and util is a percentage. alloc is the working result: it is
    // changed in place by the rounds and becomes the sender's target at the end.
    KelClientSender *sender;  // referenced
    KelUint32 source;         // the identifier the walk found it under
    KelUint32 maxBr, rangeMax, min, actBr, targBr, alloc, util;
};

// Serves the log lines only; the allocation works on the full values.
KelUint32 Kbps(KelUint64 v) { return static_cast<KelUint32>(v / 1000); }

}  // namespace

// Stores the target, then shares it in three rounds: measure the senders, divide by weighted
// maximum while settling caps and minimums, then hand out what is left and apply it. A target of 0
// skips the rounds. Senders are served in map order, which decides who gets leftovers first.
void KelClientMediaSessionSetTargetEncodeBitRate(KelClientMediaSession *s, KelUint32 type, KelUint32 target) {
    if (type >= kelClientMediaSessionSourceTypes) {
        return;
    }
    // Runs on every received feedback: a call's few senders fit on the stack.
    constexpr KelSizeT kLocalScbs = 8;
    Scb local[kLocalScbs];
    struct {
        Scb *begin = nullptr, *end = nullptr;
        KelSizeT capacity = 0;
    } scbs;
    // Counted apart from the array, so that matching senders can be told from no senders when the
    // array could not be allocated.
    KelUint32 counted = 0;
    {
        KelMutexLocker lock(&s->senderLock);
        s->targetEncodeBitRate[type] = target;
        // The whole map's size, including other types and secondary entries, is an upper bound on
        // the matches, so appending needs no bounds check. It also means that a map of nine
        // entries uses the allocator even if one sender matches.
        scbs.capacity = s->senders.size;
        scbs.begin = scbs.end = scbs.capacity == 0            ? nullptr
                                : scbs.capacity <= kLocalScbs ? local
                                                              : static_cast<Scb *>(KelAllocatorAllocate(
                                                                    s->allocator, scbs.capacity * sizeof(Scb)));
        for (KelMapIterator<KelUint32, KelClientSender *> it = KelMapBegin(&s->senders); it.node;
             KelMapIteratorIncrement(&it)) {
            KelClientSender *sender = it.node->element.second;
            if (KelClientSenderGetSourceType(sender) != type || !KelClientSenderIsEnabled(sender) ||
                KelClientSenderGetSourceId(sender) != it.node->element.first) {
                continue;
            }
            ++counted;
            if (scbs.begin != nullptr) {
                *scbs.end++ = Scb{sender, it.node->element.first, 0, 0, 0, 0, 0, 0, 0};
                KelClientSenderAddReference(sender);
            }
        }
    }
    // The senders are told outside the sender lock: pausing one takes its
    // encoder's lock, which the encoder's coding thread holds while it sends,
    // and sending takes the sender lock.
    if (target == 0) {
        for (Scb *scb = scbs.begin; scb != scbs.end; ++scb) {
            KelClientSender *sender = scb->sender;
            KelClientSenderSetTargetBitRate(sender, 0);
            // Audio senders only get the zero target and are not paused. Senders already paused or
            // not yet encoding are left in that state too.
            if (!KelClientSenderIsPaused(sender) && type != KEL_SOURCETYPE_AUDIO &&
                KelClientSenderHasStartedEncoding(sender)) {
                KelClientSenderPause(sender);
            }
            KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Bit rate set to 0 (out of %u kbps) on source %u [%s]",
                          target / 1000, scb->source, KelClientSenderGetSourceNameCStr(sender));
        }
    }
    // Every exit from here on must go through this, because it drops the references taken during
    // the walk and frees the array if it came from the allocator.
    auto finish = [&]() {
        for (Scb *scb = scbs.begin; scb != scbs.end; ++scb) {
            KelClientSenderRemoveReference(scb->sender);
        }
        if (scbs.begin != nullptr && scbs.begin != local) {
            KelAllocatorDeallocate(s->allocator, scbs.begin, scbs.capacity * sizeof(Scb));
        }
    };
    if (counted == 0 || target == 0) {
        return finish();
    }
    // Senders matched but none was stored, so the array allocation failed. The new target stays
    // recorded while the senders keep the rates they had.
    if (scbs.begin == scbs.end) {
        KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Sum max bit rate is 0 for source type %u", type);
        return finish();
    }
    const KelInt dbg = kelClientBitRateDebugLogCategory;
    KelUint64 sumMax = 0, sumMin = 0, sumWeighted = 0;
    for (Scb *scb = scbs.begin; scb != scbs.end; ++scb) {
        KelClientSender *sender = scb->sender;
        const char *label = KelClientSenderGetSourceNameCStr(sender);
        KelEncoder *e = KelClientSenderCheckOutEncoder(sender);
        // Without an encoder both limits stay 0. A minimum of 0 is met by any allocation, so such
        // a sender is not paused below.
        scb->min = scb->rangeMax = 0;
        if (e != nullptr) {
            KelEncoderGetBitRateRange(e, &scb->min, &scb->rangeMax);
        }
        // Asked while the encoder is still checked out, so it has to come before the check-in.
        const KelInt32 maxBr = KelClientSenderGetMaxBitRateWithEncoder(sender, e);
        KelClientSenderCheckInEncoder(sender, e);
        scb->maxBr = static_cast<KelUint32>(maxBr);
        if (scb->maxBr == 0) {
            KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Max bit rate is 0 for sender %u [%s]", scb->source, label);
        }
        scb->actBr = KelClientSenderGetBitRate(sender);
        scb->targBr = KelClientSenderGetTargetBitRate(sender);
        // The share of its old target that a sender really used: 300000 sent against a target of
        // 600000 gives 50. A sender that has not started or had no target counts as 100, which
        // avoids dividing by zero and gives newcomers full weight. The value may exceed 100.
        scb->util = KelClientSenderHasStartedEncoding(sender) && scb->targBr > 0
                        ? static_cast<KelUint32>(Mul(scb->actBr, 100) / scb->targBr)
                        : 100;
        sumMax += scb->maxBr;
        sumMin += scb->min;
        // Weighting the maximum by use moves bit rate away from senders that leave their target
        // unused.
        sumWeighted += Mul(scb->util, scb->maxBr) / 100;
        KEL_LOG_DEBUG(dbg, "ROUND-1 : sender %u [%s] maxBr %u, actBr %u, targBr %u, util %u%%", scb->source, label,
                      Kbps(scb->maxBr), Kbps(scb->actBr), Kbps(scb->targBr), scb->util);
    }
    // With no maximum above 0 there is nothing to share by, and the fallback division by sumMax
    // below would divide by zero. The senders keep their earlier targets.
    if (sumMax == 0) {
        KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Sum max bit rate is 0 for source type %u", type);
        return finish();
    }
    KelUint64 reserve = 0, sumBorrowed = 0;
    for (Scb *scb = scbs.begin; scb != scbs.end; ++scb) {
        const char *label = KelClientSenderGetSourceNameCStr(scb->sender);
        // A whole percentage, rounded down. Two senders with maximum 1000000 and util 100 and 50
        // have sumWeighted 1500000 and ratios 66 and 33; a target of 900000 gives them 594000 and
        // 297000, and the last 9000 is not assigned. If no sender used anything, plain maximums
        // decide.
        const KelUint64 ratio = sumWeighted > 0 ? Mul(scb->maxBr, scb->util) / sumWeighted : Mul(scb->maxBr, 100) / sumMax;
        scb->alloc = static_cast<KelUint32>(ratio * target / 100);
        KEL_LOG_DEBUG(dbg, "ROUND-2(1) : source %u [%s] ratio %u%%, alloc %u, min %u, reserve %u, sumBorrowed %u",
                      scb->source, label, static_cast<KelUint32>(ratio), static_cast<KelUint32>(ratio * target / 100000),
                      Kbps(scb->min), Kbps(reserve), Kbps(sumBorrowed));
        if (scb->alloc > scb->maxBr) {
            // What a sender cannot use goes to the reserve for round 3: a share of 1200000 with a
            // maximum of 1000000 leaves 200000.
            reserve += scb->alloc - scb->maxBr;
            scb->alloc = scb->maxBr;
            KEL_LOG_DEBUG(dbg, "ROUND-2(2) : source %u [%s] alloc %u, reserve %u", scb->source, label,
                          Kbps(scb->alloc), Kbps(reserve));
        } else if (scb->alloc < scb->min && sumMin <= target) {
            // Raising to the minimum happens only if the minimums fit into the target together.
            // The amount added is a debt that the next loop takes back from senders above their
            // minimum.
            sumBorrowed += scb->min - scb->alloc;
            scb->alloc = scb->min;
            KEL_LOG_DEBUG(dbg, "ROUND-2(3) : source %u [%s] alloc %u, borrowed %u", scb->source, label,
                          Kbps(scb->alloc), Kbps(sumBorrowed));
        }
    }
    // Repays the debt in list order without pushing a sender below its minimum. With 100000
    // borrowed, a sender at 500000 with minimum 350000 has 150000 to spare, so it drops to 400000
    // and the debt is cleared.
    for (Scb *scb = scbs.begin; scb != scbs.end && sumBorrowed > 0; ++scb) {
        if (scb->alloc <= scb->min) {
            continue;
        }
        const KelUint64 excess = scb->alloc - scb->min;
        if (excess <= sumBorrowed) {
            scb->alloc = scb->min;
            sumBorrowed -= excess;
        } else {
            scb->alloc -= static_cast<KelUint32>(sumBorrowed);
            sumBorrowed = 0;
        }
        KEL_LOG_DEBUG(dbg, "ROUND-2(4) : source %u [%s] alloc %u, borrowed %u", scb->source,
                      KelClientSenderGetSourceNameCStr(scb->sender), Kbps(scb->alloc), Kbps(sumBorrowed));
    }
    for (Scb *scb = scbs.begin; scb != scbs.end; ++scb) {
        KelClientSender *sender = scb->sender;
        const char *label = KelClientSenderGetSourceNameCStr(sender);
        KEL_LOG_DEBUG(dbg, "ROUND-3(1) : source %u [%s] alloc %u, reserve %u, borrowed %u", scb->source, label,
                      Kbps(scb->alloc), Kbps(reserve), Kbps(sumBorrowed));
        // The reserve fills senders up to their maximum, earliest first. With 200000 in reserve, a
        // sender at 700000 of 800000 takes 100000 and leaves the rest for later ones.
        if (scb->alloc < scb->maxBr && reserve > 0) {
            const KelUint64 gap = scb->maxBr - scb->alloc;
            if (reserve <= gap) {
                scb->alloc += static_cast<KelUint32>(reserve);
                reserve = 0;
            } else {
                scb->alloc = scb->maxBr;
                reserve -= gap;
            }
            KEL_LOG_DEBUG(dbg, "ROUND-3(2) : source %u [%s] alloc %u, reserve %u, sumBorrowed %u", scb->source, label,
                          Kbps(scb->alloc), Kbps(reserve), Kbps(sumBorrowed));
        }
        if (scb->alloc < scb->min) {
            // A shortfall of up to 99 is rounded up to the minimum, so a tiny gap does not cost
            // the sender its whole share.
            if (scb->min - scb->alloc <= 99) {
                scb->alloc = scb->min;
            } else {
                const KelUint64 pool = static_cast<KelUint64>(scb->alloc) + reserve;
                // Below its minimum a sender gets the minimum or nothing, and what it gives up
                // helps later ones. Take a target of 120000 and two equal senders with minimum
                // 100000 and maximum 300000: both start at 60000, the first falls to 0, and the
                // second takes its 60000 and runs at 120000.
                scb->alloc = pool >= scb->min ? scb->min : 0;
                reserve = pool - scb->alloc;
                KEL_LOG_DEBUG(dbg, "ROUND-3(3) : source %u [%s] alloc %u, reserve %u", scb->source, label,
                              Kbps(scb->alloc), Kbps(reserve));
            }
        }
        // Compared after the adjustments above, so the final share decides. A sender paused by an
        // earlier call resumes here once its minimum is met again.
        if (scb->alloc >= scb->min) {
            if (KelClientSenderIsPaused(sender)) {
                KelClientSenderResume(sender);
            }
        } else if (!KelClientSenderIsPaused(sender) && type != KEL_SOURCETYPE_AUDIO &&
                   KelClientSenderHasStartedEncoding(sender)) {
            // Reached by video and other non-audio senders that are already encoding. The rest
            // simply receive the target of 0 below.
            KelClientSenderPause(sender);
        }
        KelClientSenderSetTargetBitRate(sender, scb->alloc);
        KEL_LOG_DEBUG(kelClientBitRateLogCategory, "Bit rate set to %4u kbps (out of %4u) on source %u [%s]",
                      scb->alloc / 1000, target / 1000, scb->source, label);
    }
    finish();
}
