/*
 * Checks document_domain_is_own_host against a table of origin and document.domain pairs. A call
 * passes only when the domain is exactly the origin's host, and an IPv6 host is accepted with or
 * without its brackets. A parent domain, a sibling, a different case, a trailing dot, an empty or
 * malformed value is refused, as are the "null" and empty origins.
 */
#include "bridge/caller_domain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quindo {
namespace {

// One row: the origin, the document.domain value reported for it, and whether the call is allowed.
struct Case {
  std::string origin;
  std::string domain;
  bool allowed;
};

TEST(CallerDomain, OnlyADocumentWhoseDomainIsItsOwnHostMayCall) {
  const std::vector<Case> cases = {
      {"http://localhost:8090", "localhost", true},
      {"https://app.host.example", "app.host.example", true},
      {"quindo://localhost", "localhost", true},
      {"http://127.0.0.1:8090", "127.0.0.1", true},
      {"http://[::1]:8090", "[::1]", true},
      {"http://[::1]:8090", "::1", true},
      {"https://xn--caf-dma.example", "xn--caf-dma.example", true},
      // Widened to a parent domain, which a frame of a sibling origin may join.
      {"https://app.host.example", "host.example", false},
      {"http://app.quindo.localhost:8090", "quindo.localhost", false},
      // Anything else that is not the host itself.
      {"https://app.host.example", "docs.host.example", false},
      {"https://app.host.example", "APP.HOST.EXAMPLE", false},
      {"https://app.host.example", "app.host.example.", false},
      {"https://app.host.example", "", false},
      {"http://[::1]:8090", "[::1", false},
      {"null", "localhost", false},
      {"", "", false},
  };
  // EXPECT_EQ keeps going after a failure, so every row is checked. The message names both inputs,
  // so the failing pair is visible.
  for (const Case& c : cases) {
    EXPECT_EQ(document_domain_is_own_host(c.origin, c.domain), c.allowed)
        << c.origin << " with document.domain " << c.domain;
  }
}

}  // namespace
}  // namespace quindo
