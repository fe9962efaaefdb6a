/*
 * Keeps the roster and selection of one conference and reports every change of them to the local
 * participant and the application. Membership events and application calls change the state under
 * mutex and record what changed in a KelRemoteUpdate batch. Produce, ProduceLight or
 * ProduceCompletion then passes the batch to Deliver, with one thread at a time as the notifier
 * and other batches waiting in pendingUpdates, so callbacks follow the order of the changes.
 * Callbacks run without mutex. Where both locks are needed, notifyMutex is taken before mutex.
 */
#include "Kel/Client/KelClientConference.h"

#include <cstddef>
#include <new>
#include <thread>

#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

// ---- change records ----
KelParticipantChange *KelParticipantChangeConstruct(KelParticipantChange *change,
                                                    const KelRemoteParticipant *participant, KelInt kind,
                                                    KelAllocator *allocator) {
    // The change holds its own copy of the participant, so it stays usable after the roster entry
    // has been erased and until the batch is delivered.
    KelRemoteParticipantConstructCopy(&change->participant, participant);
    change->kind = kind;
    KelVectorConstructDefault(&change->addedSources, allocator);
    KelVectorConstructDefault(&change->removedSources, allocator);
    KelVectorConstructDefault(&change->updatedSources, allocator);
    return change;
}
KelParticipantChange *KelParticipantChangeConstructCopy(KelParticipantChange *change,
                                                        const KelParticipantChange *other) {
    KelRemoteParticipantConstructCopy(&change->participant, &other->participant);
    change->kind = other->kind;
    KelVectorConstructCopy(&change->addedSources, &other->addedSources);
    KelVectorConstructCopy(&change->removedSources, &other->removedSources);
    KelVectorConstructCopy(&change->updatedSources, &other->updatedSources);
    return change;
}
KelParticipantChange *KelParticipantChangeAssign(KelParticipantChange *change, const KelParticipantChange *other) {
    KelRemoteParticipantAssign(&change->participant, &other->participant);
    change->kind = other->kind;
    KelVectorAssign(&change->addedSources, &other->addedSources);
    KelVectorAssign(&change->removedSources, &other->removedSources);
    KelVectorAssign(&change->updatedSources, &other->updatedSources);
    return change;
}
void KelParticipantChangeDestruct(KelParticipantChange *change) {
    KelVectorDestruct(&change->updatedSources);
    KelVectorDestruct(&change->removedSources);
    KelVectorDestruct(&change->addedSources);
    KelRemoteParticipantDestruct(&change->participant);
}
void KelParticipantChangeSwap(KelParticipantChange *a, KelParticipantChange *b) {
    KelRemoteParticipantSwap(&a->participant, &b->participant);
    const KelInt k = a->kind;
    a->kind = b->kind;
    b->kind = k;
    KelVectorSwap(&a->addedSources, &b->addedSources);
    KelVectorSwap(&a->removedSources, &b->removedSources);
    KelVectorSwap(&a->updatedSources, &b->updatedSources);
}
// Compares participant and kind only; the three source lists play no part.
KelBool KelParticipantChangeEqual(const KelParticipantChange *a, const KelParticipantChange *b) {
    return KelRemoteParticipantEqual(&a->participant, &b->participant) && a->kind == b->kind;
}

KelSelectionChange *KelSelectionChangeConstructCopy(KelSelectionChange *change, const KelSelectionChange *other) {
    KelRemoteParticipantConstructCopy(&change->participant, &other->participant);
    change->oldPosition = other->oldPosition;
    change->newPosition = other->newPosition;
    return change;
}
KelSelectionChange *KelSelectionChangeAssign(KelSelectionChange *change, const KelSelectionChange *other) {
    KelRemoteParticipantAssign(&change->participant, &other->participant);
    change->oldPosition = other->oldPosition;
    change->newPosition = other->newPosition;
    return change;
}
void KelSelectionChangeDestruct(KelSelectionChange *change) { KelRemoteParticipantDestruct(&change->participant); }
void KelSelectionChangeSwap(KelSelectionChange *a, KelSelectionChange *b) {
    KelSelectionChange t = *a;
    *a = *b;
    *b = t;
}
KelBool KelSelectionChangeEqual(const KelSelectionChange *a, const KelSelectionChange *b) {
    return KelRemoteParticipantEqual(&a->participant, &b->participant) && a->oldPosition == b->oldPosition &&
           a->newPosition == b->newPosition;
}

// Null when memory runs out. Callers carry on with a null batch: the state still changes, but the
// participant and selection changes go unreported.
KelRemoteUpdate *KelRemoteUpdateCreate_(KelAllocator *allocator) {
    auto *u = static_cast<KelRemoteUpdate *>(KelAllocatorAllocate(allocator, sizeof(KelRemoteUpdate)));
    if (u == nullptr) {
        return nullptr;
    }
    KelVectorConstructDefault(&u->participantChanges, allocator);
    KelVectorConstructDefault(&u->selectionChanges, allocator);
    u->selectedCount = 0;
    u->completion = KEL_REMOTEUPDATE_NONE;
    u->result = 0;
    return u;
}

void KelRemoteUpdateDestroy_(KelRemoteUpdate *update, KelAllocator *allocator) {
    KelVectorDestruct(&update->selectionChanges);
    KelVectorDestruct(&update->participantChanges);
    KelAllocatorDeallocate(allocator, update, sizeof *update);
}

