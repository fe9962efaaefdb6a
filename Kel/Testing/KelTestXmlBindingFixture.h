// The fixture of a generated XML binding's tests: the core and the XML layer
// started around each test, a counting allocator, and the root type's read
// and write in one call each.
#ifndef KEL_TESTING_KELTESTXMLBINDINGFIXTURE_H
#define KEL_TESTING_KELTESTXMLBINDINGFIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestXmlDocuments.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

template <typename T, T *(*Create)(const char *, KelSizeT, KelAllocator *),
          KelBool (*EncodeRoot)(const T *, KelBool, KelBool, KelString *)>
class KelTestXmlBindingFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelUtilsInitialize());
        ASSERT_TRUE(KelOsInitialize());
        ASSERT_TRUE(KelXmlInitialize());
    }
    void TearDown() override {
        KelXmlUninitialize();
        KelOsUninitialize();
        KelUtilsUninitialize();
    }
    // The document read into its root record; null when it does not read.
    T *Parse(const std::string &doc) { return Create(doc.data(), doc.size(), alloc.Get()); }
    // The root record written out (the encoder must succeed).
    std::string Encode(const T *r, bool ns, bool compact = false) {
        KelTestOutput out(alloc.Get());
        EXPECT_TRUE(EncodeRoot(r, ns, compact, &out.s));
        return out.Text();
    }
    KelTestAllocator alloc;
};

#endif
