// A small conference focus for tests, built on the focus side of the
// conference-control stack (KelServerMembershipHandler) and on incoming
// signalling sessions (KelSessionHandler). Install it on the focus's
// signalling stack (session handler and membership handler) and endpoints
// can join it over real stacks:
// - admission is scripted per conference: accept (from inside the join, so
//   the accept leaves as soon as the join returns), accept later
//   (AcceptPending), refuse (403), reject from inside the join (405), reject
//   later (a conference reject);
// - the roster is the table of joined members, each a person whose sources
//   are the ones its session offered (a source's id is its primary SSRC);
//   joins and leaves go to every other member as roster changes;
// - the selection of member X: generation i is the i-th other member in join
//   order, shown unless X switched generation i off (dynamic video) or hid
//   one of that member's sources; Show and Auto show it again; with
//   SelectSelf the member itself comes first (as a focus that offers self
//   view does);
// - a new subscriber gets the full state at once (roster, selection);
// - generic data a member sends goes to the member it names, or to every
//   other member when it names none, with the sender's URI (RelayData);
// - a media router (KelTestMediaRouter.h) answers the sessions in its place
//   (SetAnswerer), and the focus asks every admitted member to show its
//   sources, as a router that forwards them does (ShowSourcesOnJoin);
// - with FollowSourceUpdates, a member's re-initiate (a source shared or
//   unshared during the call) is answered with the session's first answer,
//   the focus asks the member to show each new source when it shows them on
//   join, and every member, the sender too, hears the member's new sources as
//   a roster update; without it a re-initiate waits unanswered;
// - Stop boots every joined member, terminates every member and ends every
//   session it took.
// The focus never calls a member while holding its own mutex: handler calls
// arrive on the stack's thread, and a member's sends take the stack's locks.
#ifndef KEL_TESTING_KELTESTCONFERENCE_H
#define KEL_TESTING_KELTESTCONFERENCE_H

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Kel/Cmcp/PlugIn/KelCmcpServerMember.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelServerMember.h"
#include "Kel/Signaling/KelSession.h"
#include "Kel/Signaling/KelSessionCapabilities.h"
#include "Kel/Signaling/KelSubscription.h"
#include "Kel/Testing/KelTestCapabilities.h"
#include "Kel/Testing/KelTestThreads.h"

namespace keltest {

class TestConference {
  public:
    enum class Admission { Accept, AcceptLater, Refuse, RejectInside, RejectLater };

    TestConference() {
        KelSessionHandlerConstructBase(&sessionHandler_.base, &kSessionPlugIn);
        sessionHandler_.self = this;
        membershipHandler_.base.plugIn = &kMembershipPlugIn;
        membershipHandler_.self = this;
        subscriptionHandler_.base.plugIn = &kSubscriptionPlugIn;
        subscriptionHandler_.self = this;
    }
    ~TestConference() {
        Stop();
        if (meshesSet_) {
            KelVectorDestruct(&meshes_);
        }
    }
    TestConference(const TestConference &) = delete;
    TestConference &operator=(const TestConference &) = delete;

    KelSessionHandler *SessionHandler() { return &sessionHandler_.base; }
    KelServerMembershipHandler *MembershipHandler() { return &membershipHandler_.base; }
    // Subscriptions to the conference packages reach the members on their
    // own; this handler answers every other package with the code set here
    // (KEL_SUBSCRIPTION_ADD_UNKNOWN_PACKAGE at first).
    KelSubscriptionHandler *SubscriptionHandler() { return &subscriptionHandler_.base; }
    // Makes this conference the handler of a focus stack's sessions,
    // memberships and subscriptions.
    void AttachTo(KelSignalingStack *stack) {
        stack->plugIn->setSessionHandler(stack, SessionHandler(), nullptr);
        stack->plugIn->setMembershipHandler(stack, MembershipHandler());
        stack->plugIn->setSubscriptionHandler(stack, SubscriptionHandler());
    }
    void AnswerOtherPackages(KelInt code) { otherPackages_ = code; }

    // Conferences that exist, with their admission; a join for any other is refused.
    void AddConference(const std::string &id, Admission admission = Admission::Accept) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        admission_[id] = admission;
    }