namespace {

// The cast relies on the handler's base being at the very start of
// KelClientConferenceMemberHandler.
KelClientConference *Of(KelMembershipHandler *h) {
    return reinterpret_cast<KelClientConferenceMemberHandler *>(h)->conference;
}

KelRemoteUpdate *NewBatch(KelClientConference *c) { return KelRemoteUpdateCreate_(c->allocator); }

// The result points into the roster's storage, so it holds only while mutex is held and until the
// roster next grows or shrinks.
KelRemoteParticipant *FindInRoster(KelClientConference *c, const KelUri *uri) {
    for (KelRemoteParticipant *p = c->roster.begin; p != c->roster.end; ++p) {
        if (KelUriEqual(KelRemoteParticipantGetUri(p), uri)) {
            return p;
        }
    }
    return nullptr;
}

bool Contains(const KelVector_KelRemoteParticipant *list, const KelRemoteParticipant *p) {
    for (const KelRemoteParticipant *q = list->begin; q != list->end; ++q) {
        if (KelRemoteParticipantEqual(q, p)) {
            return true;
        }
    }
    return false;
}

void EraseFrom(KelVector_KelRemoteParticipant *list, const KelRemoteParticipant *p) {
    for (KelRemoteParticipant *q = list->begin; q != list->end; ++q) {
        if (KelRemoteParticipantEqual(q, p)) {
            KelVectorErase(list, q);
            // Leaves at once, since erasing changes the list that q walks through.
            return;
        }
    }
}

// With mutex held: a participant for person, added to the roster and the batch.
void AddParticipant(KelClientConference *c, KelRemoteUpdate *u, const KelPerson *person) {
    KelRemoteParticipant p;
    // The local user may be listed in the roster too. The flag set here is what the self-view
    // policy tests later.
    const KelBool isLocal = KelLocalParticipantHasUri(c->localParticipant, &person->uri);
    if (KelRemoteParticipantConstruct(&p, KelStringGetCStr(&person->name), &person->uri, &person->sources, c,
                                      c->localParticipant, isLocal, c->allocator) == nullptr) {
        return;
    }
    // The change is recorded only once the roster really holds the participant, so the application
    // never hears of one that a later look-up cannot find.
    if (KelVectorPushBack(&c->roster, &p)) {
        KelParticipantChange change;
        KelParticipantChangeConstruct(&change, &p, KEL_PARTICIPANTCHANGE_ADDED, c->allocator);
        KelRemoteParticipantGetSources(&p, &change.addedSources);
        if (u != nullptr) {
            KelVectorPushBack(&u->participantChanges, &change);
        }
        KelParticipantChangeDestruct(&change);
    }
    KelRemoteParticipantDestruct(&p);
}

// With mutex held: p leaves (it stays in the roster for the caller to erase).
void RemoveParticipant(KelClientConference *c, KelRemoteUpdate *u, KelRemoteParticipant *p) {
    KelParticipantChange change;
    KelParticipantChangeConstruct(&change, p, KEL_PARTICIPANTCHANGE_REMOVED, c->allocator);
    // Moves the sources out of the participant into the change, so that Deliver can report each as
    // removed before the participant itself.
    KelRemoteParticipantClearSources_(p, &change.removedSources);
    if (u != nullptr) {
        KelVectorPushBack(&u->participantChanges, &change);
    }
    KelParticipantChangeDestruct(&change);
    // Only the selected list is cleaned here. userSelected still names p, so the callers rebuild
    // that list afterwards, which also produces the deselection change.
    EraseFrom(&c->selected, p);
}

// Compares the person's sources with the known ones and sorts the differences into three lists.
// The change is recorded even when all three stay empty, so participantUpdated is called for each
// update.
void UpdateParticipant(KelClientConference *c, KelRemoteUpdate *u, KelRemoteParticipant *p, const KelPerson *person) {
    KelParticipantChange change;
    KelParticipantChangeConstruct(&change, p, KEL_PARTICIPANTCHANGE_UPDATED, c->allocator);
    KelRemoteParticipantUpdateSources_(p, &person->sources, &change.addedSources, &change.removedSources,
                                       &change.updatedSources);
    if (u != nullptr) {
        KelVectorPushBack(&u->participantChanges, &change);
    }
    KelParticipantChangeDestruct(&change);
}

// Who delivers at the moment: nobody, a thread that takes notifyMutex for each batch, or a thread
// that delivers without it because it may hold a decoder's lock.
enum : KelInt { kNoNotifier = 0, kNotifier = 1, kLightNotifier = 2 };

void Deliver(KelClientConference *c, KelRemoteUpdate *u);

// A batch a light notifier may deliver: selection changes only, nothing that
// adds or removes a participant or a source, no completion.
bool IsLight(const KelRemoteUpdate *u) {
    return KelVectorEmpty(&u->participantChanges) && u->completion == KEL_REMOTEUPDATE_NONE;
}

// Takes the oldest batch, which the caller then owns and must destroy. The queue must not be
// empty.
KelRemoteUpdate *TakeQueued(KelClientConference *c) {
    KelRemoteUpdate *u = *c->pendingUpdates.begin;
    KelVectorErase(&c->pendingUpdates, c->pendingUpdates.begin);
    return u;
}

// With mutex held: waits until no delivery runs (a producer that will then
// deliver what is queued).
void AwaitNoNotifier(KelClientConference *c) {
    // The count tells ProduceLight that a producer is waiting and will take over the queue, so the
    // light thread need not deliver heavy batches itself.
    ++c->heavyWaiting;
    while (c->notifier != kNoNotifier) {
        KelConditionWait(&c->notifierDone);
    }
    --c->heavyWaiting;
}

// With mutex held and this thread the notifier (kNotifier): delivers u, when
// given, and every batch queued, each under notifyMutex, then ends the
// delivery. Leaves mutex.
void DeliverQueue(KelClientConference *c, KelRemoteUpdate *u) {
    for (;;) {
        if (u == nullptr) {
            // Finding the queue empty and giving up the notifier role happen under one hold of
            // mutex. Otherwise a batch queued in between would see a notifier that is about to
            // stop, and nobody would deliver it.
            if (KelVectorEmpty(&c->pendingUpdates)) {
                c->notifier = kNoNotifier;
                KelConditionNotifyAll(&c->notifierDone);
                KelMutexUnlock(&c->mutex);
                return;
            }
            u = TakeQueued(c);
        }
        // mutex is released first for two reasons: callbacks may call conference functions that
        // lock it, and KelClientConferenceTerminate_ takes notifyMutex before mutex, so the
        // opposite nesting here could deadlock.
        KelMutexUnlock(&c->mutex);
        KelMutexLock(&c->notifyMutex);
        // Termination sets stopped while holding both locks, so holding notifyMutex is enough to
        // read it. A batch that comes too late is dropped but still destroyed.
        if (!c->stopped) {
            Deliver(c, u);
        }
        KelMutexUnlock(&c->notifyMutex);
        KelRemoteUpdateDestroy_(u, c->allocator);
        u = nullptr;
        KelMutexLock(&c->mutex);
    }
}

// With mutex held: hands the batch on, delivered here or queued when another
// thread delivers. A producer may so become the notifier and deliver batches
// others queued meanwhile, a source's removal among them, whose decoder is
// then destroyed under notifyMutex (taking the decoder's lock and waiting
// for its threads). While a light delivery runs (below) the batch is queued
// behind it and this thread, once it ended, delivers the queue: the light
// notifier may be a decoder's thread. Leaves mutex.
void Produce(KelClientConference *c, KelRemoteUpdate *u) {
    if (u == nullptr) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    if (c->notifier == kLightNotifier && c->lightThread != std::this_thread::get_id()) {
        // Queued before waiting, so the batch keeps its place among those of other producers.
        KelVectorPushBack(&c->pendingUpdates, &u);
        AwaitNoNotifier(c);
        if (c->notifier != kNoNotifier || KelVectorEmpty(&c->pendingUpdates)) {
            KelMutexUnlock(&c->mutex);  // another waiter took the queue over
            return;
        }
        // The front batch may belong to another producer; DeliverQueue then works through the
        // rest. If A and B both wait and A wakes first, A delivers both batches, and B later finds
        // the queue empty and leaves.
        u = TakeQueued(c);
    } else if (c->notifier != kNoNotifier) {
        // This also covers a callback that changes the conference on the delivering thread: its
        // batch is queued and delivered after the current one. Waiting here would make the thread
        // wait for itself.
        KelVectorPushBack(&c->pendingUpdates, &u);
        KelMutexUnlock(&c->mutex);
        return;
    }
    c->notifier = kNotifier;
    DeliverQueue(c, u);
}

// With mutex held: a batch of selection changes from a thread that may hold
// a decoder's lock (the selected-list size). Delivered here without
// notifyMutex when no delivery runs, else queued; this thread then also
// delivers the light batches queued meanwhile, and hands any other to its
// producer, who waits for that (or, when it was produced by this thread's
// own callbacks, delivers it itself as the notifier). Leaves mutex.
void ProduceLight(KelClientConference *c, KelRemoteUpdate *u) {
    if (u == nullptr) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    // Batches can be queued with no notifier active: a light delivery has ended and the waiting
    // producer has not woken yet. Delivering now would overtake them.
    if (c->notifier != kNoNotifier || !KelVectorEmpty(&c->pendingUpdates)) {
        KelVectorPushBack(&c->pendingUpdates, &u);
        KelMutexUnlock(&c->mutex);
        return;
    }
    c->notifier = kLightNotifier;
    // Lets Produce recognise this thread when one of its callbacks changes the conference, so that
    // the batch is queued without a wait.
    c->lightThread = std::this_thread::get_id();
    for (;;) {
        // Read under mutex, as notifyMutex is not held on this path. Termination covers the gap
        // after the unlock by waiting until a light delivery on another thread has ended.
        const KelBool stopped = c->stopped;
        KelMutexUnlock(&c->mutex);
        if (!stopped) {
            Deliver(c, u);
        }
        KelRemoteUpdateDestroy_(u, c->allocator);
        KelMutexLock(&c->mutex);
        if (!KelVectorEmpty(&c->pendingUpdates) && IsLight(*c->pendingUpdates.begin)) {
            u = TakeQueued(c);
            continue;
        }
        c->lightThread = std::thread::id{};
        // The front batch is heavy here. A heavy batch from another thread has its producer
        // waiting in AwaitNoNotifier; with none waiting it came from this thread's own callbacks,
        // and nobody else would deliver it.
        if (!KelVectorEmpty(&c->pendingUpdates) && c->heavyWaiting == 0) {
            c->notifier = kNotifier;
            DeliverQueue(c, nullptr);
            return;
        }
        c->notifier = kNoNotifier;
        KelConditionNotifyAll(&c->notifierDone);
        KelMutexUnlock(&c->mutex);
        return;
    }
}

// A completion always reaches the call: without memory for a batch, the
// completion alone is delivered (after those queued).
void ProduceCompletion(KelClientConference *c, KelRemoteUpdate *u, KelInt completion, KelInt result) {
    if (u == nullptr) {
        // Wait for the delivery in progress, then deliver it in order.
        AwaitNoNotifier(c);
        // Claiming the role before draining makes new batches queue up behind the completion
        // instead of being delivered ahead of it.
        c->notifier = kNotifier;
        while (!KelVectorEmpty(&c->pendingUpdates)) {
            KelRemoteUpdate *queued = TakeQueued(c);
            KelMutexUnlock(&c->mutex);
            KelMutexLock(&c->notifyMutex);
            if (!c->stopped) {
                Deliver(c, queued);
            }
            KelMutexUnlock(&c->notifyMutex);
            KelRemoteUpdateDestroy_(queued, c->allocator);
            KelMutexLock(&c->mutex);
        }
        KelMutexUnlock(&c->mutex);
        KelMutexLock(&c->notifyMutex);
        if (!c->stopped) {
            auto *owner = c->userData;
            if (completion == KEL_REMOTEUPDATE_TERMINATED && c->terminated != nullptr) {
                c->terminated(c, result, owner);
            } else if (completion == KEL_REMOTEUPDATE_LEFT && c->leaveCompleted != nullptr) {
                c->leaveCompleted(c, result, owner);
            } else if (completion == KEL_REMOTEUPDATE_JOINED && c->joinCompleted != nullptr) {
                c->joinCompleted(c, result, owner);
            }
        }
        KelMutexUnlock(&c->notifyMutex);
        KelMutexLock(&c->mutex);
        // Delivers what was queued while the completion callback ran and gives up the notifier
        // role, which this function took itself.
        DeliverQueue(c, nullptr);
        return;
    }
    // The completion travels inside the batch, and Deliver handles it last, so removals recorded
    // in the same batch reach the application first.
    u->completion = completion;
    u->result = result;
    Produce(c, u);
}

KelMembership *CheckOut(KelClientConference *c) { return KelClientConferenceCheckOutMembership(c); }

// Runs one request on the conference's membership, held for the call; false
// when there is none.
template <typename Request>
KelBool WithMembership(KelClientConference *c, Request &&request) {
    // The request runs without mutex, so the membership may call its handlers meanwhile. The extra
    // reference keeps the membership valid even if the conference is terminated during the
    // request.
    KelMembership *m = CheckOut(c);
    if (m == nullptr) {
        return false;
    }
    const KelBool done = request(m);
    KelMembershipRemoveReference(m);
    return done;
}

// ---- membership handlers ----
void OnJoinCompleted(KelMembershipHandler *h, KelMembership *, KelUint result) {
    KelClientConference *c = Of(h);
    KelMutexLock(&c->mutex);
    // Accepts the result only while a join is pending. If the application has left or terminated
    // in the meantime, the state has moved on and the late answer is dropped.
    if (c->state != KEL_CONFERENCE_JOINING) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    c->state = result == 0 ? KEL_CONFERENCE_JOINED : KEL_CONFERENCE_DONE;
    ProduceCompletion(c, NewBatch(c), KEL_REMOTEUPDATE_JOINED, static_cast<KelInt>(result));
}

void OnLeaveCompleted(KelMembershipHandler *h, KelMembership *, KelBool flag) {
    KelClientConference *c = Of(h);
    KelMutexLock(&c->mutex);
    // After a termination the state is already DONE, so leaveCompleted is not reported on top of
    // it.
    if (c->state != KEL_CONFERENCE_LEAVING) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    c->state = KEL_CONFERENCE_DONE;
    ProduceCompletion(c, NewBatch(c), KEL_REMOTEUPDATE_LEFT, flag ? 1 : 0);
}

void OnTerminated(KelMembershipHandler *h, KelMembership *, KelUint reason) {
    KelClientConference *c = Of(h);
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CONFERENCE_JOINED) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    c->state = KEL_CONFERENCE_DONE;
    // The removals of all participants and the termination share one batch, so the application
    // sees an empty conference before it hears of the end.
    KelRemoteUpdate *u = NewBatch(c);
    KelClientConferenceOnLeave(c, u);
    ProduceCompletion(c, u, KEL_REMOTEUPDATE_TERMINATED, static_cast<KelInt>(reason));
}

