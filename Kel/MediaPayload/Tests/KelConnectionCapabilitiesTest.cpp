#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"
#include "Kel/MediaPayload/KelSessionSequenceExtensionHeader.h"
#include "Kel/MediaPayload/KelTfrcExtensionHeader.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

struct Header {
    std::string uri;
    KelInt id;
    KelInt direction;
    bool operator==(const Header &) const = default;
};

std::vector<Header> Headers(const KelConnection *c) {
    std::vector<Header> out;
    if (const KelVector_KelExtensionHeader *list = KelConnectionGetExtensionHeaders(c)) {
        for (KelSizeT i = 0; i < KelVectorSize(list); ++i) {
            const KelExtensionHeader *h = KelVectorAtConst(list, i);
            out.push_back({KelExtensionHeaderGetUriCStr(h), KelExtensionHeaderGetId(h), KelExtensionHeaderGetDirection(h)});
        }
    }
    return out;
}

std::vector<std::string> Names(const KelVector_KelFeedbackMessage *list) {
    std::vector<std::string> out;
    for (KelSizeT i = 0; list && i < KelVectorSize(list); ++i) {
        out.push_back(KelFeedbackMessageGetName(KelVectorAtConst(list, i)));
    }
    return out;
}

std::vector<std::string> MediaNames(KelConnection *c, KelSizeT media) {
    return Names(KelMediaGetFeedbackMessagesConst(KelVectorAtConst(KelConnectionGetMediaConst(c), media)));
}

// A description with the given codecs as received media. Copies between
// descriptions keep the allocator of what they copy, so one test allocator
// serves every description of a test and outlives them.
struct Description {
    KelTestAllocator &alloc;
    KelConnection c;
    Description(KelTestAllocator &a, KelSourceType type, KelProfile profile, std::vector<const char *> codecs = {})
        : alloc(a) {
        EXPECT_TRUE(KelConnectionConstruct(&c, 1, type, profile, alloc.Get()));
        if (codecs.empty()) {
            return;
        }
        KelVector_KelMedia media;
        KelVectorConstructDefault(&media, alloc.Get());
        KelUint pt = 96;
        for (const char *codec : codecs) {
            KelMedia m;
            KelMediaConstruct(&m, pt++, codec, alloc.Get());
            KelMediaSetClockRate(&m, 90000);
            KelVectorPushBack(&media, &m);
            KelMediaDestruct(&m);
        }
        KelConnectionSetMedia(&c, &media);
        KelVectorDestruct(&media);
    }
    ~Description() { KelConnectionDestruct(&c); }
    // Hands a list of feedback messages with these names to set.
    template <typename Set>
    void WithMessages(std::vector<const char *> names, Set set) {
        KelVector_KelFeedbackMessage list;
        KelVectorConstructDefault(&list, alloc.Get());
        for (const char *n : names) {
            KelFeedbackMessage m;
            KelFeedbackMessageConstruct(&m, n, alloc.Get());
            KelVectorPushBack(&list, &m);
            KelFeedbackMessageDestruct(&m);
        }
        set(&list);
        KelVectorDestruct(&list);
    }
    void Feedback(std::vector<const char *> names) {
        WithMessages(names, [this](auto *list) { KelConnectionSetFeedbackMessages(&c, list); });
    }
    void MediaFeedback(KelSizeT media, std::vector<const char *> names) {
        WithMessages(names, [this, media](auto *list) {
            KelMediaSetFeedbackMessages(KelVectorAt(KelConnectionGetMedia(&c), media), list);
        });
    }
    void Headers(std::vector<Header> headers) {
        KelVector_KelExtensionHeader list;
        KelVectorConstructDefault(&list, alloc.Get());
        for (const Header &h : headers) {
            KelExtensionHeader e;
            KelExtensionHeaderConstruct(&e, h.uri.c_str(), h.id, alloc.Get());
            KelExtensionHeaderSetDirection(&e, h.direction);
            KelVectorPushBack(&list, &e);
            KelExtensionHeaderDestruct(&e);
        }
        KelConnectionSetExtensionHeaders(&c, &list);
        KelVectorDestruct(&list);
    }
};