    // Builds the answer to a session in place of the one PCMU connection
    // without addresses (called from AnswerSessions, outside the mutex).
    using Answerer = std::function<void(KelSession *, KelSessionCapabilities *)>;
    void SetAnswerer(Answerer answerer) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        answerer_ = std::move(answerer);
    }
    void ShowSourcesOnJoin(bool show) { showOnJoin_ = show; }
    void FollowSourceUpdates(bool follow) { followUpdates_ = follow; }
    void SelectSelf(bool self) { selectSelf_ = self; }
    // As a media router keeps its selection: a switched-off generation or a
    // hidden source stops that member's video (Selects) but leaves its place
    // in the selection the members hear. Off (the default), such a member
    // drops out of the selection and the next ones move up. A member that
    // sizes its requests by what it is shown needs this: otherwise a member
    // who joins at a generation switched off is never heard of, and asking
    // for one more generation and hearing the answer to the previous request
    // make a member's selection swing for ever.
    void KeepSelectionWhenVideoOff(bool keep) { keepSelection_ = keep; }
    void RelayData(bool relay) { relayData_ = relay; }

    // Whether the member at viewer has the member at other in its selection.
    bool Selects(const std::string &viewer, const std::string &other) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (const Member &m : members_) {
            if (m.uri != viewer || !m.joined) {
                continue;
            }
            KelVector_KelUri selected;
            KelVectorConstructDefault(&selected, A());
            SelectionOf(m, &selected, true);
            bool found = false;
            for (const KelUri *u = selected.begin; u != selected.end && !found; ++u) {
                KelString text;
                KelStringConstructDefault(&text, A());
                KelUriAppendToString(u, &text);
                found = other == KelStringGetCStr(&text);
                KelStringDestruct(&text);
            }
            KelVectorDestruct(&selected);
            return found;
        }
        return false;
    }

    // Answers every session taken and not yet answered (from the test's
    // thread: the answer leaves with the accept given inside Initiated).
    size_t AnswerSessions() {
        std::vector<KelSession *> pending;
        Answerer answerer;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            pending.swap(unanswered_);
            answerer = answerer_;
        }
        for (KelSession *s : pending) {
            KelSessionCapabilities caps;
            if (answerer) {
                KelSessionCapabilitiesConstructDefault(&caps, A());
                answerer(s, &caps);
                caps.focus = true;
            } else {
                AnswerCapabilities(&caps);
            }
            KelSessionSetLocalCapabilities(s, &caps);
            {
                // Kept for the session's re-initiates.
                std::lock_guard<std::recursive_mutex> lock(mutex_);
                auto kept = std::make_unique<KelSessionCapabilities>();
                if (KelSessionCapabilitiesConstructCopy(kept.get(), &caps) != nullptr) {
                    answers_[s] = std::move(kept);
                }
            }
            KelSessionCapabilitiesDestruct(&caps);
        }
        return pending.size();
    }

    // Admits the members that wait (AcceptLater) or rejects them (RejectLater).
    void AcceptPending() { DecidePending(true); }
    void RejectPending() { DecidePending(false); }

    // The meshes a new mesh subscriber gets (none by default: no package).
    void SetMeshes(const KelVector_KelMesh *meshes) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!meshesSet_) {
            KelVectorConstructDefault(&meshes_, A());
            meshesSet_ = true;
        }
        KelVectorAssign(&meshes_, meshes);
    }
    // Sends a mesh change to the member whose session's remote URI is uri.
    bool NotifyFoci(const std::string &uri, const KelVector_KelMesh *added, const KelVector_KelMesh *updated,
                    const KelVector_KelString *removed) {
        KelServerMember *member = Find(uri);
        const bool sent = member != nullptr && member->plugIn->notifyConferenceFoci(member, added, updated, removed);
        if (member != nullptr) {
            KelServerMemberRemoveReference(member);
        }
        return sent;
    }

    // Boots the member whose session's remote URI is uri.
    bool Boot(const std::string &uri) {
        KelServerMember *member = Find(uri);
        const bool booted = member != nullptr && member->plugIn->boot(member);
        if (member != nullptr) {
            RemoveMember(member);
            KelServerMemberRemoveReference(member);
        }
        return booted;
    }

    // Sends generic data to a member (from source; null: from nobody, as
    // the conference's own notifies come).
    bool SendData(const std::string &uri, const char *protocol, const char *content, const char *source = "focus") {
        KelServerMember *member = Find(uri);
        const bool sent = member != nullptr && member->plugIn->sendGenericData(member, source, nullptr, protocol, content);
        if (member != nullptr) {
            KelServerMemberRemoveReference(member);
        }
        return sent;
    }

    // Refers the member at uri to the conference target, as a router moving
    // a member elsewhere would (a command the client's membership does not
    // take). Runs on the focus's loop; the answer's result comes in
    // ReferResult: 0 until it came, -1 when none came.
    bool Refer(const std::string &uri, const char *conference, const char *target) {
        KelServerMember *member = Find(uri);
        if (member == nullptr) {
            return false;
        }
        KelCmcpServerMember *m = KelServerMemberCastToCmcpServerMember(member);
        bool sent = false;
        KelCmcpConferenceRefer refer;
        if (KelCmcpConferenceReferConstruct(&refer, conference, target, A()) != nullptr) {
            KelCmcpCommandBody body;
            if (KelCmcpCommandBodyConstructConferenceRefer(&body, &refer, A()) != nullptr) {
                referResult_ = 0;
                sent = KelCmcpDialogSendCommand(&m->dialog, &body, ReferAnswered) != nullptr;
                KelCmcpCommandBodyDestruct(&body);
            }
            KelCmcpConferenceReferDestruct(&refer);
        }
        KelServerMemberRemoveReference(member);
        return sent;
    }
    KelInt ReferResult() const { return referResult_.load(); }

    // The joined members' URIs in join order.
    std::vector<std::string> Roster() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::vector<std::string> uris;
        for (const Member &m : members_) {
            if (m.joined) {
                uris.push_back(m.uri);
            }
        }
        return uris;
    }
    // How many sources of a type the joined member at uri offers (what its
    // session offered last; re-initiates count with FollowSourceUpdates).
    size_t SourceCount(const std::string &uri, KelSourceType type) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        size_t n = 0;
        for (const Member &m : members_) {
            if (m.uri != uri || !m.joined) {
                continue;
            }
            for (const KelSource *s : m.sources) {
                n += KelSourceGetType(s) == type ? 1 : 0;
            }
        }
        return n;
    }
    // Everything members told the focus, as text, in order.
    std::vector<std::string> Heard() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return heard_;
    }
    // The i-th session taken (the conference keeps its reference).
    KelSession *SessionAt(size_t i) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return i < sessions_.size() ? sessions_[i] : nullptr;
    }
    size_t SessionCount() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return sessions_.size();
    }

    void Stop() {
        std::vector<KelServerMember *> members;
        std::vector<KelSession *> sessions;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            for (Member &m : members_) {
                members.push_back(m.member);
                FreeSources(&m);
            }
            members_.clear();
            sessions.swap(sessions_);
            unanswered_.clear();
        }
        ForgetAnswers();
        for (KelServerMember *m : members) {
            m->plugIn->boot(m);
            m->plugIn->terminate(m);
            KelServerMemberRemoveReference(m);
        }
        for (KelSession *s : sessions) {
            KelSessionTerminate(s);
            KelSessionStop(s);
            KelSessionRemoveReference(s);
        }
    }

  private:
    struct Member {
        KelServerMember *member;  // one reference
        std::string uri;
        std::string conference;
        std::vector<KelSource *> sources;  // owned copies
        bool joined = false;
        bool decided = true;  // false while an AcceptLater/RejectLater waits
        std::set<KelUint> hidden;
        std::vector<bool> generationOff;  // by generation id
        KelUint dynamicAudio = 0;
        KelSession *session = nullptr;  // one reference, when the join came with one
    };
    struct SessionSide {
        KelSessionHandler base;
        TestConference *self;
    };
    struct MembershipSide {
        KelServerMembershipHandler base;
        TestConference *self;
    };
    struct SubscriptionSide {
        KelSubscriptionHandler base;
        TestConference *self;
    };
    static KelInt AddSubscription(KelSubscriptionHandler *h, KelServerSubscriber *, const KelUri *, const char *package,
                                  const KelVector_KelString *) {
        TestConference *c = reinterpret_cast<SubscriptionSide *>(h)->self;
        c->Hear(std::string("subscribe ") + package);
        return c->otherPackages_.load();
    }
    static void RemoveSubscription(KelSubscriptionHandler *, KelServerSubscriber *, const KelUri *, const char *,
                                   const KelVector_KelString *) {}
    static constexpr KelSubscriptionHandlerPlugIn kSubscriptionPlugIn = {AddSubscription, RemoveSubscription};

    static KelAllocator *A() { return KelMallocAllocatorGet(); }

  public:
    // One audio connection (PCMU), as the focus answers.
    static void AnswerCapabilities(KelSessionCapabilities *caps) {
        ConstructOneAudioConnection(caps);
        caps->focus = true;
    }

  private:

    static void ReferAnswered(KelCmcpDialog *dialog, const KelCmcpReply *reply, KelTransaction *, KelBool) {
        auto *m = static_cast<KelCmcpServerMember *>(dialog->ownerObject);
        TestConference *self = Of(KelCmcpServerMemberGetMembershipHandler(m));
        self->referResult_ = reply != nullptr ? *KelCmcpReplyGetResultAttribute(reply) : -1;
    }
    static TestConference *Of(KelSessionHandler *h) { return reinterpret_cast<SessionSide *>(h)->self; }
    static TestConference *Of(KelServerMembershipHandler *h) { return reinterpret_cast<MembershipSide *>(h)->self; }

    Member *Locate(KelServerMember *member) {
        for (Member &m : members_) {
            if (m.member == member) {
                return &m;
            }
        }
        return nullptr;
    }
    KelServerMember *Find(const std::string &uri) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (Member &m : members_) {
            if (m.uri == uri) {
                KelServerMemberAddReference(m.member);
                return m.member;
            }
        }
        return nullptr;
    }
    void Hear(const std::string &text) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        heard_.push_back(text);
    }

    static void FreeSources(Member *m) {
        for (KelSource *s : m->sources) {
            KelSourceDestruct(s);
            delete s;
        }
        m->sources.clear();
        if (m->session != nullptr) {
            KelSessionRemoveReference(m->session);
            m->session = nullptr;
        }
    }

    // With the mutex held: the person of a member.
    static void AppendPerson(KelVector_KelPerson *roster, const Member &m) {
        KelUri uri;
        if (KelUriConstructCStr(&uri, m.uri.c_str(), A()) == nullptr) {
            return;
        }
        KelPerson person;
        KelPersonConstruct(&person, &uri, m.uri.c_str(), A());
        for (KelSource *s : m.sources) {
            KelPersonAddSource(&person, s);
        }
        KelVectorPushBack(roster, &person);
        KelPersonDestruct(&person);
        KelUriDestruct(&uri);
    }

    // With the mutex held: the selection a member sees, or with video only
    // the members whose video it is sent.
    void SelectionOf(const Member &viewer, KelVector_KelUri *selected, bool video = false) {
        KelUri self;
        if (selectSelf_ && KelUriConstructCStr(&self, viewer.uri.c_str(), A()) != nullptr) {
            KelVectorPushBack(selected, &self);
            KelUriDestruct(&self);
        }
        KelUint generation = 0;
        for (const Member &other : members_) {
            if (!other.joined || other.member == viewer.member || other.conference != viewer.conference) {
                continue;
            }
            const KelUint g = generation++;
            bool shown = g >= viewer.generationOff.size() || !viewer.generationOff[g];
            for (KelSource *s : other.sources) {
                if (viewer.hidden.count(s->id) != 0) {
                    shown = false;
                }
            }
            shown = shown || (keepSelection_ && !video);
            KelUri uri;
            if (shown && KelUriConstructCStr(&uri, other.uri.c_str(), A()) != nullptr) {
                KelVectorPushBack(selected, &uri);
                KelUriDestruct(&uri);
            }
        }
    }

    // Pushes a roster change and every member's selection, outside the mutex;
    // an update (the changed member's sources) goes to the member itself too.
    void Publish(KelServerMember *changed, bool joined, bool updated = false) {
        struct Push {
            KelServerMember *member;
            KelVector_KelUri selection;
        };
        std::vector<Push> pushes;
        KelVector_KelPerson person;
        KelVector_KelUri left;
        KelVectorConstructDefault(&person, A());
        KelVectorConstructDefault(&left, A());
        std::vector<KelServerMember *> others;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Member *c = changed != nullptr ? Locate(changed) : nullptr;
            std::string conference = c != nullptr ? c->conference : std::string();
            if (c != nullptr && joined) {
                AppendPerson(&person, *c);
            } else if (c != nullptr) {
                KelUri uri;
                if (KelUriConstructCStr(&uri, c->uri.c_str(), A()) != nullptr) {
                    KelVectorPushBack(&left, &uri);
                    KelUriDestruct(&uri);
                }
            }
            for (Member &m : members_) {
                if (!m.joined || (c != nullptr && m.conference != conference)) {
                    continue;
                }
                KelServerMemberAddReference(m.member);
                if ((m.member != changed || updated) && changed != nullptr) {
                    KelServerMemberAddReference(m.member);
                    others.push_back(m.member);
                }
                Push p{m.member, {}};
                KelVectorConstructDefault(&p.selection, A());
                SelectionOf(m, &p.selection);
                pushes.push_back(p);
            }
        }
        for (KelServerMember *m : others) {
            if (updated) {
                m->plugIn->notifyRosterChange(m, nullptr, &person, nullptr);
            } else {
                m->plugIn->notifyRosterChange(m, joined ? &person : nullptr, nullptr, joined ? nullptr : &left);
            }
            KelServerMemberRemoveReference(m);
        }
        for (Push &p : pushes) {
            p.member->plugIn->notifySelectedParticipants(p.member, &p.selection);
            KelVectorDestruct(&p.selection);
            KelServerMemberRemoveReference(p.member);
        }
        KelVectorDestruct(&left);
        KelVectorDestruct(&person);
    }

    void Admit(KelServerMember *member) {
        KelSession *session = nullptr;
        std::vector<KelUint> ids;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (Member *m = Locate(member)) {
                m->joined = true;
                m->decided = true;
                if (showOnJoin_ && m->session != nullptr) {
                    session = m->session;
                    KelSessionAddReference(session);
                    for (const KelSource *s : m->sources) {
                        ids.push_back(s->id);
                    }
                }
            }
        }
        Publish(member, true);
        for (KelUint id : ids) {
            KelSessionShowSource(session, id, nullptr);
        }
        if (session != nullptr) {
            KelSessionRemoveReference(session);
        }
    }

    // The member of session takes the sources the session offers now; a
    // joined member's roster entry changes for everyone.
    void UpdateSources(KelSession *session) {
        KelSessionCapabilities caps;
        KelSessionCapabilitiesConstructDefault(&caps, A());
        const bool read = KelSessionGetRemoteCapabilities(session, &caps);
        KelServerMember *changed = nullptr;
        std::vector<KelUint> added;
        if (read) {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            for (Member &m : members_) {
                if (m.session != session) {
                    continue;
                }
                std::set<KelUint> had;
                for (KelSource *s : m.sources) {
                    had.insert(s->id);
                    KelSourceDestruct(s);
                    delete s;
                }
                m.sources.clear();
                const KelVector_KelSource *sources = KelSessionCapabilitiesGetSources(&caps);
                for (const KelSource *s = sources != nullptr ? sources->begin : nullptr;
                     sources != nullptr && s != sources->end; ++s) {
                    auto *copy = new KelSource;
                    KelSourceConstructCopy(copy, s);
                    m.sources.push_back(copy);
                    if (had.count(s->id) == 0) {
                        added.push_back(s->id);
                    }
                }
                if (m.joined) {
                    changed = m.member;
                    KelServerMemberAddReference(changed);
                }
                break;
            }
        }
        KelSessionCapabilitiesDestruct(&caps);
        if (changed == nullptr) {
            return;
        }
        Hear("update " + std::to_string(added.size()));
        Publish(changed, true, true);
        if (showOnJoin_) {
            for (KelUint id : added) {
                KelSessionShowSource(session, id, nullptr);
            }
        }
        KelServerMemberRemoveReference(changed);
    }

    void ForgetAnswers() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto &[session, caps] : answers_) {
            KelSessionCapabilitiesDestruct(caps.get());
        }
        answers_.clear();
    }

    void RemoveMember(KelServerMember *member) {
        bool wasJoined = false;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (Member *m = Locate(member)) {
                wasJoined = m->joined;
                m->joined = false;
            }
        }
        if (wasJoined) {
            Publish(member, false);
        }
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto it = members_.begin(); it != members_.end(); ++it) {
            if (it->member == member) {
                FreeSources(&*it);
                KelServerMemberRemoveReference(it->member);
                members_.erase(it);
                break;
            }
        }
    }

    void DecidePending(bool accept) {
        std::vector<KelServerMember *> pending;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            for (Member &m : members_) {
                if (!m.decided) {
                    m.decided = true;
                    KelServerMemberAddReference(m.member);
                    pending.push_back(m.member);
                }
            }
        }
        for (KelServerMember *m : pending) {
            if (accept) {
                if (m->plugIn->accept(m)) {
                    Admit(m);
                }
            } else {
                // A test decides once it heard the join, which the handler
                // reports before it returns: a reject still inside the join
                // would end the dialog instead of refusing the member.
                WaitFor([m] { return KelCmcpServerMemberIsWaitingAccept(m) != 0; });
                m->plugIn->reject(m);
                RemoveMember(m);
            }
            KelServerMemberRemoveReference(m);
        }
    }

    // ---- session side ----
    static KelInt Initiated(KelSessionHandler *h, KelSession *s, KelBool, const KelVector_KelString *) {
        TestConference *c = Of(h);
        KelSessionAddReference(s);
        // Accepted before the test can answer it (AnswerSessions runs on the
        // test's thread): the accept then waits for the answer and leaves
        // with it. Answered first, the session would send its accept on its
        // own, ahead of the answer, and the member would refuse it.
        KelSessionAccept(s);
        {
            std::lock_guard<std::recursive_mutex> lock(c->mutex_);
            c->sessions_.push_back(s);
            c->unanswered_.push_back(s);
        }
        return KEL_SESSION_INITIATED_TAKEN;
    }
    static void Accepted(KelSessionHandler *, KelSession *) {}
    static void Terminated(KelSessionHandler *, KelSession *, KelSessionTerminateReason) {}
    static void TerminateCompleted(KelSessionHandler *, KelSession *) {}
    // A member's re-initiate: answered as the session was first, then its
    // sources are the ones it offers now.
    static void RemoteUpdated(KelSessionHandler *h, KelSession *s, KelBool offer) {
        TestConference *c = Of(h);
        if (!offer || !c->followUpdates_) {
            return;
        }
        KelSessionCapabilities answer;
        bool kept = false;
        {
            std::lock_guard<std::recursive_mutex> lock(c->mutex_);
            auto it = c->answers_.find(s);
            kept = it != c->answers_.end() && KelSessionCapabilitiesConstructCopy(&answer, it->second.get()) != nullptr;
        }
        if (!kept) {
            return;
        }
        KelSessionSetLocalCapabilities(s, &answer);
        KelSessionCapabilitiesDestruct(&answer);
        KelSessionAcceptUpdate(s, true);
        c->UpdateSources(s);
    }
    static void LocalUpdateAccepted(KelSessionHandler *, KelSession *, KelBool) {}
    static KelInt ShowLocal(KelSessionHandler *, KelSession *, KelUint, const KelShowParameters *) { return 0; }
    static KelInt HideLocal(KelSessionHandler *, KelSession *, KelUint) { return 0; }
    static KelBool Message(KelSessionHandler *, KelSession *, const char *, const char *, KelSizeT) { return true; }
    static constexpr KelSessionHandlerPlugIn kSessionPlugIn = {Initiated,     Accepted,          Terminated,
                                                               TerminateCompleted, RemoteUpdated, LocalUpdateAccepted,
                                                               ShowLocal,     HideLocal,         Message};

    // ---- membership side ----
    static KelBool JoinConference(KelServerMembershipHandler *h, KelServerMember *member, KelSession *session,
                                  const char *conference, const char *) {
        TestConference *c = Of(h);
        Admission admission;
        Member entry{member, {}, conference, {}, false, true, {}, {}, 0};
        {
            std::lock_guard<std::recursive_mutex> lock(c->mutex_);
            auto it = c->admission_.find(conference);
            if (it == c->admission_.end()) {
                c->heard_.push_back(std::string("refused ") + conference);
                return false;
            }
            admission = it->second;
        }
        KelString uri;
        KelStringConstructDefault(&uri, A());
        if (session != nullptr) {
            KelSessionGetRemoteUri(session, &uri);
            KelSessionCapabilities caps;
            KelSessionCapabilitiesConstructDefault(&caps, A());
            if (KelSessionGetRemoteCapabilities(session, &caps)) {
                const KelVector_KelSource *sources = KelSessionCapabilitiesGetSources(&caps);
                for (const KelSource *s = sources != nullptr ? sources->begin : nullptr;
                     sources != nullptr && s != sources->end; ++s) {
                    auto *copy = new KelSource;
                    KelSourceConstructCopy(copy, s);
                    entry.sources.push_back(copy);
                }
            }
            KelSessionCapabilitiesDestruct(&caps);
        }
        entry.uri = KelStringGetCStr(&uri);
        KelStringDestruct(&uri);
        if (session != nullptr) {
            KelSessionAddReference(session);
            entry.session = session;
        }
        // Heard once the member is in the table, so that a test waiting for
        // the join can decide it at once.
        const std::string heard = "join " + entry.uri + " " + conference;
        switch (admission) {
            case Admission::Refuse:
                FreeSources(&entry);
                c->Hear(heard);
                return false;
            case Admission::RejectInside:
                FreeSources(&entry);
                member->plugIn->reject(member);
                c->Hear(heard);
                return true;  // the peer hears 405 all the same
            default: break;
        }
        KelServerMemberAddReference(member);
        entry.decided = admission != Admission::AcceptLater && admission != Admission::RejectLater;
        {
            std::lock_guard<std::recursive_mutex> lock(c->mutex_);
            c->members_.push_back(entry);
        }
        c->Hear(heard);
        if (admission == Admission::Accept) {
            member->plugIn->accept(member);
            c->Admit(member);
        }
        return true;
    }
    static void Terminated(KelServerMembershipHandler *h, KelServerMember *member, KelUint reason) {
        TestConference *c = Of(h);
        c->Hear("terminated " + std::to_string(reason));
        c->RemoveMember(member);
    }
    static KelBool ShowSource(KelServerMembershipHandler *h, KelServerMember *member, KelUint id,
                              const KelShowParameters *) {
        TestConference *c = Of(h);
        c->Hear("show " + std::to_string(id));
        {
            std::lock_guard<std::recursive_mutex> lock(c->mutex_);
            if (Member *m = c->Locate(member)) {
                m->hidden.erase(id);
            }
        }
        c->Publish(nullptr, true);
        return true;
    }
    static KelBool ShowSourceAuto(KelServerMembershipHandler *h, KelServerMember *member, KelUint id) {
        Of(h)->Hear("auto " + std::to_string(id));
        return ShowSource(h, member, id, nullptr);
    }
    static KelBool HideSource(KelServerMembershipHandler *h, KelServerMember *member, KelUint id) {
        TestConference *c = Of(h);
        c->Hear("hide " + std::to_string(id));
        {
            std::lock_guard<std::recursive_mutex> lock(c->mutex_);
            if (Member *m = c->Locate(member)) {
                m->hidden.insert(id);
            }
        }
        c->Publish(nullptr, true);
        return true;
    }
    static KelBool SetDynamicVideo(KelServerMembershipHandler *h, KelServerMember *member,
                                   const KelVector_KelGenerationParameters *generations) {
        TestConference *c = Of(h);
        std::string text = "video";
        {
            std::lock_guard<std::recursive_mutex> lock(c->mutex_);
            Member *m = c->Locate(member);
            for (const KelGenerationParameters *g = generations->begin; g != generations->end; ++g) {
                char item[24];
                std::snprintf(item, sizeof(item), " %u%c", g->id, g->enabled ? '+' : '-');
                text += item;
                if (m != nullptr) {
                    if (m->generationOff.size() <= g->id) {
                        m->generationOff.resize(g->id + 1, false);
                    }
                    m->generationOff[g->id] = !g->enabled;
                }
            }
        }
        c->Hear(text);
        c->Publish(nullptr, true);
        return true;
    }
    static void SetDynamicAudio(KelServerMembershipHandler *h, KelServerMember *member, KelUint count) {
        TestConference *c = Of(h);
        c->Hear("audio " + std::to_string(count));
        std::lock_guard<std::recursive_mutex> lock(c->mutex_);
        if (Member *m = c->Locate(member)) {
            m->dynamicAudio = count;
        }
    }
    static void SetSelfView(KelServerMembershipHandler *h, KelServerMember *, KelUint policy) {
        Of(h)->Hear("self view " + std::to_string(policy));
    }
    static void SetDynamicView(KelServerMembershipHandler *h, KelServerMember *, KelUint policy) {
        Of(h)->Hear("dynamic view " + std::to_string(policy));
    }
    static KelBool GetRoster(KelServerMembershipHandler *h, KelServerMember *member, KelVector_KelPerson *roster) {
        TestConference *c = Of(h);
        std::lock_guard<std::recursive_mutex> lock(c->mutex_);
        Member *viewer = c->Locate(member);
        for (const Member &m : c->members_) {
            if (m.joined && viewer != nullptr && m.conference == viewer->conference) {
                AppendPerson(roster, m);
            }
        }
        return true;
    }
    static KelBool GetSelected(KelServerMembershipHandler *h, KelServerMember *member, KelVector_KelUri *selected) {
        TestConference *c = Of(h);
        std::lock_guard<std::recursive_mutex> lock(c->mutex_);
        if (Member *m = c->Locate(member)) {
            c->SelectionOf(*m, selected);
        }
        return true;
    }
    static KelBool GetMeshes(KelServerMembershipHandler *h, KelServerMember *, KelVector_KelMesh *meshes) {
        TestConference *c = Of(h);
        std::lock_guard<std::recursive_mutex> lock(c->mutex_);
        return c->meshesSet_ && KelVectorAssign(meshes, &c->meshes_) != nullptr;
    }
    static void GenericData(KelServerMembershipHandler *h, KelServerMember *from, const char *source,
                            const char *destination, const char *protocol, const char *content) {
        TestConference *c = Of(h);
        c->Hear(std::string("data ") + (source != nullptr ? source : "-") + " " + protocol + " " + content);
        if (!c->relayData_) {
            return;
        }
        std::vector<KelServerMember *> to;
        std::string sender;
        {
            std::lock_guard<std::recursive_mutex> lock(c->mutex_);
            Member *f = c->Locate(from);
            if (f == nullptr || !f->joined) {
                return;
            }
            sender = f->uri;
            for (Member &m : c->members_) {
                if (m.joined && m.member != from && m.conference == f->conference &&
                    (destination == nullptr || destination[0] == '\0' || m.uri == destination)) {
                    KelServerMemberAddReference(m.member);
                    to.push_back(m.member);
                }
            }
        }
        for (KelServerMember *m : to) {
            m->plugIn->sendGenericData(m, sender.c_str(), destination, protocol, content);
            KelServerMemberRemoveReference(m);
        }
    }
    static constexpr KelServerMembershipHandlerPlugIn kMembershipPlugIn = {
        JoinConference, Terminated,  ShowSource, SetDynamicVideo, SetDynamicAudio, ShowSourceAuto, HideSource,
        SetSelfView,    SetDynamicView, GetRoster, GetSelected,   GetMeshes,      GenericData};

  private:
    std::recursive_mutex mutex_;
    SessionSide sessionHandler_;
    MembershipSide membershipHandler_;
    SubscriptionSide subscriptionHandler_;
    std::map<std::string, Admission> admission_;
    std::vector<Member> members_;
    std::vector<KelSession *> sessions_;    // one reference each
    std::vector<KelSession *> unanswered_;  // among sessions_
    std::map<KelSession *, std::unique_ptr<KelSessionCapabilities>> answers_;  // as given, among sessions_
    std::vector<std::string> heard_;
    KelVector_KelMesh meshes_{};
    bool meshesSet_ = false;
    std::atomic<KelInt> otherPackages_{KEL_SUBSCRIPTION_ADD_UNKNOWN_PACKAGE};
    Answerer answerer_;
    std::atomic<bool> showOnJoin_{false};
    std::atomic<bool> followUpdates_{false};
    std::atomic<bool> keepSelection_{false};
    std::atomic<bool> relayData_{false};
    std::atomic<bool> selectSelf_{false};
    std::atomic<KelInt> referResult_{0};
};