void OnSetRoster(KelMembershipHandler *h, KelMembership *, const KelVector_KelPerson *persons) {
    KelClientConference *c = Of(h);
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CONFERENCE_JOINED) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    KelRemoteUpdate *u = NewBatch(c);
    KelVector_KelRemoteParticipant old;
    KelVectorConstructDefault(&old, c->allocator);
    // The old roster is moved aside and refilled by comparison. With A and B known and B and C in
    // the new list, B is updated and moved back, C is added, and A, left over in old, is removed.
    KelVectorSwap(&old, &c->roster);
    for (const KelPerson *person = persons->begin; person != persons->end; ++person) {
        KelRemoteParticipant *known = nullptr;
        for (KelRemoteParticipant *p = old.begin; p != old.end; ++p) {
            if (KelUriEqual(KelRemoteParticipantGetUri(p), &person->uri)) {
                known = p;
                break;
            }
        }
        if (known == nullptr) {
            // A person listed twice has already been moved out of old at the second mention; this
            // look-up keeps the roster free of a second entry.
            if (FindInRoster(c, &person->uri) == nullptr) {
                AddParticipant(c, u, person);
            }
            continue;
        }
        UpdateParticipant(c, u, known, person);
        // The known participant itself goes back rather than a newly built one, so its user index
        // and its place in the selection carry over. It is erased from old only afterwards,
        // because known points into that list.
        KelVectorPushBack(&c->roster, known);
        KelVectorErase(&old, known);
    }
    bool selectionTouched = false;
    for (KelRemoteParticipant *p = old.begin; p != old.end; ++p) {
        selectionTouched = selectionTouched || Contains(&c->userSelected, p);
        RemoveParticipant(c, u, p);
    }
    KelVectorDestruct(&old);
    // The rebuild writes to the batch without checking it, hence the test for null here.
    if (selectionTouched && u != nullptr) {
        KelClientConferenceUpdateUserSelectedList(c, u);
    }
    Produce(c, u);
}

