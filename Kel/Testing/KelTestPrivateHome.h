// A private HOME for a test: a fresh folder under /tmp as HOME, with
// XDG_CONFIG_HOME and XDG_STATE_HOME below it, so that nothing a test writes
// reaches the user's own files. The variables it sets and the ones a test
// names are saved on entering and restored on leaving; the folder goes then.
#ifndef KEL_TESTING_KELTESTPRIVATEHOME_H
#define KEL_TESTING_KELTESTPRIVATEHOME_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keltest {

class PrivateHome {
  public:
    // Makes /tmp/<prefix>-XXXXXX and sets HOME, XDG_CONFIG_HOME (root/config)
    // and XDG_STATE_HOME (root/state) to it, after saving them and the
    // variables in more; a fatal failure when the folder cannot be made
    // (call under ASSERT_NO_FATAL_FAILURE).
    void EnterPrivateHome(const char *prefix, std::initializer_list<const char *> more = {}) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
            Save(var);
        }
        for (const char *var : more) {
            Save(var);
        }
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
    }
    // Restores the saved variables and removes the folder.
    void LeavePrivateHome() {
        for (const auto &[var, value] : saved_) {
            if (value) {
                setenv(var.c_str(), value->c_str(), 1);
            } else {
                unsetenv(var.c_str());
            }
        }
        saved_.clear();
        if (!root_.empty()) {
            EXPECT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
        }
    }

    std::string root_;

  private:
    void Save(const char *var) {
        const char *v = getenv(var);
        saved_.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace keltest

#endif
