// Checks a document against an XML schema with the xmllint tool, for tests
// whose output must be valid against a schema shipped in the tree.
#ifndef KEL_TESTING_KELTESTXMLLINT_H
#define KEL_TESTING_KELTESTXMLLINT_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Validates every document of docs against the schema in one xmllint run:
// its exit status (0 when all are valid), with what it printed in *report.
inline int KelTestXmllintValidateAll(const std::vector<std::string> &docs, const std::string &xsdPath,
                                     std::string *report) {
    report->clear();
    std::vector<std::string> paths;
    int status = 0;
    for (const std::string &doc : docs) {
        char path[] = "/tmp/kelxmllintXXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) {
            *report = "could not create a temporary file";
            status = -1;
            break;
        }
        FILE *f = fdopen(fd, "w");
        fwrite(doc.data(), 1, doc.size(), f);
        fclose(f);
        paths.push_back(path);
    }
    if (status == 0 && !paths.empty()) {
        std::string command = "xmllint --noout --schema '" + xsdPath + "'";
        for (const std::string &path : paths) {
            command += " " + path;
        }
        command += " 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            const std::string line = buffer;
            if (line.find(" validates") == std::string::npos) {
                *report += line;
            }
        }
        status = pclose(pipe);
    }
    for (const std::string &path : paths) {
        std::remove(path.c_str());
    }
    return status;
}

#endif
