// The Negotiate scheme has no mechanism here: every hook refuses, and the
// refusals leave nothing behind (the allocator counts every byte).
#include <gtest/gtest.h>

#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyNegotiate.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

TEST(KelCsWebProxyNegotiate, EveryHookRefusesAndLeavesNothing) {
    KelTestAllocator alloc;
    EXPECT_FALSE(KelCsWebProxyNegotiateIsAvail());
    KelString proxy;
    ASSERT_NE(KelStringConstructCStr(&proxy, "proxy.example:3128", alloc.Get()), nullptr);
    KelCsWebProxyNegotiateSession session{alloc.Get()};
    EXPECT_FALSE(KelCsWebProxyNegotiateSessionConstruct(&session, &proxy, alloc.Get()));
    KelString challenge;
    ASSERT_NE(KelStringConstructCStr(&challenge, "\x60\x82\x01\x00", alloc.Get()), nullptr);
    for (const KelString *c : {static_cast<const KelString *>(nullptr), static_cast<const KelString *>(&challenge)}) {
        KelString token;
        EXPECT_FALSE(KelCsWebProxyNegotiateSessionConstructToken(&session, c, &token));
    }
    KelCsWebProxyNegotiateSessionDestruct(&session);
    KelCsWebProxyNegotiateSessionDestruct(nullptr);
    KelStringDestruct(&challenge);
    KelStringDestruct(&proxy);
}

}  // namespace
