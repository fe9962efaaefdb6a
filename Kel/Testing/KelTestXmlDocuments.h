// What the XML document tests share: the folder a test file lives in, golden
// documents kept one per line, a string to encode into, and the schema check
// of an encoded document.
#ifndef KEL_TESTING_KELTESTXMLDOCUMENTS_H
#define KEL_TESTING_KELTESTXMLDOCUMENTS_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Testing/KelTestXmllint.h"
#include "Kel/Utils/KelString.h"

// The folder of a source file; pass __FILE__.
inline std::string KelTestFolderOf(const char *file) {
    const std::string path = KelTestSourcePath(file);
    return path.substr(0, path.rfind('/'));
}

// The independent reader the binding tests compare trees with (python3 and
// its xml.etree): kel_xml_etree.py beside this header.
inline std::string KelTestXmlEtreeScript() { return KelTestFolderOf(__FILE__) + "/kel_xml_etree.py"; }

// The non-empty lines of <folder>/Golden/<name>, one document each.
inline std::vector<std::string> KelTestGoldenDocuments(const std::string &folder, const std::string &name) {
    std::ifstream in(folder + "/Golden/" + name);
    std::vector<std::string> docs;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            docs.push_back(line);
        }
    }
    EXPECT_FALSE(docs.empty()) << name;
    return docs;
}

// A KelString an encoder writes into, read back as a std::string.
struct KelTestOutput {
    explicit KelTestOutput(KelAllocator *a) { KelStringConstructDefault(&s, a); }
    ~KelTestOutput() { KelStringDestruct(&s); }
    KelTestOutput(const KelTestOutput &) = delete;
    KelTestOutput &operator=(const KelTestOutput &) = delete;
    std::string Text() const { return std::string(KelStringGetCStr(&s), s.length); }
    KelString s;
};

// The document is valid against the schema at xsdPath (skipped when xmllint
// is not installed).
inline void KelTestExpectValid(const std::string &doc, const std::string &xsdPath) {
    if (!KelTestXmllintAvailable()) {
        return;
    }
    std::string report;
    EXPECT_EQ(KelTestXmllintValidate(doc, xsdPath, &report), 0) << report << "\n" << doc;
}

#endif