void OnModifyRoster(KelMembershipHandler *h, KelMembership *, const KelVector_KelPerson *added,
                    const KelVector_KelPerson *updated, const KelVector_KelUri *removed) {
    KelClientConference *c = Of(h);
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CONFERENCE_JOINED) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    // Added, updated and removed are applied in this order, so a URI that is both added and
    // removed ends up outside the roster, with both changes in the batch. Each of the three lists
    // may be null.
    KelRemoteUpdate *u = NewBatch(c);
    for (const KelPerson *person = added != nullptr ? added->begin : nullptr;
         added != nullptr && person != added->end; ++person) {
        // A person already in the roster is skipped, not updated from the added entry.
        if (FindInRoster(c, &person->uri) == nullptr) {
            AddParticipant(c, u, person);
        }
    }
    for (const KelPerson *person = updated != nullptr ? updated->begin : nullptr;
         updated != nullptr && person != updated->end; ++person) {
        if (KelRemoteParticipant *p = FindInRoster(c, &person->uri)) {
            UpdateParticipant(c, u, p, person);
        }
    }
    bool selectionTouched = false;
    for (const KelUri *uri = removed != nullptr ? removed->begin : nullptr; removed != nullptr && uri != removed->end;
         ++uri) {
        if (KelRemoteParticipant *p = FindInRoster(c, uri)) {
            // p points into the roster, so the selection test and the removal record come before
            // the erase that invalidates it.
            selectionTouched = selectionTouched || Contains(&c->userSelected, p);
            RemoveParticipant(c, u, p);
            KelVectorErase(&c->roster, p);
        }
    }
    if (selectionTouched && u != nullptr) {
        KelClientConferenceUpdateUserSelectedList(c, u);
    }
    Produce(c, u);
}

void OnSelectedParticipantsChanged(KelMembershipHandler *h, KelMembership *, const KelUri *uris, KelSizeT count) {
    KelClientConference *c = Of(h);
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CONFERENCE_JOINED) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    // The list is replaced as a whole and keeps the order given. URIs that are not in the roster
    // are skipped, so selected may end up shorter than count.
    KelVectorClear(&c->selected);
    // The cap keeps positions below kelClientConferenceMaxSelected, the size of the array that
    // UpdateUserSelectedList indexes and its mark for not selected.
    const KelSizeT n = count < kelClientConferenceMaxSelected ? count : kelClientConferenceMaxSelected;
    for (KelSizeT i = 0; i < n; ++i) {
        if (KelRemoteParticipant *p = FindInRoster(c, &uris[i])) {
            KelVectorPushBack(&c->selected, p);
        }
    }
    KelRemoteUpdate *u = NewBatch(c);
    if (u != nullptr) {
        KelClientConferenceUpdateUserSelectedList(c, u);
    }
    Produce(c, u);
}

