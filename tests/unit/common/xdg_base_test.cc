/*
 * Checks which XDG base directory variables are rejected: only set, non-empty values that are not
 * absolute paths. Values come through an injected lookup, so no real environment is read, and
 * rejected names come back in the order of kXdgBaseVariables.
 */
#include "common/xdg_base.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quindo {
namespace {

TEST(XdgBase, OnlyRelativeValuesAreInvalid) {
  struct Case {
    const char* value;  // nullptr: unset
    bool invalid;
  };
  const std::vector<Case> cases = {
      {nullptr, false},           {"", false},
      {"/home/u/.config", false}, {"/", false},
      {"config", true},           {"./config", true},
      {"../config", true},        {"~/.config", true},
      {" /home/u/.config", true}, {"$HOME/.config", true},
  };
  for (const std::string_view name : kXdgBaseVariables) {
    for (const Case& c : cases) {
      // HOME is relative here, yet unset or empty variables still pass, so only the variable's own
      // value is judged.
      const std::map<std::string, const char*> env = {{std::string(name), c.value},
                                                      {"HOME", "relative-home"}};
      const auto lookup = [&](const char* key) -> const char* {
        auto it = env.find(key);
        return it == env.end() ? nullptr : it->second;
      };
      const std::vector<std::string> expected =
          c.invalid ? std::vector<std::string>{std::string(name)} : std::vector<std::string>{};
      EXPECT_EQ(invalid_xdg_variables(lookup), expected)
          << name << "=" << (c.value ? c.value : "(unset)");
    }
  }
}

TEST(XdgBase, EveryRelativeVariableIsNamedInOrder) {
  const auto lookup = [](const char* key) -> const char* {
    const std::string k = key;
    if (k == "XDG_CONFIG_HOME") return "rel/config";
    if (k == "XDG_DATA_HOME") return "rel/data";
    if (k == "XDG_CACHE_HOME") return "/abs/cache";
    // Any other name, XDG_STATE_HOME included, gets a relative value; only the cache variable is
    // absolute, so it alone is missing from the result.
    return "rel/state";
  };
  EXPECT_EQ(invalid_xdg_variables(lookup),
            (std::vector<std::string>{"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}));
}

}  // namespace
}  // namespace quindo