// The session handler of an endpoint that only calls out: it refuses
// incoming sessions and counts the accepts of its own.
struct CallingSessionHandler {
    KelSessionHandler base;
    std::atomic<int> accepted{0};
    static KelInt Initiated(KelSessionHandler *, KelSession *, KelBool, const KelVector_KelString *) {
        return KEL_SESSION_INITIATED_REFUSED;
    }
    static void Accepted(KelSessionHandler *h, KelSession *) {
        ++reinterpret_cast<CallingSessionHandler *>(h)->accepted;
    }
    static void Terminated(KelSessionHandler *, KelSession *, KelSessionTerminateReason) {}
    static void Completed(KelSessionHandler *, KelSession *) {}
    static void Updated(KelSessionHandler *, KelSession *, KelBool) {}
    static KelInt Show(KelSessionHandler *, KelSession *, KelUint, const KelShowParameters *) { return 0; }
    static KelInt Hide(KelSessionHandler *, KelSession *, KelUint) { return 0; }
    static KelBool Message(KelSessionHandler *, KelSession *, const char *, const char *, KelSizeT) { return true; }
    static constexpr KelSessionHandlerPlugIn kPlugIn = {Initiated, Accepted, Terminated, Completed, Updated,
                                                        Updated,   Show,     Hide,       Message};
    CallingSessionHandler() { KelSessionHandlerConstructBase(&base, &kPlugIn); }
};

}  // namespace keltest

#endif