void OnGenericDataReceived(KelMembershipHandler *h, KelMembership *, const char *source, const char *destination,
                           const char *id, const char *data) {
    KelClientConference *c = Of(h);
    KelMutexLock(&c->mutex);
    const bool live = c->state == KEL_CONFERENCE_JOINING || c->state == KEL_CONFERENCE_JOINED;
    // Copied under mutex and called without any lock. Generic data does not pass through the batch
    // queue, so its order relative to roster callbacks is not fixed.
    KelConferenceGenericDataCallback callback = c->genericDataReceived;
    KelMutexUnlock(&c->mutex);
    if (live && callback != nullptr) {
        callback(c, source != nullptr && *source != '\0' ? source : nullptr,
                 destination != nullptr && *destination != '\0' ? destination : nullptr, id, data, c->userData);
    }
}

const KelMembershipHandlerPlugIn memberPlugIn = {
    OnJoinCompleted, OnLeaveCompleted, OnTerminated, OnSetRoster, OnModifyRoster, OnSelectedParticipantsChanged,
    nullptr,         nullptr,          OnGenericDataReceived};

// One batch delivered, with notifyMutex held.
void Deliver(KelClientConference *c, KelRemoteUpdate *u) {
    // The order within a batch is fixed: selection changes, then each participant with its
    // sources, then the completion. A participant is announced before its sources and removed
    // after them, and for additions and removals the local participant is told before the
    // application callback runs.
    KelLocalParticipant *lp = c->localParticipant;
    if (!KelVectorEmpty(&u->selectionChanges)) {
        KelRemoteParticipant participants[kelClientConferenceMaxSelectionChanges];
        KelUint32 oldPositions[kelClientConferenceMaxSelectionChanges];
        KelUint32 newPositions[kelClientConferenceMaxSelectionChanges];
        KelUint32 n = 0;
        for (KelSelectionChange *s = u->selectionChanges.begin;
             s != u->selectionChanges.end && n < kelClientConferenceMaxSelectionChanges; ++s, ++n) {
            participants[n] = s->participant;
            oldPositions[n] = s->oldPosition;
            newPositions[n] = s->newPosition;
        }
        if (c->selectionChange != nullptr) {
            // n counts the changes passed in the arrays, while selectedCount is the length of the
            // whole list after them, including participants that did not move.
            c->selectionChange(c, participants, oldPositions, newPositions, n, u->selectedCount, c->userData);
        }
    }
    for (KelParticipantChange *ch = u->participantChanges.begin; ch != u->participantChanges.end; ++ch) {
        if (ch->kind == KEL_PARTICIPANTCHANGE_ADDED) {
            KelLocalParticipantAddRemoteParticipant_(lp, &ch->participant);
            if (c->participantAdded != nullptr) {
                c->participantAdded(c, ch, c->userData);
            }
        }
        for (KelRemoteSource *s = ch->addedSources.begin; s != ch->addedSources.end; ++s) {
            KelLocalParticipantAddRemoteSource_(lp, s);
            if (c->sourceAdded != nullptr) {
                c->sourceAdded(c, ch, s, c->userData);
            }
        }
        for (KelRemoteSource *s = ch->removedSources.begin; s != ch->removedSources.end; ++s) {
            KelLocalParticipantRemoveRemoteSource_(lp, s);
            if (c->sourceRemoved != nullptr) {
                c->sourceRemoved(c, ch, s, c->userData);
            }
        }
        if (c->sourceUpdated != nullptr) {
            for (KelRemoteSource *s = ch->updatedSources.begin; s != ch->updatedSources.end; ++s) {
                KelLocalParticipantUpdateRemoteSource_(lp, s);
                c->sourceUpdated(c, ch, s, c->userData);
            }
        }
        if (ch->kind == KEL_PARTICIPANTCHANGE_UPDATED) {
            KelLocalParticipantUpdateRemoteParticipant_(lp, &ch->participant);
            if (c->participantUpdated != nullptr) {
                c->participantUpdated(c, ch, c->userData);
            }
        } else if (ch->kind == KEL_PARTICIPANTCHANGE_REMOVED) {
            KelLocalParticipantRemoveRemoteParticipant_(lp, &ch->participant);
            if (c->participantRemoved != nullptr) {
                c->participantRemoved(c, ch, c->userData);
            }
        }
    }
    if (u->completion == KEL_REMOTEUPDATE_TERMINATED && c->terminated != nullptr) {
        c->terminated(c, u->result, c->userData);
    } else if (u->completion == KEL_REMOTEUPDATE_LEFT && c->leaveCompleted != nullptr) {
        c->leaveCompleted(c, u->result, c->userData);
    } else if (u->completion == KEL_REMOTEUPDATE_JOINED && c->joinCompleted != nullptr) {
        c->joinCompleted(c, u->result, c->userData);
    }
}

}  // namespace

void KelClientConferenceNotify(KelClientConference *c, KelRemoteUpdate *u) {
    KelMutexLock(&c->mutex);
    DeliverQueue(c, u);
}

KelClientConference *KelClientConferenceConstruct(KelClientConference *c, const char *conferenceId, void *userData,
                                                  KelLocalParticipant *localParticipant, KelAllocator *allocator) {
    // The two mutexes, the condition and the id string are the steps checked for failure; each one
    // that fails destructs those before it in reverse order. The condition is tied to mutex, so
    // waiting on notifierDone releases that lock and not notifyMutex.
    if (KelMutexConstruct(&c->mutex) == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&c->notifyMutex) == nullptr) {
        KelMutexDestruct(&c->mutex);
        return nullptr;
    }
    if (KelConditionConstruct(&c->notifierDone, &c->mutex) == nullptr) {
        KelMutexDestruct(&c->notifyMutex);
        KelMutexDestruct(&c->mutex);
        return nullptr;
    }
    if (KelStringConstructCStr(&c->conferenceId, conferenceId != nullptr ? conferenceId : "", allocator) == nullptr) {
        KelConditionDestruct(&c->notifierDone);
        KelMutexDestruct(&c->notifyMutex);
        KelMutexDestruct(&c->mutex);
        return nullptr;
    }
    c->memberHandler.base.plugIn = &memberPlugIn;
    c->memberHandler.conference = c;
    KelVectorConstructDefault(&c->roster, allocator);
    KelVectorConstructDefault(&c->selected, allocator);
    KelVectorConstructDefault(&c->userSelected, allocator);
    KelVectorConstructDefault(&c->pendingUpdates, allocator);
    c->state = KEL_CONFERENCE_NEW;
    c->notifier = kNoNotifier;
    c->heavyWaiting = 0;
    // The conference is set up in raw memory by this function, so the C++ object inside it needs
    // its constructor run explicitly.
    new (&c->lightThread) std::thread::id();
    c->stopped = false;
    // With policy 2 the local user appears in the user's selection only when nobody else is
    // selected. The list size of 0 below keeps that selection empty until a size is set.
    c->selfViewPolicy = 2;
    c->selectedListSize = 0;
    c->joinCompleted = nullptr;
    c->leaveCompleted = nullptr;
    c->terminated = nullptr;
    c->participantAdded = nullptr;
    c->participantRemoved = nullptr;
    c->participantUpdated = nullptr;
    c->sourceAdded = nullptr;
    c->sourceRemoved = nullptr;
    c->sourceUpdated = nullptr;
    c->selectionChange = nullptr;
    c->genericDataReceived = nullptr;
    c->userData = userData;
    // Stored without taking a reference, so the local participant must outlive the conference.
    c->localParticipant = localParticipant;
    c->allocator = allocator;
    c->membership = nullptr;
    return c;
}

