// A stand-in for what the conference data client uses of the call engine:
// the local participant's URI, the participants it can find by URI, and the
// conference generic-data send, which it records (destination URI or "" for
// the whole conference, identifier, text) and answers with a settable
// result. Installed for the clients constructed while it exists.
#ifndef KEL_TESTING_KELTESTCONFCLIENTENGINE_H
#define KEL_TESTING_KELTESTCONFCLIENTENGINE_H

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace keltest {

class ConfClientEngine {
  public:
    struct Sent {
        std::string to;  // "" for the whole conference
        std::string id;
        std::string text;
    };

    explicit ConfClientEngine(const char *localUri, std::vector<std::string> others = {})
        : others_(others.begin(), others.end()) {
        haveUri_ = KelUriConstructCStr(&uri_, localUri, KelMallocAllocatorGet()) != nullptr;
        instance_ = this;
        KelCsConfClientSetCallEngine_(&table_);
    }
    ~ConfClientEngine() {
        KelCsConfClientSetCallEngine_(nullptr);
        instance_ = nullptr;
        if (haveUri_) {
            KelUriDestruct(&uri_);
        }
    }
    ConfClientEngine(const ConfClientEngine &) = delete;
    ConfClientEngine &operator=(const ConfClientEngine &) = delete;

    // A participant pointer the client can be built with (never dereferenced).
    KelLocalParticipant *Participant() { return reinterpret_cast<KelLocalParticipant *>(&participant_); }
    void SetSendResult(KelInt result) { sendResult_ = result; }
    void SetHasUri(bool has) { hasUri_ = has; }
    std::vector<Sent> Sends() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return sends_;
    }
    int HeldReferences() const { return held_; }

  private:
    static const KelUri *GetUri(const KelLocalParticipant *) {
        return instance_->hasUri_ && instance_->haveUri_ ? &instance_->uri_ : nullptr;
    }
    static KelInt Send(KelLocalParticipant *, const KelRemoteParticipant *remote, const char *id, const char *text) {
        std::lock_guard<std::mutex> hold(instance_->mutex_);
        const std::string to = remote == nullptr ? "" : *reinterpret_cast<const std::string *>(remote->impl);
        instance_->sends_.push_back({to, id, text});
        return instance_->sendResult_;
    }
    static KelRemoteParticipant *Find(KelLocalParticipant *, KelRemoteParticipant *out, const KelUri *uri) {
        KelString text;
        KelStringConstructDefault(&text, KelMallocAllocatorGet());
        KelUriAppendToString(uri, &text);
        const std::string wanted(KelStringGetCStr(&text), text.length);
        KelStringDestruct(&text);
        for (std::string &other : instance_->others_) {
            if (other == wanted) {
                out->impl = reinterpret_cast<KelRemoteParticipantImpl *>(&other);
                ++instance_->held_;
                return out;
            }
        }
        return nullptr;
    }
    static void Release(KelRemoteParticipant *remote) {
        --instance_->held_;
        remote->impl = nullptr;
    }

    static inline ConfClientEngine *instance_ = nullptr;
    const KelCsConfClientCallEngine table_ = {GetUri, Send, Find, Release};
    std::deque<std::string> others_;
    KelUri uri_{};
    bool haveUri_ = false;
    bool hasUri_ = true;
    int participant_ = 0;
    KelInt sendResult_ = 0;
    int held_ = 0;
    mutable std::mutex mutex_;
    std::vector<Sent> sends_;
};

}  // namespace keltest

#endif
