// Capability texts with members of the wrong type are refused with a reason, never thrown on
// (the fuzzer's first find: "local" given as a text).
#include <gtest/gtest.h>

#include <string>

#include "bridge/permissions.h"

namespace quindo {
namespace {

TEST(CapabilityText, IllTypedMembersAreRefused) {
  const std::string good = R"("identifier":"c","windows":["main"],"remote":[],"permissions":[])";
  for (const char* member : {R"("local":"yes")", R"("local":1)", R"("local":null)",
                             R"("windows":"main")", R"("remote":[1])", R"("permissions":{})"}) {
    std::string error;
    EXPECT_FALSE(parse_capability("{" + good + "," + member + "}", &error)) << member;
    EXPECT_FALSE(error.empty()) << member;
  }
  std::string error;
  const auto local = parse_capability("{" + good + R"(,"local":true})", &error);
  ASSERT_TRUE(local) << error;
  EXPECT_TRUE(local->local);
  const auto remote_only = parse_capability("{" + good + "}", &error);
  ASSERT_TRUE(remote_only) << error;
  EXPECT_FALSE(remote_only->local);
}

}  // namespace
}  // namespace quindo