void KelClientConferenceDestruct(KelClientConference *c) {
    // Comes first because it ends the membership and waits for running deliveries; only after that
    // may the lists and locks be taken apart.
    KelClientConferenceTerminate_(c);
    KEL_ASSERT_NAMED(c->membership == nullptr, "c->membership == NULL");
    // Batches still queued are destroyed undelivered, because stopped is already set.
    for (KelRemoteUpdate **u = c->pendingUpdates.begin; u != c->pendingUpdates.end; ++u) {
        KelRemoteUpdateDestroy_(*u, c->allocator);
    }
    KelVectorDestruct(&c->pendingUpdates);
    KelVectorDestruct(&c->userSelected);
    KelVectorDestruct(&c->selected);
    for (KelRemoteParticipant *p = c->roster.begin; p != c->roster.end; ++p) {
        KelVector_KelRemoteSource gone;
        KelVectorConstructDefault(&gone, c->allocator);
        // KelClientConferenceOnLeave normally has emptied the roster by now. A participant still
        // in it gives up its sources as in RemoveParticipant, only without a report.
        KelRemoteParticipantClearSources_(p, &gone);
        KelVectorDestruct(&gone);
    }
    KelVectorDestruct(&c->roster);
    KelStringDestruct(&c->conferenceId);
    KelConditionDestruct(&c->notifierDone);
    KelMutexDestruct(&c->notifyMutex);
    KelMutexDestruct(&c->mutex);
}

KelBool KelClientConferenceJoin(KelClientConference *c) {
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CONFERENCE_NEW) {
        KelMutexUnlock(&c->mutex);
        return false;
    }
    // CREATING marks the time in which mutex is released for the call into the local participant.
    // It blocks a second join, and a termination in this window shows up as a changed state
    // afterwards.
    c->state = KEL_CONFERENCE_CREATING;
    KelMutexUnlock(&c->mutex);
    KelMembership *m = KelLocalParticipantAddConference_(c->localParticipant, c, KelStringGetCStr(&c->conferenceId),
                                                         &c->memberHandler.base);
    KelMutexLock(&c->mutex);
    if (m == nullptr) {
        c->state = KEL_CONFERENCE_DONE;
        KelMutexUnlock(&c->mutex);
        return false;
    }
    // The conference was terminated while the membership was being created.
    // KelClientConferenceTerminate_ could not see the membership yet, so it is ended and released
    // here.
    if (c->state != KEL_CONFERENCE_CREATING) {
        KelMutexUnlock(&c->mutex);
        KelMembershipTerminate(m);
        KelMembershipRemoveReference(m);
        return true;
    }
    // Set before KelMembershipJoin runs, because OnJoinCompleted ignores every other state and the
    // answer may arrive before that call returns.
    c->state = KEL_CONFERENCE_JOINING;
    c->membership = m;
    // A second reference for the join call; the one from KelLocalParticipantAddConference_ now
    // belongs to c->membership and is returned by KelClientConferenceTerminate_.
    KelMembershipAddReference(m);
    KelMutexUnlock(&c->mutex);
    const KelBool joined = KelMembershipJoin(m);
    KelMembershipRemoveReference(m);
    if (!joined) {
        KelMutexLock(&c->mutex);
        // The membership stays in place after a failed join; KelClientConferenceTerminate_ still
        // ends it, even though the state is already DONE.
        c->state = KEL_CONFERENCE_DONE;
        KelMutexUnlock(&c->mutex);
    }
    return joined;
}

// Called with mutex held; u may be null. Records every participant as removed, empties the lists
// and stops sending. The roster is cleared only after the loop, since RemoveParticipant leaves its
// entries in place.
void KelClientConferenceOnLeave(KelClientConference *c, KelRemoteUpdate *u) {
    for (KelRemoteParticipant *p = c->roster.begin; p != c->roster.end; ++p) {
        RemoveParticipant(c, u, p);
    }
    KelVectorClear(&c->roster);
    KelVectorClear(&c->selected);
    if (u != nullptr) {
        // With selected now empty, the rebuild reports everyone in the user's selection as
        // deselected.
        KelClientConferenceUpdateUserSelectedList(c, u);
    }
    KelClientMediaSessionDisableAllEncoders(&c->localParticipant->mediaSession);
}

KelBool KelClientConferenceLeave(KelClientConference *c) {
    KelMutexLock(&c->mutex);
    if (c->state != KEL_CONFERENCE_JOINING && c->state != KEL_CONFERENCE_JOINED) {
        KelMutexUnlock(&c->mutex);
        return false;
    }
    // Set in the same hold of mutex that clears the roster, so roster events arriving later are
    // ignored and cannot fill it again.
    c->state = KEL_CONFERENCE_LEAVING;
    KelMembership *m = c->membership;
    if (m != nullptr) {
        KelMembershipAddReference(m);
    }
    KelRemoteUpdate *u = NewBatch(c);
    KelClientConferenceOnLeave(c, u);
    Produce(c, u);
    // Runs after Produce has released mutex, so the membership may answer through OnLeaveCompleted
    // during the call. Without a membership, or when it refuses, the state goes straight to DONE,
    // no completion is reported and the caller gets false.
    const KelBool left = m != nullptr && KelMembershipLeave(m);
    if (!left) {
        KelMutexLock(&c->mutex);
        c->state = KEL_CONFERENCE_DONE;
        KelMutexUnlock(&c->mutex);
    }
    if (m != nullptr) {
        KelMembershipRemoveReference(m);
    }
    return left;
}

