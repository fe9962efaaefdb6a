// The packet path: feeding packets into the queues and the timer that sends
// them at the available bandwidth, dropping what waits too long.
#include "Kel/RateShaper/KelRateShaperInternal.h"

using namespace kelrateshaper;

namespace {

// Whether a debug line of either category may be written. The shaper's rates
// that only such lines show are asked for only then: a query changes nothing
// a later one finds (each first forgets what lies outside its window), so
// leaving one out leaves every decision as it was.
bool LinesWanted(KelInt category, KelInt other) {
    return KelLogWanted_(KEL_LOG_LEVEL_DEBUG, category) || KelLogWanted_(KEL_LOG_LEVEL_DEBUG, other);
}

// Returns 0 when no line wants the rate, so the result may feed a decision only if the flag also
// covers that case, as it does for tx when feeding the low queue.
KelUint32 LineRate(bool lines, KelRateTracker *t, KelTime now) {
    return lines ? KelRateTrackerGetRateWithTime(t, now) : 0;
}

}  // namespace

// False means the packet was not stored and no callback will follow for it, so it stays with the
// caller. True means a later run takes it from the queue. Delays and rates are measured first,
// then come the drop tests, thinning, the push and, if no run is pending, the timer start.
KelBool KelRateShaperFeedPacket(KelRateShaper *s, void *packet, KelUint32 length, KelUint32 rtpTimestamp,
                                KelUint16 sequenceNumber, KelUint32 priority, KelUint32 category, KelUint32 sourceId) {
    if (!s->constructed) {
        return false;
    }
    if (priority > KEL_RATE_SHAPER_HIGH) {
        Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%s Invalid priority %u", "", priority);
        return false;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    KelRateShaperQueue *q = &s->queues[priority];
    // Read once, so that the drop tests and the log lines of this call work with the same value.
    const KelUint32 bandwidth = s->availBandwidth.load();
    const KelUint32 packets = QueueSize(q);
    const KelUint32 pd = PDelay(s, priority, bandwidth);
    // The a-delay is that of the NORM queue whatever queue is being fed: a backlog there also
    // holds back LOW packets.
    const KelUint32 ad = ADelay(&s->queues[KEL_RATE_SHAPER_NORM], now);
    // Whole percent, rounded down: 242 of 300 packets give 80, which is not yet above
    // kThinFullness, and 243 give 81. The capacity must not be 0.
    const KelUint32 fullness = packets * 100 / q->capacity;
    if (s->stopped) {
        LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperFeedLogCategory, sourceId, priority,
                  "%s Failed to feed packet: seq# %4u, srcId %3u (Rate Shaper is stopped)", "", sequenceNumber,
                  sourceId);
        return false;
    }
    // Counts the bits offered, including packets refused further down; those fed to a stopped
    // shaper are left out by the return above.
    KelRateTrackerUpdateWithTime(&s->rx, length * 8, now);
    // The low queue's drop test reads tx; the rest only the lines.
    const bool lines = LinesWanted(kelRateShaperFeedLogCategory, kelRateShaperDropLogCategory);
    const KelUint32 rx = LineRate(lines, &s->rx, now);
    const KelUint32 tx = LineRate(lines || priority == KEL_RATE_SHAPER_LOW, &s->tx, now);
    const KelUint32 txInst = LineRate(lines, &s->txInst, now);
    // Must come before the category is used as an index into the activity table.
    if (category >= KEL_RATE_SHAPER_NUM_CATEGORIES) {
        Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%s Invalid drop category %u", "", category);
        return false;
    }

    KelUint32 dropLevel;
    {
        // Covers the level, both timers and the activity table, which runs change as well. The
        // level is copied out so that the tests below need no lock.
        KelMutexLocker lock(&s->stateMutex);
        s->activity[category] = {now, true};
        // Packets of categories 0 and 1 do the tidying: a category not fed for more than a second
        // counts as inactive again. The entry just stamped has age 0 and stays active.
        if (category <= 1) {
            for (KelRateShaperCategoryActivity &a : s->activity) {
                if (a.active && now - a.lastTime > kSec) {
                    a.active = false;
                }
            }
        }
        // NORM delay below the level's threshold for 250 ms: drop less.
        if (category >= 2 && s->dropLevel < kTopLevel && priority == KEL_RATE_SHAPER_NORM) {
            // A raiseTimer of 0 means no wait is under way. With short delays at 1000, 1200 and
            // 1251 ms, the first packet starts the wait, the second is too early and the third
            // raises the level by one. Both timers are then cleared, so the next step needs a full
            // wait of its own.
            if (ad < Threshold(s, s->dropLevel)) {
                if (s->raiseTimer == 0) {
                    s->raiseTimer = now;
                    // Raising and lowering exclude each other: starting one wait cancels the
                    // other.
                    s->lowerTimer = 0;
                } else if (now - s->raiseTimer > kLevelHold) {
                    s->raiseTimer = s->lowerTimer = 0;
                    ++s->dropLevel;
                    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory, "%s Drop level set to %u", "",
                        s->dropLevel);
                }
            } else {
                // One packet that finds the delay at or above the threshold ends the wait, so the
                // short delay has to be unbroken.
                s->raiseTimer = 0;
            }
        }
        dropLevel = s->dropLevel;
    }

    bool dropAtFeed = false;
    if (s->config.dropEnabled) {
        if (priority == KEL_RATE_SHAPER_LOW) {
            // 64 bits are needed: 100000000 * 95 does not fit in 32.
            const KelUint64 allowance = static_cast<KelUint64>(bandwidth) * 95 / 100;
            // A LOW packet must pass all three tests. At 1000000 bit/s the allowance is 950000, so
            // with a p-delay of 600 ms and a tx of 960000 it is refused, while a p-delay of 400 ms
            // lets it in whatever tx is.
            dropAtFeed = !(category < dropLevel && ad <= Threshold(s, category) && (pd <= kLowPDelayLimit || tx <= allowance));
        } else if (priority == KEL_RATE_SHAPER_NORM) {
            // NORM packets are judged here by level alone, their delay being tested on release;
            // HIGH packets are not dropped at this point.
            dropAtFeed = category >= dropLevel;
        }
    }
    if (dropAtFeed) {
        LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory, sourceId, priority,
                  "%s Drop (feed): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, p-delay %4u, "
                  "a-delay %4u, thresh %u, avBw %4u, rxBr %u, txBr %4u",
                  "", length, sequenceNumber, sourceId, category, priority, dropLevel, pd, ad,
                  Threshold(s, category), Kbps(bandwidth), Kbps(rx), Kbps(tx));
        QueueStatistics(s, q, now);
        return false;
    }

    if (priority == KEL_RATE_SHAPER_LOW) {
        // A LOW packet never pushes others out: with the buffer full it is simply refused.
        if (KelRateShaperPacketBufferIsFull(&q->buffer)) {
            QueueStatistics(s, q, now);
            return false;
        }
    } else if (fullness > kThinFullness || (ad > Threshold(s, 2) && pd > s->config.maximumPDelay)) {
        // Thinning: whatever may be dropped goes, to make room for what may not.
        const KelUint32 removed = Erase(s, q, EraseBy::DropCategory,
                                        [](const KelRateShaperPacket &p) { return p.category >= 2; }, nullptr);
        if (removed) {
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory,
                "%s Queue %u thinned, %u packets removed. p-delay %u -> %u, a-delay %u -> %u  BR: av %4u, rx %4u, tx "
                "%4u, txInst %4u",
                "", priority, removed, pd, PDelay(s, priority, bandwidth), ad,
                ADelay(&s->queues[KEL_RATE_SHAPER_NORM], now), Kbps(bandwidth), Kbps(rx), Kbps(tx), Kbps(txInst));
        }
    }

    // The feed time stored here is what a run later measures the packet's age from; the 0 after it
    // is the erased mark.
    const KelRateShaperPacket record = {packet, length, rtpTimestamp, static_cast<KelUint8>(category), now, 0,
                                        sourceId, sequenceNumber};
    bool stored = false;
    {
        // The push and the bookkeeping share one lock, so no run can pop the record before last,
        // frames and oldest know of it. The state mutex is taken inside this one; the opposite
        // order elsewhere could deadlock.
        KelMutexLocker lock(&q->buffer.mutex);
        KelRateShaperPacket *p = KelRateShaperPacketBufferPush(&q->buffer, &record);
        if (p) {
            stored = true;
            if (priority == KEL_RATE_SHAPER_NORM && sourceId < KEL_RATE_SHAPER_NUM_SOURCES) {
                KelMutexLocker state(&s->stateMutex);
                const KelUint16 previous = s->lastFedSeq[sourceId];
                // The cast makes 0 the successor of 65535. A gap is logged and nothing more; the
                // packet stays queued.
                if (sequenceNumber != static_cast<KelUint16>(previous + 1)) {
                    LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperSeqNumLogCategory, sourceId, priority,
                              "%s Sequence number misordered for src %u: prev %u, this %u", "", sourceId, previous,
                              sequenceNumber);
                }
                s->lastFedSeq[sourceId] = sequenceNumber;
            }
            // A change of timestamp starts a new frame: three packets stamped 9000 followed by two
            // stamped 12000 count as two frames.
            if (!q->last || q->last->rtpTimestamp != rtpTimestamp) {
                ++q->frames;
            }
            q->last = p;
            // Set only when the queue has no oldest record; otherwise an earlier packet still
            // determines its age.
            if (!q->oldest) {
                q->oldest = p;
                StoreOldestTime(q, p->fedTime);
            }
            if (priority == KEL_RATE_SHAPER_NORM) {
                EvaluateThresholds(s, q, true);
            }
        }
    }
    // The ring had no free slot. For NORM and HIGH this can happen even after thinning, as erased
    // records keep their slots until popped.
    if (!stored) {
        LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory, sourceId, priority,
                  "%s Drop (overflow): len %4u, seq# %u, srcId %u, prio %u (p-delay %4u, a-delay %4u) avBw %4u, rxBr "
                  "%4u, txBr %4u",
                  "", length, sequenceNumber, sourceId, priority, pd, ad, Kbps(bandwidth), Kbps(rx), Kbps(tx));
        QueueStatistics(s, q, now);
        return false;
    }
    LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperFeedLogCategory, sourceId, priority,
              "%s Feed: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %4u, p-delay %4u, a-delay %4u  BR: "
              "av %4u, rx %4u, tx %4u, txInst %4u",
              "", length, sequenceNumber, sourceId, category, priority, packets + 1, pd, ad, Kbps(bandwidth), Kbps(rx),
              Kbps(tx), Kbps(txInst));
    QueueStatistics(s, q, now);

    // The push has to come before this test. If running is still set, the ending run has yet to
    // take this mutex and will find the packet; if it is clear, the timer is started here.
    KelMutexLocker lock(&s->runMutex);
    if (!s->running) {
        s->running = true;
        // Sending time counts from now, so an idle spell earns no credit for a burst.
        s->scheduledSendTime = now;
        ResetTimer(s, now, now);
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory, "%s Timer started", "");
    }
    return true;
}

