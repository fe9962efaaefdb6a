// What the event package tests share: golden documents (one per line),
// an output string, and the round trip every package document must make
// through its binding (long form byte-exact, compact form read alike,
// namespaced long form valid against the package's schema).
#ifndef KEL_CMCP_TESTS_KELCMCPPACKAGETESTSUPPORT_H
#define KEL_CMCP_TESTS_KELCMCPPACKAGETESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Testing/KelTestXmlDocuments.h"
#include "Kel/Utils/KelString.h"

namespace kelcmcptest {

inline std::string Here() { return KelTestFolderOf(__FILE__); }

inline std::string SchemaPath(const std::string &name) { return Here() + "/../Schema/" + name; }

// The non-empty lines of Golden/<name>.
inline std::vector<std::string> Golden(const std::string &name) { return KelTestGoldenDocuments(Here(), name); }

using Output = KelTestOutput;

inline void ExpectValid(const std::string &doc, const std::string &xsd) { KelTestExpectValid(doc, xsd); }

// The root operations of one package binding.
template <typename T>
struct Binding {
    T *(*create)(const char *, KelSizeT, KelAllocator *);
    void (*destroy)(T *);
    KelBool (*encode)(const T *, KelBool, KelBool, KelString *);
    KelBool (*equal)(const T *, const T *);
    std::string xsd;  // file name in Schema/

    std::string Encode(const T *r, bool ns, bool compact, KelAllocator *a) const {
        Output out(a);
        EXPECT_TRUE(encode(r, ns, compact, &out.s));
        return out.Text();
    }

    // The document reads; written in its own form (long or compact) it comes
    // back byte-exact; written in the other form it reads to an equal record,
    // which writes both forms the same again. With validate, the namespaced
    // long form is checked with xmllint against the package's schema.
    void RoundTrip(const std::string &doc, bool docIsCompact, bool validate, KelAllocator *a) const {
        T *first = create(doc.data(), doc.size(), a);
        ASSERT_NE(first, nullptr) << doc;
        EXPECT_EQ(Encode(first, false, docIsCompact, a), doc);
        const std::string other = Encode(first, false, !docIsCompact, a);
        T *again = create(other.data(), other.size(), a);
        ASSERT_NE(again, nullptr) << other;
        EXPECT_TRUE(equal(first, again)) << other;
        EXPECT_EQ(Encode(again, false, docIsCompact, a), doc);
        EXPECT_EQ(Encode(again, false, !docIsCompact, a), other);
        if (validate) {
            ExpectValid(Encode(first, true, false, a), SchemaPath(xsd));
        }
        destroy(again);
        destroy(first);
    }
};

}  // namespace kelcmcptest

#endif
