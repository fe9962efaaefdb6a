/*
 * Tests the URI type KelUri: parsing text into scheme, user, host, port and parameters, writing it
 * back, changing parts, comparing, hashing and ordering. A table of cases is parsed, written to a
 * string and to a plain buffer, and parsed again. Other tests follow the cached "host:port" text
 * through changes, make allocations fail to see that a target keeps its old state, and put URIs
 * into a hash map and a vector, where Equal, Hash and Less have to agree. A successfully
 * constructed URI is destructed by the test; after a failed construction there is nothing to
 * destruct.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelPair.h"
#include "Kel/Utils/KelUnordered.h"
#include "Kel/Utils/KelUri.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Builds the result from the length field instead of searching for the terminator, so a length
// that disagrees with the written text shows up in the comparison.
std::string AsString(const KelUri *uri, KelAllocator *allocator) {
    KelString s;
    KelStringConstructDefault(&s, allocator);
    EXPECT_TRUE(KelUriAsString(uri, &s));
    std::string out(KelStringGetCStr(&s), s.length);
    KelStringDestruct(&s);
    return out;
}

Params ParamsOf(const KelUri *uri) {
    Params out;
    for (KelSizeT i = 0; i < KelUriGetNumParameters(uri); ++i) {
        out.emplace_back(KelUriGetParameterNameAt(uri, i), KelUriGetParameterValueAt(uri, i));
    }
    return out;
}

// One input with the parts expected from it. written differs from text where parsing drops or
// normalises something, and reparses is false where the written form no longer means the same URI.
struct ParseCase {
    const char *text;
    const char *scheme;
    const char *user;  // null: no user part
    const char *host;
    KelUint32 port;
    Params params;
    const char *written;  // the text form written back
    bool reparses = true;  // the written form parses back to an equal URI
};

TEST(KelUriTest, ParsesAndWritesBack) {
    // The scheme ends at the first ":", the user at the first "@", and the port follows the last
    // ":" of what remains, so "al:ice@b@h:7" gives user "al:ice", host "b@h" and port 7. Port
    // digits are read up to the first other character and capped at 4294967295; 0 stands for no
    // port and is not written. A parameter splits at its first "=" and is dropped if it has none,
    // while "n=" stays with an empty value.
    const ParseCase cases[] = {
        {"scip:alice@10.0.0.1:5060;transport=TCP", "scip", "alice", "10.0.0.1", 5060, {{"transport", "TCP"}},
         "scip:alice@10.0.0.1:5060;transport=TCP"},
        {"scip:10.0.0.1", "scip", nullptr, "10.0.0.1", 0, {}, "scip:10.0.0.1"},
        {"scip:host:0", "scip", nullptr, "host", 0, {}, "scip:host"},
        {"scip:host:12ab", "scip", nullptr, "host", 12, {}, "scip:host:12"},
        {"scip:host:x", "scip", nullptr, "host", 0, {}, "scip:host"},
        {"scip:host:99999999999", "scip", nullptr, "host", 0xFFFFFFFFu, {}, "scip:host:4294967295"},
        // An unbracketed IPv6 address loses what follows its last ":" to the port.
        {"scip:fe80::1", "scip", nullptr, "fe80:", 1, {}, "scip:fe80::1"},
        {"scip:fe80::abcd", "scip", nullptr, "fe80:", 0, {}, "scip:fe80:", false},
        {"scip:al:ice@b@h:7", "scip", "al:ice", "b@h", 7, {}, "scip:al:ice@b@h:7"},
        {"scip:bob@host;x", "scip", "bob", "host", 0, {}, "scip:bob@host"},
        {"cmcp:h;a=b=c;;n=;p=1;p=2", "cmcp", nullptr, "h", 0, {{"a", "b=c"}, {"n", ""}, {"p", "1"}, {"p", "2"}},
         "cmcp:h;a=b=c;n=;p=1;p=2"},
        {"scip:", "scip", nullptr, "", 0, {}, "scip:"},
        {":h", "", nullptr, "h", 0, {}, ":h"},
    };
    KelTestAllocator t;
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        KelUri uri;
        ASSERT_EQ(KelUriConstructCStr(&uri, c.text, t.Get()), &uri);
        EXPECT_STREQ(KelUriGetScheme(&uri), c.scheme);
        if (c.user) {
            EXPECT_STREQ(KelUriGetName(&uri), c.user);
        } else {
            EXPECT_EQ(KelUriGetName(&uri), nullptr);
            EXPECT_EQ(KelUriGetNameStr(&uri), nullptr);
        }
        EXPECT_STREQ(KelUriGetHost(&uri), c.host);
        EXPECT_EQ(KelUriGetPort(&uri), c.port);
        EXPECT_EQ(ParamsOf(&uri), c.params);
        EXPECT_EQ(AsString(&uri, t.Get()), c.written);

        // The buffer form writes the same text and reports its length.
        char buffer[128];
        EXPECT_EQ(KelUriAsStr(&uri, buffer, sizeof buffer), std::string(c.written).size());
        EXPECT_STREQ(buffer, c.written);

        KelUri again;
        ASSERT_EQ(KelUriConstructCStr(&again, c.written, t.Get()), &again);
        EXPECT_EQ(KelUriEqual(&uri, &again), c.reparses);
        KelUriDestruct(&again);
        KelUriDestruct(&uri);
    }
}

TEST(KelUriTest, RejectsMalformedAndOverlongText) {
    KelTestAllocator t;
    KelUri uri;
    for (const char *text : {"", "no-colon", "host;transport=TCP"}) {
        EXPECT_EQ(KelUriConstructCStr(&uri, text, t.Get()), nullptr) << text;
    }
    // Marks the limit from both sides: 5 characters of scheme and colon plus 250 of host are
    // accepted, and one more is refused by the C string and the KelString constructor alike.
    std::string text = "scip:" + std::string(250, 'h');  // 255 characters
    ASSERT_EQ(KelUriConstructCStr(&uri, text.c_str(), t.Get()), &uri);
    EXPECT_EQ(KelStringGetCStr(KelUriGetHostStr(&uri)), std::string(250, 'h'));
    KelUriDestruct(&uri);
    text += "h";  // 256
    EXPECT_EQ(KelUriConstructCStr(&uri, text.c_str(), t.Get()), nullptr);

    KelString s;
    KelStringConstructCStr(&s, text.c_str(), t.Get());
    EXPECT_EQ(KelUriConstructStr(&uri, &s, t.Get()), nullptr);
    KelStringAssignCStr(&s, "scip:u@h:1");
    ASSERT_EQ(KelUriConstructStr(&uri, &s, t.Get()), &uri);
    EXPECT_EQ(KelUriGetPort(&uri), 1u);
    KelUriDestruct(&uri);
    KelStringDestruct(&s);
    EXPECT_EQ(t.BlocksLive(), 0u);
}

TEST(KelUriTest, BufferFormsTruncateAndReportTheFullLength) {
    KelTestAllocator t;
    KelUri uri;
    ASSERT_TRUE(KelUriConstructScip(&uri, "alice", "example.com", 5061, "TLS", t.Get()));
    const std::string full = "scip:alice@example.com:5061;transport=TLS";
    char buffer[12];
    // Twelve bytes take 11 characters and the terminator, so the buffer ends up with "scip:alice@"
    // while the result is still the full 41. A result not below the buffer size therefore tells
    // the caller that the text was cut.
    EXPECT_EQ(KelUriAsStr(&uri, buffer, sizeof buffer), full.size());
    EXPECT_EQ(std::string(buffer), full.substr(0, sizeof buffer - 1));
    // With no buffer and size 0 nothing is written and the call just measures, so a caller can ask
    // for the length first.
    EXPECT_EQ(KelUriAsStr(&uri, nullptr, 0), full.size());

    char authority[64];
    EXPECT_EQ(KelUriGetAuthority(&uri, authority, sizeof authority), 22u);
    EXPECT_STREQ(authority, "alice@example.com:5061");
    KelString s;
    // The old text shows the difference between the two calls: KelUriGetAuthorityStr replaces it,
    // while KelUriAppendToString adds behind what is there.
    KelStringConstructCStr(&s, "old", t.Get());
    ASSERT_TRUE(KelUriGetAuthorityStr(&uri, &s));
    EXPECT_STREQ(KelStringGetCStr(&s), "alice@example.com:5061");
    ASSERT_TRUE(KelUriAppendToString(&uri, &s));
    EXPECT_EQ(KelStringGetCStr(&s), "alice@example.com:5061" + full);
    KelStringDestruct(&s);
    KelUriDestruct(&uri);
}

// The address text is built on request and kept in the URI with a flag telling whether it is
// current. Setting port or host must clear that flag, or "h:0" would still be returned after the
// port became 80.
TEST(KelUriTest, AddressTextIsCachedUntilHostOrPortChanges) {
    KelTestAllocator t;
    KelUri uri;
    ASSERT_TRUE(KelUriConstruct(&uri, "scip", nullptr, "h", 0, t.Get()));
    EXPECT_STREQ(KelUriGetAddress(&uri), "h:0");  // the port is written even when 0
    KelUriSetPort(&uri, 80);
    EXPECT_STREQ(KelUriGetAddress(&uri), "h:80");
    ASSERT_TRUE(KelUriSetHost(&uri, "g"));
    EXPECT_STREQ(KelUriGetAddress(&uri), "g:80");

    KelUri copy;  // a valid cache is copied with the URI
    ASSERT_TRUE(KelUriConstructCopy(&copy, &uri));
    EXPECT_TRUE(copy.addressTextValid);
    EXPECT_STREQ(KelUriGetAddress(&copy), "g:80");

    // A failing cache build reports null and stays invalid.
    KelUriSetPort(&copy, 4294967295u);
    // The address grows from the 4 characters of "g:80" to the 12 of "g:4294967295", and the test
    // relies on that rebuild allocating. Once failures are off, the next request builds the text,
    // so the failed attempt did no lasting harm.
    t.FailNth(1, true);
    EXPECT_EQ(KelUriGetAddressStr(&copy), nullptr);
    EXPECT_FALSE(copy.addressTextValid);
    t.FailNone();
    EXPECT_STREQ(KelUriGetAddress(&copy), "g:4294967295");
    KelUriDestruct(&copy);
    KelUriDestruct(&uri);
}

TEST(KelUriTest, ParametersAndNames) {
    KelTestAllocator t;
    KelUri uri;
    ASSERT_TRUE(KelUriConstructCmcp(&uri, nullptr, "h", 9, "UDP", t.Get()));
    EXPECT_STREQ(KelUriGetScheme(&uri), "cmcp");
    EXPECT_STREQ(KelUriGetTransportParam(&uri), "UDP");
    // The transport given to the constructor is an ordinary parameter at index 0, so this one
    // lands at index 1, where it can be read by position but not by name. Clearing the parameters
    // below removes the transport as well.
    ASSERT_TRUE(KelUriAddParameter(&uri, "transport", "TCP"));  // names need not be unique: the first wins
    ASSERT_TRUE(KelUriAddParameter(&uri, "x", ""));
    EXPECT_STREQ(KelUriGetTransportParam(&uri), "UDP");
    EXPECT_STREQ(KelStringGetCStr(KelUriGetTransportParamStr(&uri)), "UDP");
    EXPECT_STREQ(KelUriGetParameter(&uri, "x"), "");
    EXPECT_EQ(KelUriGetParameter(&uri, "X"), nullptr);  // names match exactly
    EXPECT_EQ(KelUriGetParameterStr(&uri, "y"), nullptr);
    EXPECT_EQ(KelUriGetNumParameters(&uri), 3u);
    EXPECT_STREQ(KelStringGetCStr(KelUriGetParameterNameStrAt(&uri, 1)), "transport");
    EXPECT_STREQ(KelStringGetCStr(KelUriGetParameterValueStrAt(&uri, 1)), "TCP");
    KelUriClearParameters(&uri);
    EXPECT_EQ(KelUriGetNumParameters(&uri), 0u);
    EXPECT_EQ(KelUriGetTransportParam(&uri), nullptr);

    ASSERT_TRUE(KelUriSetName(&uri, "bob"));
    EXPECT_STREQ(KelStringGetCStr(KelUriGetNameStr(&uri)), "bob");
    ASSERT_TRUE(KelUriSetName(&uri, nullptr));
    EXPECT_EQ(KelUriGetName(&uri), nullptr);
    KelUriDestruct(&uri);
}

// Every allocation of a construction, copy, assignment or parameter addition
// may fail: the operation then fails cleanly (or, for the parameter of a parse
// or of ConstructScip, is left out) and nothing leaks.
TEST(KelUriTest, AllocationFailuresUndoWhatWasBuilt) {
    KelTestAllocator t;
    KelUri source;
    ASSERT_TRUE(KelUriConstructCStr(&source, "scip:u@h:1;a=1;b=2", t.Get()));
    // Fills the address cache, so that copying and assigning source have this text to duplicate
    // too and its allocation is among those made to fail.
    KelUriGetAddressStr(&source);

    // A failed parameter leaves the URI built without it: such an attempt
    // counts as failed once the URI is checked and released.
    keltest::FailEachAllocation(&t, [&](size_t) {
        KelUri uri;
        if (KelUriConstructCStr(&uri, "scip:u@h:1;a=1;b=2", t.Get()) == nullptr) {
            return false;
        }
        // The URI itself was complete; only parameters may be missing.
        EXPECT_STREQ(KelUriGetHost(&uri), "h");
        EXPECT_LE(KelUriGetNumParameters(&uri), 2u);
        // A URI that lost a parameter to a failed allocation differs from source, so the lambda
        // returns false and the next allocation is tried. The URI is destructed first in either
        // case, as its construction did succeed.
        const bool complete = KelUriEqual(&uri, &source);
        KelUriDestruct(&uri);
        return complete;
    });

    keltest::FailEachAllocation(&t, [&](size_t) {
        KelUri copy;
        if (KelUriConstructCopy(&copy, &source) == nullptr) {
            return false;
        }
        EXPECT_TRUE(KelUriEqual(&copy, &source));
        EXPECT_TRUE(copy.addressTextValid);
        KelUriDestruct(&copy);
        return true;
    });

    KelUri target;
    ASSERT_TRUE(KelUriConstructCStr(&target, "cmcp:x;k=v", t.Get()));
    keltest::FailEachAllocation(&t, [&](size_t) {
        if (KelUriAssign(&target, &source) == nullptr) {
            // target is shared by all attempts, so a single failed assignment that altered it
            // would show here. AsString allocates from t as well and needs the injected failure to
            // be used up by then.
            EXPECT_EQ(AsString(&target, t.Get()), "cmcp:x;k=v");  // unchanged
            return false;
        }
        EXPECT_TRUE(KelUriEqual(&target, &source));
        return true;
    });
    KelUriDestruct(&target);

    t.FailNth(1, true);
    EXPECT_FALSE(KelUriAddParameter(&source, "c", "3"));
    EXPECT_FALSE(KelUriSetHost(&source, "a-longer-host-name"));
    t.FailNone();
    EXPECT_EQ(KelUriGetNumParameters(&source), 2u);
    EXPECT_STREQ(KelUriGetHost(&source), "h");
    KelUriDestruct(&source);
}

// Scheme and host ignore case, the user and parameters do not. Equal URIs
// must hash equal, and Less must be a strict weak order whose equivalence is
// exactly Equal, or the URIs break hash maps and ordered maps.
TEST(KelUriTest, EqualHashAndLessAgreeUnderCaseDifferences) {
    // The checks below pick texts by index, so new ones belong at the end. "_" lies between "Z"
    // and "a" in ASCII: an order that compared raw letters would put "A" before it and "a" after
    // it although both are one scheme. "[", "~", "Zed" and "zed" put the same question to the
    // host.
    const char *texts[] = {
        "scip:h",     "SCIP:h",     "scip:H",       "Scip:HOST:5", "scip:host:5", "scip:alice@h", "scip:Alice@h",
        "A:h",        "a:h",        "B:h",          "b:h",         "_:h",         "scip:h;t=1",   "scip:H;t=1",
        "scip:h;T=1", "scip:h;t=2", "scip:h:1;t=1", "scip:[::1]",  "scip:Zed",    "scip:zed",     "scip:~",
    };
    KelTestAllocator t;
    std::vector<KelUri> uris(std::size(texts));
    for (size_t i = 0; i < uris.size(); ++i) {
        ASSERT_TRUE(KelUriConstructCStr(&uris[i], texts[i], t.Get())) << texts[i];
    }
    auto equivalent = [&](size_t a, size_t b) {
        return !KelUriLess(&uris[a], &uris[b]) && !KelUriLess(&uris[b], &uris[a]);
    };
    for (size_t a = 0; a < uris.size(); ++a) {
        EXPECT_FALSE(KelUriLess(&uris[a], &uris[a])) << texts[a];
        for (size_t b = 0; b < uris.size(); ++b) {
            const bool equal = KelUriEqual(&uris[a], &uris[b]);
            EXPECT_EQ(equal, equivalent(a, b)) << texts[a] << " vs " << texts[b];
            if (equal) {
                EXPECT_EQ(KelUriHash(&uris[a]), KelUriHash(&uris[b])) << texts[a] << " vs " << texts[b];
            }
            // Tries all 21 * 21 * 21 triples for transitivity. Together with the irreflexive check
            // and the comparison of Equal with equivalence above, this covers what a sorted
            // container expects of Less.
            for (size_t c = 0; c < uris.size(); ++c) {
                if (KelUriLess(&uris[a], &uris[b]) && KelUriLess(&uris[b], &uris[c])) {
                    EXPECT_TRUE(KelUriLess(&uris[a], &uris[c])) << texts[a] << " < " << texts[b] << " < " << texts[c];
                }
            }
        }
    }
    EXPECT_TRUE(KelUriEqual(&uris[0], &uris[1]));   // scheme case
    EXPECT_TRUE(KelUriEqual(&uris[0], &uris[2]));   // host case
    EXPECT_FALSE(KelUriEqual(&uris[5], &uris[6]));  // user case counts
    EXPECT_FALSE(KelUriEqual(&uris[12], &uris[14]));  // parameter names count exactly
    // "A" and "a" are one scheme and sort together, not on both sides of "B".
    EXPECT_TRUE(KelUriLess(&uris[7], &uris[9]));
    EXPECT_TRUE(KelUriLess(&uris[8], &uris[9]));
    // Without upper-case letters the hash is that of the scheme and host texts.
    EXPECT_EQ(KelUriHash(&uris[4]), KelStringHash(&uris[4].scheme) ^ KelStringHash(&uris[4].host) ^ 5u);
    for (KelUri &uri : uris) {
        KelUriDestruct(&uri);
    }
}

TEST(KelUriTest, EqualUrisFindEachOtherInAHashMap) {
    KelTestAllocator t;
    KelUnordered<KelUri, KelInt> map;
    ASSERT_TRUE(KelUnorderedConstruct(&map, KelUriHash, 8, t.Get(), t.Get()));
    // Only the first member is constructed, directly in place, and the value is a plain integer.
    // That is why the end of the test destructs entry.first and not the pair; the map has its own
    // copy and is destructed separately.
    KelPair<KelUri, KelInt> entry;
    ASSERT_TRUE(KelUriConstructCStr(&entry.first, "scip:Alice@Example.COM:5060;transport=TCP", t.Get()));
    entry.second = 7;
    ASSERT_TRUE(KelUnorderedInsert(&map, &entry).second);
    KelUri probe;
    ASSERT_TRUE(KelUriConstructCStr(&probe, "SCIP:Alice@example.com:5060;transport=TCP", t.Get()));
    // The probe differs in the case of scheme and host. It is found only if its hash leads to the
    // same bucket and Equal accepts it there, so both functions must ignore case in the same
    // parts.
    EXPECT_EQ(KelUnorderedCount(&map, &probe), 1u);
    EXPECT_FALSE(KelUnorderedInsert(&map, &entry).second);
    KelUriDestruct(&probe);
    ASSERT_TRUE(KelUriConstructCStr(&probe, "scip:alice@example.com:5060;transport=TCP", t.Get()));
    EXPECT_EQ(KelUnorderedCount(&map, &probe), 0u);  // the user differs
    KelUriDestruct(&probe);
    KelUriDestruct(&entry.first);
    KelUnorderedDestruct(&map);
}

TEST(KelUriTest, VectorsCopyAndOrderUris) {
    KelTestAllocator t;
    KelVector_KelUri v;
    KelVectorConstructDefault(&v, t.Get());
    KelUri uri;
    for (const char *text : {"scip:b", "scip:A;x=1", "cmcp:a"}) {
        ASSERT_TRUE(KelUriConstructCStr(&uri, text, t.Get()));
        ASSERT_TRUE(KelVectorPushBack(&v, &uri));
        KelUriDestruct(&uri);
    }
    KelVector_KelUri copy;
    ASSERT_TRUE(KelVectorConstructCopy(&copy, &v));
    EXPECT_TRUE(KelVectorEqual(&copy, &v));
    // KelVectorAt gives access to the element inside copy, so the change happens in place. v keeps
    // its "b", which shows that the copied vector has URIs of its own.
    ASSERT_TRUE(KelUriSetHost(KelVectorAt(&copy, 0), "B"));  // case only: still equal
    EXPECT_TRUE(KelVectorEqual(&copy, &v));
    ASSERT_TRUE(KelUriAddParameter(KelVectorAt(&copy, 1), "y", "2"));
    EXPECT_FALSE(KelVectorEqual(&copy, &v));
    // The first elements are equal, so the second pair decides: its parameter lists agree up to
    // x=1, and the one that ends there sorts first.
    EXPECT_TRUE(KelVectorLess(&v, &copy));  // "scip:A;x=1" < "scip:A;x=1;y=2"
    KelVectorDestruct(&copy);
    KelVectorDestruct(&v);
}

TEST(KelUriTest, ParamValueOperations) {
    KelTestAllocator t;
    KelUriParam a, b;
    ASSERT_TRUE(KelUriParamConstruct(&a, "n", "1", t.Get()));
    ASSERT_TRUE(KelUriParamConstruct(&b, "n", "2", t.Get()));
    EXPECT_TRUE(KelUriParamLess(&a, &b));
    EXPECT_FALSE(KelUriParamEqual(&a, &b));
    // "2" is no longer than the "1" it replaces, yet the assignment is expected to allocate and
    // hence to fail here. a must then still hold its old value, and the same call succeeds once
    // failures are off.
    t.FailNth(1);
    EXPECT_EQ(KelUriParamAssign(&a, &b), nullptr);
    EXPECT_STREQ(KelStringGetCStr(&a.value), "1");
    t.FailNone();
    ASSERT_EQ(KelUriParamAssign(&a, &b), &a);
    EXPECT_TRUE(KelUriParamEqual(&a, &b));
    KelUriParamDestruct(&a);
    KelUriParamDestruct(&b);
}

}  // namespace