// One run of the sender. Unless the shaper is destroyed meanwhile, it ends by arming the timer
// again or by clearing running, so at most one timer is pending. A run first handles flush
// requests and a pending watch, then sends until the bytes sent have used up the time since the
// scheduled start.
void KelRateShaperTimerCallback(KelTimer *, void *userData) {
    KelRateShaper *s = static_cast<KelRateShaper *>(userData);
    // Lives on this call's stack; s->destructed lends out its address during the run. Once it is
    // found set, the run returns without leave() or a new timer.
    std::atomic<KelBool> destroyed{false};
    {
        KelMutexLocker lock(&s->flushMutex);
        // Holds only if runs of one shaper do not overlap and each earlier one called leave().
        KEL_ASSERT(s->destructed == nullptr);
        s->destructed = &destroyed;
    }
    // Needed on every exit where the shaper lives on; otherwise s->destructed would point into a
    // stack frame that is gone.
    auto leave = [s]() {
        KelMutexLocker lock(&s->flushMutex);
        s->destructed = nullptr;
    };
    const KelTime t0 = KelTimeGetCurrentMonotonicTime();
    // Fixed for the whole run; a change of bandwidth takes effect with the next one.
    const KelUint32 bandwidth = s->availBandwidth.load();
    KelTime latest = t0;
    // 0 means there is no send time to wait for.
    KelTime next = 0;
    bool more = AnyQueued(s);
    if (more && s->stopped) {
        FlushAll(s, &destroyed);
        more = false;
    }
    if (more) {
        for (KelUint32 i = 0; i < KEL_RATE_SHAPER_NUM_QUEUES; ++i) {
            // The exchange takes the request and clears it in one step, so one made afterwards is
            // kept for the next run.
            if (s->queues[i].flushRequest.exchange(false)) {
                Flush(s, i, &destroyed);
            }
        }
        more = AnyQueued(s);
    }
    if (Destroyed(&destroyed)) {
        return;
    }
    if (more) {
        const KelTime interval = static_cast<KelTime>(ReportIntervalMs()) * kMs;
        // Reports are made only by runs that find packets queued, and at most once per interval.
        if (t0 - s->lastReportTime >= interval) {
            Report(s, t0, bandwidth);
            s->lastReportTime = t0;
        }

        // A long wait is cut into steps of at most 10 ms, each computing the end anew from the
        // current bandwidth, so a rise is noticed early.
        if (s->watch) {
            // Also keeps the division below from dividing by 0.
            if (bandwidth == 0) {
                s->scheduledSendTime = t0 + kRetry;
                Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperWatchLogCategory,
                    "%s WATCH CONT: rev %lld.%09ld, sched %lld.%09ld, avBw %u", "", 0LL, 0L,
                    Secs(s->scheduledSendTime), Nanos(s->scheduledSendTime), bandwidth);
                ResetTimer(s, s->scheduledSendTime, t0);
                leave();
                return;
            }
            // The burst is still that of the last sending run. 2500 bytes at 100000 bit/s take 200
            // ms; if the bandwidth rises to 1000000, the same burst is paid off after 20 ms and
            // sending resumes.
            const KelTime revisit =
                s->lastSendTime + static_cast<KelTime>(static_cast<KelUint64>(s->burst) * 8 * kSec / bandwidth);
            if (revisit <= t0) {
                s->watch = false;
                Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperWatchLogCategory,
                    "%s WATCH OFF :  rev %lld.%09ld, sched %lld.%09ld, avBw %u", "", Secs(revisit), Nanos(revisit),
                    Secs(s->scheduledSendTime), Nanos(s->scheduledSendTime), bandwidth);
            } else {
                s->scheduledSendTime = std::min(revisit, t0 + kRetry);
                Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperWatchLogCategory,
                    "%s WATCH CONT: rev %lld.%09ld, sched %lld.%09ld, avBw %u", "", Secs(revisit), Nanos(revisit),
                    Secs(s->scheduledSendTime), Nanos(s->scheduledSendTime), bandwidth);
                ResetTimer(s, s->scheduledSendTime, t0);
                leave();
                return;
            }
        }

        // The estimated send time and the timer's expiry can differ, because the expiry is held
        // back to the timer resolution. The statistics take lateness against the expiry, which is
        // the timer's own share.
        const KelTime delay = s->scheduledSendTime && t0 > s->scheduledSendTime ? t0 - s->scheduledSendTime : 0;
        const KelTime wake = s->expiry && t0 > s->expiry ? t0 - s->expiry : 0;
        AddStat(&KelRateShaperDelayStats::timer, wake);
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory,
            "%s Timer wake-up: estimated %lld.%09ld, now %lld.%09ld, delay %d.%03d ms", "", Secs(s->scheduledSendTime),
            Nanos(s->scheduledSendTime), Secs(t0), Nanos(t0), static_cast<int>(delay / kMs),
            static_cast<int>(delay % kMs / kUs));
        // Lateness above 50 ms is logged, and as a warning only beyond the configured threshold.
        if (wake > kLateWake) {
            const KelLogLevel level = wake > static_cast<KelTime>(timerWarningMs.load()) * kMs ? KEL_LOG_LEVEL_WARNING
                                                                                                 : KEL_LOG_LEVEL_DEBUG;
            Log(s, level, kelRateShaperTimerLogCategory,
                "%s Timer delay: scheduled %lld.%09ld, now %lld.%09ld, delay %d.%03d ms", "", Secs(s->expiry),
                Nanos(s->expiry), Secs(t0), Nanos(t0), static_cast<int>(wake / kMs),
                static_cast<int>(wake % kMs / kUs));
        }

        // Reset after the watch has ended, since the watch computes its end from the previous
        // value.
        s->burst = 0;
        for (;;) {
            KelRateShaperQueue *q = nullptr;
            // Picks the queue afresh for each packet, highest index first, so a HIGH packet fed
            // during the run goes out next. The form i-- > 0 lets the unsigned index stop at 0
            // without wrapping.
            for (KelUint32 i = KEL_RATE_SHAPER_NUM_QUEUES; i-- > 0;) {
                if (QueueSize(&s->queues[i]) > 0) {
                    q = &s->queues[i];
                    break;
                }
            }
            if (!q) {
                break;
            }
            const KelTime t = KelTimeGetCurrentMonotonicTime();
            latest = t;
            // A stop can arrive in mid-run. next is then 0 or already past, so after the break
            // control reaches the end of the function, where running is cleared.
            if (s->stopped) {
                FlushAll(s, &destroyed);
                if (Destroyed(&destroyed)) {
                    return;
                }
                break;
            }
            // With nothing to divide by, the run tries again in 10 ms; that is too short a wait to
            // turn the watch on.
            if (bandwidth == 0) {
                next = latest + kRetry;
                break;
            }
            const KelUint32 pd = PDelay(s, q->index, bandwidth);
            const bool lines = LinesWanted(kelRateShaperDropLogCategory, kelRateShaperSendLogCategory);
            const KelUint32 rx = LineRate(lines, &s->rx, t);
            KelRateShaperPacket p;
            if (!Pop(s, q, &p)) {
                Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%s Falied to pop from %u queue", "", q->index);
                continue;
            }
            KelUint32 sentBytes = 0;
            bool sent = false;
            // Erase has already taken these bytes off the queue and set nBytes to 0. What remains
            // is to hand the packet to the drop callback; it uses up no sending time and does not
            // touch the drop level.
            if (p.erased) {
                if (q->index == KEL_RATE_SHAPER_NORM) {
                    ++s->dropped;
                }
                if (s->dropCallback) {
                    s->dropCallback(s->userData, p.packet);
                }
            } else {
                const KelUint32 ad = ADelay(&s->queues[KEL_RATE_SHAPER_NORM], t);
                KelUint32 dropLevel;
                KelUint32 k;
                {
                    KelMutexLocker lock(&s->stateMutex);
                    dropLevel = s->dropLevel;
                    k = FallCategory(s);
                }
                // Copied under the queue's mutex because feeding changes it there.
                const KelUint32 frames = [q] {
                    KelMutexLocker lock(&q->buffer.mutex);
                    return q->frames;
                }();
                // Two grounds for dropping: the category is at or above the level, or it is 2 or
                // more, enough frames are queued and the NORM delay exceeds its threshold.
                const bool candidate = p.category >= dropLevel ||
                                       (p.category >= 2 && frames >= s->config.minimumFrames &&
                                        ad > Threshold(s, p.category));
                // NORM packets below the fall category are spared, so the highest ones go first:
                // with k at 5, a late packet of category 3 is still sent while one of category 5
                // is dropped.
                const bool drop = candidate && !(q->index == KEL_RATE_SHAPER_NORM && p.category < k);
                // The packet's own age goes into the log lines; the decision above uses the NORM
                // queue's delay.
                const KelUint32 ownAge = t > p.fedTime ? static_cast<KelUint32>((t - p.fedTime) / kMs) : 0;
                if (drop) {
                    if (q->index == KEL_RATE_SHAPER_NORM) {
                        ++s->dropped;
                    }
                    if (s->dropCallback) {
                        s->dropCallback(s->userData, p.packet);
                    }
                    LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory, p.sourceId, q->index,
                              "%s Drop (release): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, "
                              "p-delay %4u, a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                              "", p.nBytes, p.sequenceNumber, p.sourceId, p.category, q->index, dropLevel, pd, ownAge,
                              Kbps(bandwidth), Kbps(rx), Kbps(LineRate(lines, &s->tx, t)),
                              Kbps(LineRate(lines, &s->txInst, t)));
                } else if (s->sendCallback && s->sendCallback(s->userData, p.packet, q->index, p.rtpTimestamp)) {
                    sent = true;
                    sentBytes = p.nBytes;
                    AddStat(&KelRateShaperDelayStats::tx, t - p.fedTime);
                    KelRateTrackerUpdateWithTime(&s->tx, p.nBytes * 8, t);
                    KelRateTrackerUpdateWithTime(&s->txInst, p.nBytes * 8, t);
                    // The watch counts its waiting time from here.
                    s->lastSendTime = t;
                    if (p.sourceId < KEL_RATE_SHAPER_NUM_SOURCES) {
                        KelMutexLocker lock(&s->stateMutex);
                        if (q->index == KEL_RATE_SHAPER_LOW) {
                            const KelUint32 other = s->lastSentSeq[p.sourceId];
                            // Only logs. With LOW at 100, a last sent number of 1200 is above 1124
                            // and gives a line, while 1124 does not. Above 64510 no 16-bit number
                            // can be far enough ahead.
                            if (p.sequenceNumber <= 65535 - kSeqLagLimit - 1 && other > p.sequenceNumber + kSeqLagLimit) {
                                LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperSeqNumLogCategory, p.sourceId,
                                          q->index,
                                          "%s The low-priority packet's sequence number is more than %u behind (ssrc "
                                          "%u, low-prio sn %u, norm-prio sn %u)",
                                          "", kSeqLagLimit, p.sourceId, p.sequenceNumber, other);
                            }
                        } else {
                            // Both NORM and HIGH packets set the number that LOW packets are
                            // compared with.
                            s->lastSentSeq[p.sourceId] = p.sequenceNumber;
                        }
                    }
                    LogPacket(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperSendLogCategory, p.sourceId, q->index,
                              "%s Send: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %u, p-delay %u, "
                              "a-delay %u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                              "", p.nBytes, p.sequenceNumber, p.sourceId, p.category, q->index, QueueSize(q), pd,
                              ownAge, Kbps(bandwidth), Kbps(rx), Kbps(LineRate(lines, &s->tx, t)),
                              Kbps(LineRate(lines, &s->txInst, t)));
                    MaybeLogDelayStats(s, t);
                }
                // The drop level falls after 250 ms of dropping NORM packets
                // of the fall category; a sent one restarts the wait. The
                // erasure runs after the state mutex is released: feeding
                // takes the queue's mutex before the state mutex.
                KelUint32 fellTo = 0;
                if (q->index == KEL_RATE_SHAPER_NORM && p.category == k) {
                    KelMutexLocker lock(&s->stateMutex);
                    if (!drop) {
                        s->lowerTimer = 0;
                    } else if (s->lowerTimer == 0) {
                        s->lowerTimer = t;
                        s->raiseTimer = 0;
                    } else if (t != 0 && t - s->lowerTimer > kLevelHold) {
                        s->lowerTimer = s->raiseTimer = 0;
                        // A fall from 6 to 5 makes feeding refuse NORM packets of category 5 and
                        // up, and the erasure below removes those already queued. fellTo at 0
                        // stands for no fall.
                        fellTo = --s->dropLevel;
                    }
                }
                if (fellTo != 0) {
                    const KelUint32 erased =
                        Erase(s, q, EraseBy::DropCategory,
                              [fellTo](const KelRateShaperPacket &r) { return r.category >= fellTo; }, nullptr);
                    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperDropLogCategory,
                        "%s Drop level set to %u, %u packets erased from queue %u", "", fellTo, erased, q->index);
                }
                QueueStatistics(s, q, t);
            }
            // The time since t covers the callback, send or drop, together with the logging and
            // erasing around it.
            const KelTime t2 = KelTimeGetCurrentMonotonicTime();
            latest = t2;
            if (t2 - t > kSlowSend) {
                Log(s, KEL_LOG_LEVEL_WARNING, kelRateShaperLogCategory, "%s Sending a packet took %u msec", "",
                    static_cast<unsigned>((t2 - t) / kMs));
            }
            if (sent) {
                AddStat(&KelRateShaperDelayStats::send, t2 - t);
            }
            if (Destroyed(&destroyed)) {
                return;
            }
            // A run that has lasted over 250 ms gives the timer thread back and goes on 10 ms
            // later, even with packets left.
            if (t2 - t0 > kLongestRun) {
                Log(s, KEL_LOG_LEVEL_WARNING, kelRateShaperLogCategory,
                    "%s Callback has been executing for %u msec, breaking out", "",
                    static_cast<unsigned>((t2 - t0) / kMs));
                next = t2 + kRetry;
                break;
            }
            s->burst += sentBytes;
            // Counting from the scheduled time, not the wake-up, makes up for a late timer. At
            // 1000000 bit/s a 1250-byte packet takes 10 ms: waking 12 ms late, the run sends one
            // packet (next is 10, already past) and then a second (next is 20) before it stops.
            // The product needs 64 bits.
            next = s->scheduledSendTime + static_cast<KelTime>(static_cast<KelUint64>(s->burst) * 8 * kSec / bandwidth);
            if (next >= t2) {
                break;
            }
        }
        s->largestBurst = std::max(s->largestBurst, s->burst);
        // The timer is armed even if the last packet has just gone. One fed during the wait then
        // finds running set and keeps to the pace instead of going out at once.
        if (next != 0 && latest != 0 && next > latest) {
            // Waits over 100 ms go through the watch: the timer is set to 10 ms, and later runs
            // decide when the burst is paid off.
            if (next - latest > kWatchBeyond) {
                const KelTime wait = next - latest;
                s->watch = true;
                Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperWatchLogCategory, "%s WATCH ON  : sleep %u.%02u, avBw %u", "",
                    static_cast<unsigned>(wait / kMs), static_cast<unsigned>(wait % kMs / (10 * kUs)),
                    Kbps(bandwidth));
                next = latest + kRetry;
            }
            // The schedule keeps the wanted time while the timer may be set later. With next 2 ms
            // away and a resolution of 5 ms, the schedule is 1.95 ms ahead and the expiry 5 ms;
            // the next run makes up the 3.05 ms by sending more.
            s->scheduledSendTime = next - kEarly;
            const KelTime expiry =
                std::max(s->scheduledSendTime, latest + static_cast<KelTime>(timerResolutionMs.load()) * kMs);
            const KelTime fromPrevious = next - latest;
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory,
                "%s Timer: sent %u, est %lld.%09ld (%u.%02u ms from previous, %u.%02u ms from now), expiry "
                "%lld.%09ld",
                "", s->burst, Secs(s->scheduledSendTime), Nanos(s->scheduledSendTime),
                static_cast<unsigned>(fromPrevious / kMs), static_cast<unsigned>(fromPrevious % kMs / (10 * kUs)),
                static_cast<unsigned>(fromPrevious / kMs), static_cast<unsigned>(fromPrevious % kMs / (10 * kUs)),
                Secs(expiry), Nanos(expiry));
            ResetTimer(s, expiry, latest);
            leave();
            return;
        }
    }

    // Nothing more to send. A packet fed after the queues were found empty
    // but before the run let go of the pending mark would otherwise wait for
    // the next feed: look again under the run mutex.
    KelMutexLocker lock(&s->runMutex);
    // A stopped shaper gets no new timer here, even with packets still queued.
    if (!s->stopped && AnyQueued(s)) {
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        s->scheduledSendTime = now;
        ResetTimer(s, now, now);
    } else {
        // 0 marks the schedule as unset. Clearing running under the mutex lets the next feed start
        // the timer.
        s->scheduledSendTime = 0;
        s->running = false;
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory, "%s Timer not reset: no more packets to send", "");
    }
    leave();
}
