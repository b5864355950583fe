/*
 * Checks that IgnoreRelativeXdgVariables unsets XDG base-directory variables whose values are not
 * absolute paths. For the colon-separated lists it drops relative or empty entries and unsets the
 * variable when none is left. The fixture records each variable's value or absence before a test
 * and restores it afterwards, so later tests see the process environment unchanged.
 */
#include "base/XdgEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace quibrel {
namespace {

// Sets the variables for one test and puts the process's own values back afterwards.
class XdgEnvironmentTest : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                           "XDG_CACHE_HOME",  "XDG_STATE_HOME",  "XDG_DATA_DIRS",
                                           "XDG_CONFIG_DIRS"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // std::nullopt records that a variable was unset, so TearDown unsets it again rather than
      // setting it to an empty string.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // The third argument 1 overwrites whatever value the test left behind.
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // The value is copied at once, because a later setenv may invalidate the pointer getenv
  // returned.
  static std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(XdgEnvironmentTest, ValuesThatAreNotAbsoluteAreIgnored) {
  const struct {
    const char* name;
    const char* value;
    std::optional<std::string> after;
  } cases[] = {
      {"XDG_RUNTIME_DIR", "run/user", std::nullopt},
      {"XDG_CONFIG_HOME", "", std::nullopt},
      {"XDG_DATA_HOME", "~/.local/share", std::nullopt},
      {"XDG_CACHE_HOME", "/home/u/.cache", "/home/u/.cache"},
      {"XDG_STATE_HOME", "./state", std::nullopt},
      {"XDG_DATA_DIRS", "share:/usr/local/share::/usr/share", "/usr/local/share:/usr/share"},
      {"XDG_CONFIG_DIRS", "etc/xdg:", std::nullopt},
  };
  // All seven variables are set before the single call, so one pass is checked over every name.
  for (const auto& c : cases) setenv(c.name, c.value, 1);
  IgnoreRelativeXdgVariables();
  for (const auto& c : cases) EXPECT_EQ(Get(c.name), c.after) << c.name;
  // Absolute lists stay exactly as they were; unset ones stay unset.
  setenv("XDG_DATA_DIRS", "/a:/b", 1);
  unsetenv("XDG_RUNTIME_DIR");
  IgnoreRelativeXdgVariables();
  EXPECT_EQ(Get("XDG_DATA_DIRS"), "/a:/b");
  // XDG_RUNTIME_DIR was unset just before the call and must not come back.
  EXPECT_EQ(Get("XDG_RUNTIME_DIR"), std::nullopt);
}

}  // namespace
}  // namespace quibrel