void KelClientConferenceTerminate_(KelClientConference *c) {
    KelMutexLock(&c->mutex);
    KelMembership *m = c->membership;
    // Taken out under mutex, so with several calls only one ends the membership and returns its
    // reference. A repeated call finds null and DONE and merely waits for deliveries.
    c->membership = nullptr;
    if (c->state != KEL_CONFERENCE_DONE) {
        c->state = KEL_CONFERENCE_DONE;
        // Participants are reported as removed, but this batch carries no completion: the
        // terminated callback belongs to OnTerminated.
        KelRemoteUpdate *u = NewBatch(c);
        KelClientConferenceOnLeave(c, u);
        Produce(c, u);
    } else {
        KelMutexUnlock(&c->mutex);
    }
    if (m != nullptr) {
        KelMembershipTerminate(m);
        KelMembershipRemoveReference(m);
        KelLocalParticipantRemoveConference_(c->localParticipant, c);
    }
    // No callback runs once this returns: a delivery under notifyMutex ends
    // first, and so does a light delivery on another thread.
    KelMutexLock(&c->notifyMutex);
    // Both locks are held to set the flag, because DeliverQueue reads it under notifyMutex and
    // ProduceLight under mutex.
    KelMutexLock(&c->mutex);
    c->stopped = true;
    KelMutexUnlock(&c->mutex);
    KelMutexUnlock(&c->notifyMutex);
    KelMutexLock(&c->mutex);
    // A light notifier that terminates the conference from its own callback must not wait for
    // itself; its loop sees stopped before the next batch.
    while (c->notifier == kLightNotifier && c->lightThread != std::this_thread::get_id()) {
        KelConditionWait(&c->notifierDone);
    }
    KelMutexUnlock(&c->mutex);
}

// Rebuilds the user's selection from selected and records the differences in u, which must not be
// null; mutex must be held. Example: the user saw A, B and selected is now B, C with a list size
// of 2. B moves from 1 to 0, C enters at 1 and A leaves position 0. The batch then reads A out, B
// moved, C in, and selectedCount is 2.
void KelClientConferenceUpdateUserSelectedList(KelClientConference *c, KelRemoteUpdate *u) {
    KelVector_KelRemoteParticipant fresh;
    KelVectorConstructDefault(&fresh, c->allocator);
    const KelSizeT selectedSize = KelVectorSize(&c->selected);
    for (KelRemoteParticipant *p = c->selected.begin; p != c->selected.end; ++p) {
        if (KelVectorSize(&fresh) >= c->selectedListSize) {
            break;
        }
        // Policy 0 always lets the local user in, 2 only as the sole selected participant, and any
        // other value never. A skipped local user takes no place, so the next participant moves
        // up.
        if (KelRemoteParticipantIsLocal(p) && !(c->selfViewPolicy == 0 || (c->selfViewPolicy == 2 && selectedSize == 1))) {
            continue;
        }
        KelVectorPushBack(&fresh, p);
    }
    u->selectedCount = 0;
    bool kept[kelClientConferenceMaxSelected] = {};
    for (KelSizeT i = 0; i < KelVectorSize(&fresh); ++i) {
        KelRemoteParticipant *p = fresh.begin + i;
        // An index of kelClientConferenceMaxSelected or more means not selected before; a negative
        // one becomes a large number through the cast and counts the same.
        const KelUint32 old = static_cast<KelUint32>(KelRemoteParticipantGetUserIndex_(p));
        KelSelectionChange change{*p, old, static_cast<KelUint32>(i)};
        if (old >= kelClientConferenceMaxSelected) {
            KelVectorPushBack(&u->selectionChanges, &change);
        } else {
            kept[old] = true;
            if (old != i) {
                // Moves go to the front and new entries to the back, so the application frees or
                // changes positions before someone new takes one.
                KelVectorInsert(&u->selectionChanges, u->selectionChanges.begin, &change);
            }
        }
        // Written through the copy in fresh and read on the next run through the copy in selected,
        // so this depends on copies of a participant sharing their index.
        KelRemoteParticipantSetUserIndex_(p, static_cast<KelInt32>(i));
        KEL_LOG_INFO(kelClientLogCategory, "%s is selected. Generation = %d", KelRemoteParticipantGetName(p),
                     static_cast<int>(i));
        ++u->selectedCount;
    }
    for (KelRemoteParticipant *p = c->userSelected.begin; p != c->userSelected.end; ++p) {
        const bool stillThere = Contains(&fresh, p);
        if (stillThere) {
            continue;
        }
        const KelUint32 old = static_cast<KelUint32>(p - c->userSelected.begin);
        if (old < kelClientConferenceMaxSelected && kept[old]) {
            continue;
        }
        // kelClientConferenceMaxSelected as the new position means the participant is out of the
        // selection.
        KelSelectionChange change{*p, old, kelClientConferenceMaxSelected};
        KelVectorInsert(&u->selectionChanges, u->selectionChanges.begin, &change);
        KelRemoteParticipantSetUserIndex_(p, static_cast<KelInt32>(kelClientConferenceMaxSelected));
        KEL_LOG_INFO(kelClientLogCategory, "%s is no longer selected.", KelRemoteParticipantGetName(p));
    }
    KelVectorSwap(&c->userSelected, &fresh);
    KelVectorDestruct(&fresh);
}

// Returns the membership with an additional reference that the caller must give back, or null
// before a join and after termination.
KelMembership *KelClientConferenceCheckOutMembership(KelClientConference *c) {
    KelMutexLocker lock(&c->mutex);
    if (c->membership != nullptr) {
        KelMembershipAddReference(c->membership);
    }
    return c->membership;
}

// Needs no lock: the id is set in the constructor and not changed here afterwards.
const char *KelClientConferenceGetId(KelClientConference *c) { return KelStringGetCStr(&c->conferenceId); }
KelInt KelClientConferenceGetSelfViewPolicy(KelClientConference *c) { return c->selfViewPolicy; }
KelInt KelClientConferenceGetState(KelClientConference *c) {
    KelMutexLocker lock(&c->mutex);
    return c->state;
}

