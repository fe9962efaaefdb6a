// The tile count and the router address family the framework block is
// built with.
#include <gtest/gtest.h>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Products/Client/ClientLib/Logic/AppLogicAppObjects.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"

namespace {

// The expected count is the smaller of the participant limit and a ceiling, which is 16 while the
// user's list names feature 13 and 9 without it. A limit of 25 gives 9 or 16 depending on the
// feature, 12 stays 12 under the higher ceiling, and 9 meets the lower one exactly.
TEST(AppObjects, TilesFollowTheLimitAndThePortalFeature) {
    AppLogic_ logic;
    struct Case {
        bool sixteen;
        KelUint32 limit, tiles;
    } const cases[] = {{false, 25, 9}, {true, 25, 16}, {true, 12, 12}, {false, 9, 9}, {false, 1, 1}};
    for (const Case &c : cases) {
        const KelUint32 thirteen = 13;
        AppLogicSetPortalFeatures(c.sixteen ? &thirteen : nullptr, c.sixteen ? 1 : 0);
        logic.participantsLimit = c.limit;
        EXPECT_EQ(GetNumberOfTiles(&logic), c.tiles) << c.limit << (c.sixteen ? " with 16 tiles" : "");
    }
    // The feature list is set without passing a logic, so it outlives this test's `logic` and has
    // to be withdrawn here.
    AppLogicSetPortalFeatures(nullptr, 0);
}

TEST(AppObjects, RouterAddressFamily) {
    ASSERT_TRUE(KelOsInitialize());
    struct Case {
        const char *address;
        KelUint32 family;
    } const cases[] = {
        {"scip:127.0.0.1:5000;transport=tcp", 2},
        {"scip:[::1]:5000;transport=tls", 30},
        {"scip:no-such-host.invalid:5000;transport=tcp", 2},
        {"scip:", 2},
        {"sci", 2},
        {"", 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetDestinationIPFamily(KelMallocAllocatorGet(), c.address), c.family) << c.address;
    }
    // The IPv6 literal shows that a null allocator alone leads to the fallback family 2.
    EXPECT_EQ(GetDestinationIPFamily(nullptr, "scip:[::1]:5000"), 2u);
    EXPECT_EQ(GetDestinationIPFamily(KelMallocAllocatorGet(), nullptr), 2u);
    KelOsUninitialize();
}

}  // namespace
