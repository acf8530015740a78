// The update manifest's address: built from the server address, with the endpoint placeholders.
#pragma once

#include <string>
#include <string_view>

namespace quindo::updates {

struct EndpointValues {
  std::string_view current_version;
  std::string_view target;       // os name, e.g. "linux"
  std::string_view arch;         // e.g. "x86_64"
  std::string_view bundle_type;  // empty when the program does not know its package kind
};

// Replaces every "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}", first in
// their percent-encoded form ("%7B%7B…%7D%7D"), then plain. In the version, control characters,
// "+" and bytes outside ASCII are percent-encoded.
std::string substitute_endpoint(std::string_view endpoint, const EndpointValues& values);

// The normalised server address text (no trailing "/") followed by "/telecharger/latest.json".
std::string update_endpoint(std::string_view server_address_text);

}  // namespace quindo::updates
