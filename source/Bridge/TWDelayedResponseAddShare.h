// A new share reported after a delay: when several shares arrive close
// together, only the last delivery sees itself as the only one waiting.
#ifndef SOURCE_TWDELAYEDRESPONSEADDSHARE_H
#define SOURCE_TWDELAYEDRESPONSEADDSHARE_H

#include <atomic>

#include "source/Bridge/TWDelayedResponse.h"

class TWDelayedResponseAddShare : public TWDelayedResponse {
    Q_OBJECT

  public:
    using TWDelayedResponse::TWDelayedResponse;
    ~TWDelayedResponseAddShare() override;

    unsigned GetInstances() override;
    void DeleteInstances() override;

    // Raised by whoever creates one; 0 again once every one has delivered.
    static std::atomic<unsigned> m_uInstances;
};

#endif
