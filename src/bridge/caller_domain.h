// Whether a calling document still has its own host as its domain. A document that widened its
// domain with document.domain lets frames of other origins that did the same reach its desktop
// channel, so its calls cannot be told apart from theirs and are refused.
#pragma once

#include <string_view>

namespace quindo {

// `origin` is the engine's Origin header of the call (the document's real origin);
// `document_domain` is document.domain as the bridge's isolated world reads it.
bool document_domain_is_own_host(std::string_view origin, std::string_view document_domain);

}  // namespace quindo
