// Checks a document against an XML schema with the xmllint tool, for tests
// whose output must be valid against a schema shipped in the tree.
#ifndef KEL_TESTING_KELTESTXMLLINT_H
#define KEL_TESTING_KELTESTXMLLINT_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// False when xmllint is not installed (callers skip).
inline bool KelTestXmllintAvailable() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

// Validates doc against the schema at xsdPath (an empty path: only checks
// that doc is well-formed): xmllint's exit status (0 when valid), with what it
// printed in *report; -1 when the document could not be written to a
// temporary file.
inline int KelTestXmllintValidate(const std::string &doc, const std::string &xsdPath, std::string *report) {
    report->clear();
    char path[] = "/tmp/kelxmllintXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *report = "could not create a temporary file";
        return -1;
    }
    FILE *f = fdopen(fd, "w");
    fwrite(doc.data(), 1, doc.size(), f);
    fclose(f);
    const std::string schema = xsdPath.empty() ? std::string() : "--schema '" + xsdPath + "' ";
    const std::string command = "xmllint --noout " + schema + path + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        *report += buffer;
    }
    const int status = pclose(pipe);
    std::remove(path);
    return status;
}

#endif
