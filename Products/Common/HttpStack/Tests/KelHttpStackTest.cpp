#include <gtest/gtest.h>

#include <string>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Products/Common/HttpStack/KelHttpStack.h"

namespace {

TEST(KelHttpControl, FirstValueOfANameWins) {
    KelTestAllocator alloc;
    KelHttpControl control;
    ASSERT_NE(KelHttpControlConstructDefault(&control, alloc.Get()), nullptr);
    EXPECT_EQ(KelHttpControlGetValCStr(&control, KelHttpControlStringSoapAction), nullptr);
    EXPECT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringSoapAction, "first"));
    EXPECT_FALSE(KelHttpControlSetProp(&control, KelHttpControlStringSoapAction, "second"));
    EXPECT_STREQ(KelHttpControlGetValCStr(&control, "SoapAction"), "first");
    EXPECT_EQ(KelHttpControlGetValCStr(&control, "soapaction"), nullptr);  // names are case-sensitive
    EXPECT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringUserPass, ""));
    EXPECT_STREQ(KelHttpControlGetValCStr(&control, KelHttpControlStringUserPass), "");
    EXPECT_FALSE(KelHttpControlSetProp(&control, nullptr, "x"));
    EXPECT_FALSE(KelHttpControlSetProp(&control, "x", nullptr));
    KelHttpControlDestruct(&control);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST(KelHttpControl, SetPropFailsCleanlyAtEveryAllocation) {
    KelTestAllocator alloc;
    KelHttpControl control;
    ASSERT_NE(KelHttpControlConstructDefault(&control, alloc.Get()), nullptr);
    keltest::FailEachAllocation(
        &alloc,
        [&](size_t) {
            KelUnorderedClear(&control.properties);
            return KelHttpControlSetProp(&control, "User-Agent", "Talvo");
        },
        {.checkLeaks = false});
    EXPECT_STREQ(KelHttpControlGetValCStr(&control, "User-Agent"), "Talvo");
    KelHttpControlDestruct(&control);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST(KelHttpResponse, StartsEmptyAndCapsItsBody) {
    KelTestAllocator alloc;
    KelHttpResponse response;
    ASSERT_NE(KelHttpResponseConstructDefault(&response, alloc.Get()), nullptr);
    EXPECT_EQ(KelHttpResponseGetHttpStatusCode(&response), 0);
    EXPECT_EQ(KelHttpResponseGetPluginStatusCode(&response), 0);
    EXPECT_STREQ(KelHttpResponseGetBodyCStr(&response), "");
    EXPECT_STREQ(KelHttpResponseGetRedirectURLCStr(&response), "");
    const std::string chunk(kelHttpResponseBodyLimit / 2, 'x');
    EXPECT_TRUE(KelHttpResponseAppendBody(&response, chunk.data(), chunk.size()));
    EXPECT_TRUE(KelHttpResponseAppendBody(&response, chunk.data(), chunk.size()));
    EXPECT_FALSE(KelHttpResponseAppendBody(&response, "y", 1));  // one byte past the cap
    EXPECT_EQ(KelHttpResponseGetBody(&response)->length, kelHttpResponseBodyLimit);
    KelHttpResponseDestruct(&response);

    KelHttpRequest request;
    ASSERT_NE(KelHttpRequestConstructDefault(&request, alloc.Get()), nullptr);
    EXPECT_STREQ(KelHttpRequestGetBodyCStr(&request), "");
    EXPECT_EQ(KelHttpRequestGetAllocator(&request), alloc.Get());
    EXPECT_TRUE(KelHttpRequestSetBodyCStr(&request, "<x/>"));
    EXPECT_STREQ(KelHttpRequestGetBodyCStr(&request), "<x/>");
    KelHttpRequestDestruct(&request);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

}  // namespace