const std::string kTfrc = KelTfrcExtensionHeaderGetUri();
const std::string kSeq = KelSessionSequenceExtensionHeaderGetUri();
const std::string kEnergy = KelEnergyExtensionHeaderGetUri();

TEST(KelConnectionCapabilities, OffersByKindAndProfile) {
    KelTestAllocator alloc;
    const struct {
        const char *what;
        KelSourceType type;
        KelProfile profile;
        std::vector<const char *> codecs;
        std::vector<Header> headers;
        std::vector<std::string> feedback;
        std::vector<std::vector<std::string>> mediaFeedback;
    } cases[] = {
        {"video over AVP: no energy, no feedback", KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVP, {"H264"},
         {{kTfrc, 6, 0}, {kSeq, 7, 0}}, {}, {{}}},
        {"audio over AVPF: energy, connection feedback, media untouched", KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF,
         {"SPEEX", "H264"}, {{kTfrc, 6, 0}, {kSeq, 7, 0}, {kEnergy, 8, 0}}, {"abafb", "albr"}, {{}, {}}},
        {"video over AVPF: nack and fir on H.264 only", KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF,
         {"H264-SVC", "ulpfec", "h264", "H264-SVC-Draft02"}, {{kTfrc, 6, 0}, {kSeq, 7, 0}}, {"abafb", "albr"},
         {{"nack", "ccm fir"}, {}, {"nack", "ccm fir"}, {"nack", "ccm fir"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Description d(alloc, c.type, c.profile, c.codecs);
        EXPECT_TRUE(KelConnectionAddTalvoExtensionHeaders(&d.c, d.alloc.Get()));
        EXPECT_TRUE(KelConnectionAddTalvoFeedbackMessages(&d.c, d.alloc.Get()));
        EXPECT_EQ(c.headers, Headers(&d.c));
        EXPECT_EQ(c.feedback, Names(KelConnectionGetFeedbackMessages(&d.c)));
        for (KelSizeT i = 0; i < c.mediaFeedback.size(); ++i) {
            EXPECT_EQ(c.mediaFeedback[i], MediaNames(&d.c, i)) << i;
        }
    }
}

TEST(KelConnectionCapabilities, ConnectionFeedbackNamesTheApp) {
    KelTestAllocator alloc;
    Description d(alloc, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF);
    ASSERT_TRUE(KelConnectionAddTalvoFeedbackMessages(&d.c, d.alloc.Get()));
    const KelVector_KelFeedbackMessage *list = KelConnectionGetFeedbackMessages(&d.c);
    ASSERT_EQ(2u, KelVectorSize(list));
    const KelVector_KelProperty *params = KelFeedbackMessageGetParams(KelVectorAtConst(list, 0));
    ASSERT_EQ(1u, KelVectorSize(params));
    EXPECT_STREQ("app", KelStringGetCStr(&KelVectorAtConst(params, 0)->name));
    EXPECT_STREQ(kelTalvoFeedbackApp, KelStringGetCStr(&KelVectorAtConst(params, 0)->value));
}

TEST(KelConnectionCapabilities, HeadersOffLeavesTheListAlone) {
    KelTestAllocator alloc;
    Description d(alloc, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF);
    d.Headers({{"urn:x", 3, 2}});
    KelConnectionDontUseExtensionHeaders(&d.c);
    EXPECT_TRUE(KelConnectionAddTalvoExtensionHeaders(&d.c, d.alloc.Get()));
    EXPECT_EQ((std::vector<Header>{{"urn:x", 3, 2}}), Headers(&d.c));
}

TEST(KelConnectionCapabilities, AbaFeedbackTypeFollowsThePeersFirstName) {
    KelTestAllocator alloc;
    const struct {
        std::vector<const char *> names;
        KelUint32 type;
    } cases[] = {
        {{"albr", "abafb"}, KEL_ABA_FEEDBACK_ALBR},
        {{"abafb", "albr"}, KEL_ABA_FEEDBACK_ABAFB},
        {{"ABAFB", "albr"}, KEL_ABA_FEEDBACK_ALBR},
        {{"ABAFB"}, KEL_ABA_FEEDBACK_ABAFB},
        {{"nack"}, KEL_ABA_FEEDBACK_ABAFB},
        {{}, KEL_ABA_FEEDBACK_ABAFB},
    };
    for (const auto &c : cases) {
        Description peer(alloc, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF);
        if (!c.names.empty()) {
            peer.Feedback(c.names);
        }
        EXPECT_EQ(c.type, KelConnectionGetAbaFeedbackType(&peer.c)) << c.names.size();
    }
}

TEST(KelConnectionCapabilities, AnswersKeepWhatBothSidesList) {
    KelTestAllocator alloc;
    Description local(alloc, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, {"H264-SVC", "ulpfec"});
    Description peer(alloc, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, {"VP8", "ulpfec", "H264-SVC"});
    peer.Headers({{"urn:ietf:params:rtp-hdrext:toffset", 2, 0},
                  {kSeq, 11, KEL_EXTENSIONHEADER_SENDONLY},
                  {kEnergy, 12, 0},
                  {kTfrc, 3, KEL_EXTENSIONHEADER_RECVONLY}});
    peer.Feedback({"goog-remb", "albr", "abafb"});
    peer.MediaFeedback(2, {"nack", "nack pli", "ccm fir", "trr-int"});
    peer.MediaFeedback(1, {"nack"});
    ASSERT_TRUE(KelConnectionBuildTalvoExtensionHeadersFromRemote_(&local.c, &peer.c));
    EXPECT_EQ((std::vector<Header>{{kSeq, 11, KEL_EXTENSIONHEADER_RECVONLY}, {kTfrc, 3, KEL_EXTENSIONHEADER_SENDONLY}}),
              Headers(&local.c))
        << "the peer's ids, turned directions; energy is not video's";
    ASSERT_TRUE(KelConnectionBuildTalvoFeedbackMessagesFromRemote_(&local.c, &peer.c));
    EXPECT_EQ((std::vector<std::string>{"albr", "abafb"}), Names(KelConnectionGetFeedbackMessages(&local.c)));
    EXPECT_EQ((std::vector<std::string>{"nack", "ccm fir"}), MediaNames(&local.c, 0));
    EXPECT_EQ((std::vector<std::string>{}), MediaNames(&local.c, 1)) << "ulpfec takes no feedback";

    Description plain(alloc, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVP);
    Description avpPeer(alloc, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVP);
    avpPeer.Feedback({"abafb"});
    ASSERT_TRUE(KelConnectionBuildTalvoFeedbackMessagesFromRemote_(&plain.c, &avpPeer.c));
    EXPECT_TRUE(Names(KelConnectionGetFeedbackMessages(&plain.c)).empty()) << "no feedback over AVP";
    ASSERT_TRUE(KelConnectionBuildTalvoExtensionHeadersFromRemote_(&plain.c, &avpPeer.c));
    EXPECT_TRUE(Headers(&plain.c).empty()) << "a peer without headers";
}

TEST(KelConnectionCapabilities, FailuresLeaveTheDescriptionUnchanged) {
    KelTestAllocator alloc;
    Description d(alloc, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, {"H264"});
    for (size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        d.alloc.FailNth(n);
        const bool ok = KelConnectionAddTalvoFeedbackMessages(&d.c, d.alloc.Get());
        d.alloc.FailNone();
        if (ok) {
            break;
        }
        EXPECT_TRUE(MediaNames(&d.c, 0).empty());
        ASSERT_LT(n, 100u);
    }
    EXPECT_EQ((std::vector<std::string>{"nack", "ccm fir"}), MediaNames(&d.c, 0));
}

}  // namespace
