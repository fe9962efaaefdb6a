/*
 * Keeps the count of waiting add-share responses in one atomic shared by all instances.
 */
#include "source/Bridge/TWDelayedResponseAddShare.h"

std::atomic<unsigned> TWDelayedResponseAddShare::m_uInstances{0};

TWDelayedResponseAddShare::~TWDelayedResponseAddShare() = default;

unsigned TWDelayedResponseAddShare::GetInstances() { return m_uInstances.load(); }

void TWDelayedResponseAddShare::DeleteInstances() {
    unsigned count = m_uInstances.load();
    // A failed exchange reloads count, so the loop retries with the current value and stops at 0
    // before the unsigned number could wrap.
    while (count > 0 && !m_uInstances.compare_exchange_weak(count, count - 1)) {
    }
}