void KelClientConferenceSetSelectedListSize(KelClientConference *c, KelUint size) {
    KelMutexLock(&c->mutex);
    c->selectedListSize = size;
    // Compares with the number of participants shown, not with the former limit. If the list
    // already has the requested length, no batch is made.
    if (size == KelVectorSize(&c->userSelected)) {
        KelMutexUnlock(&c->mutex);
        return;
    }
    KelRemoteUpdate *u = NewBatch(c);
    if (u != nullptr) {
        KelClientConferenceUpdateUserSelectedList(c, u);
    }
    ProduceLight(c, u);
}

void KelClientConferenceSetSelfViewPolicy(KelClientConference *c, KelInt policy) {
    KelMutexLock(&c->mutex);
    c->selfViewPolicy = policy;
    KelRemoteUpdate *u = NewBatch(c);
    if (u != nullptr) {
        KelClientConferenceUpdateUserSelectedList(c, u);
    }
    Produce(c, u);
    // Produce has released mutex by now, which CheckOut needs to take again. Without a membership
    // the policy still applies locally.
    if (KelMembership *m = CheckOut(c)) {
        KelMembershipSetSelfViewPolicy(m, static_cast<KelUint>(policy));
        KelMembershipRemoveReference(m);
    }
}

void KelClientConferenceSetDynamicViewPolicy(KelClientConference *c, KelInt policy) {
    // Unlike the self-view policy this one is not stored: without a membership the call has no
    // effect.
    if (KelMembership *m = CheckOut(c)) {
        KelMembershipSetDynamicViewPolicy(m, static_cast<KelUint>(policy));
        KelMembershipRemoveReference(m);
    }
}

KelBool KelClientConferenceSetNumberOfLoudestSpeakers(KelClientConference *c, KelUint number) {
    return WithMembership(c, [&](KelMembership *m) -> KelBool {
        return KelMembershipSetDynamicAudio(m, number);
    });
}

KelBool KelClientConferenceShowSource_(KelClientConference *c, KelRemoteSource *source,
                                       const KelShowParameters *showParameters) {
    return WithMembership(c, [&](KelMembership *m) -> KelBool {
        // Stands in for a null showParameters, so the membership is given a valid record in either
        // case.
        KelShowParameters none;
        KelShowParametersConstruct(&none);
        return KelMembershipShowRemoteSource(m, KelRemoteSourceGetId(source),
                                             showParameters != nullptr ? showParameters : &none);
    });
}

KelBool KelClientConferenceShowSourceAuto_(KelClientConference *c, KelRemoteSource *source) {
    return WithMembership(c, [&](KelMembership *m) -> KelBool {
        return KelMembershipShowRemoteSourceAuto(m, KelRemoteSourceGetId(source));
    });
}

KelBool KelClientConferenceHideSource_(KelClientConference *c, KelRemoteSource *source) {
    return WithMembership(c, [&](KelMembership *m) -> KelBool {
        return KelMembershipHideRemoteSource(m, KelRemoteSourceGetId(source));
    });
}

KelBool KelClientConferenceShowSelected_(KelClientConference *c, const KelUint *generations, const KelBool *showFlags,
                                         KelBool defaultShow, const KelShowParameters *showParameters, KelSizeT count,
                                         KelBool hideOthers) {
    return WithMembership(c, [&](KelMembership *m) -> KelBool {
        return KelMembershipSetDynamicVideo(m, generations, showFlags, defaultShow, showParameters, count, hideOthers);
    });
}

KelBool KelClientConferenceSendGenericData_(KelClientConference *c, const char *source, const char *destination,
                                            const char *id, const char *text) {
    return WithMembership(c, [&](KelMembership *m) -> KelBool {
        // The membership's plug-in may leave this entry null; the test turns that into false
        // instead of calling through it.
        return m->plugIn->sendGenericData != nullptr && KelMembershipSendGenericData(m, source, destination, id, text);
    });
}

// Appends to out without clearing it first. The list is a snapshot; the roster may change as soon
// as the lock is released.
void KelClientConferenceGetRemoteParticipants(KelClientConference *c, KelVector_KelRemoteParticipant *out) {
    KelMutexLocker lock(&c->mutex);
    for (KelRemoteParticipant *p = c->roster.begin; p != c->roster.end; ++p) {
        KelVectorPushBack(out, p);
    }
}

KelRemoteParticipant *KelClientConferenceFindRemoteParticipant_(KelClientConference *c, KelRemoteParticipant *out,
                                                                const KelUri *uri) {
    KelMutexLocker lock(&c->mutex);
    KelRemoteParticipant *p = FindInRoster(c, uri);
    // out is constructed only when the participant is found. On null it is left untouched and must
    // not be destructed.
    return p != nullptr ? KelRemoteParticipantConstructCopy(out, p) : nullptr;
}

// The generated functions replace the stored callback without taking a lock, while deliveries may
// read it on other threads, so callbacks are to be registered before KelClientConferenceJoin.
// Registering null turns a callback off, since each is tested before it is called.
#define KEL_CONF_REGISTER(Name, field, Type)                                                 \
    Type KelClientConferenceRegister##Name(KelClientConference *c, Type callback) { \
        c->field = callback;                                                                 \
        return callback;                                                                     \
    }
KEL_CONF_REGISTER(JoinCompletedCallback, joinCompleted, KelConferenceResultCallback)
KEL_CONF_REGISTER(LeaveCompletedCallback, leaveCompleted, KelConferenceResultCallback)
KEL_CONF_REGISTER(TerminatedCallback, terminated, KelConferenceResultCallback)
KEL_CONF_REGISTER(ParticipantAddedCallback, participantAdded, KelConferenceParticipantCallback)
KEL_CONF_REGISTER(ParticipantRemovedCallback, participantRemoved, KelConferenceParticipantCallback)
KEL_CONF_REGISTER(ParticipantUpdatedCallback, participantUpdated, KelConferenceParticipantCallback)
KEL_CONF_REGISTER(SourceAddedCallback, sourceAdded, KelConferenceSourceCallback)
KEL_CONF_REGISTER(SourceRemovedCallback, sourceRemoved, KelConferenceSourceCallback)
KEL_CONF_REGISTER(SourceUpdatedCallback, sourceUpdated, KelConferenceSourceCallback)
KEL_CONF_REGISTER(SelectionChangeCallback, selectionChange, KelConferenceSelectionCallback)
KEL_CONF_REGISTER(GenericDataReceivedCallback, genericDataReceived, KelConferenceGenericDataCallback)
#undef KEL_CONF_REGISTER
