// Where a source file of the tests is, from its __FILE__.
//
// A compiler cache shared between checkouts (ccache with base_dir, as the
// Makefile sets it) compiles with source paths relative to the build
// directory, so __FILE__ may read "../Kel/Foo/Tests/KelFooTest.cpp". The
// test programs live in that build directory, so such a path is taken from
// the running program's folder; an absolute one stands as it is.
#ifndef KEL_TESTING_KELTESTSOURCEPATH_H
#define KEL_TESTING_KELTESTSOURCEPATH_H

#include <filesystem>
#include <string>
#include <system_error>

inline std::string KelTestSourcePath(const char *file) {
    const std::filesystem::path path = file;
    if (path.is_absolute()) {
        return path.string();
    }
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return path.string();
    }
    return (program.parent_path() / path).lexically_normal().string();
}

#endif
