/*
 * Builds the update manifest's address: substitute_endpoint fills the placeholders of an endpoint
 * template, percent-encoding the version first, and update_endpoint appends the fixed manifest
 * path to the server address.
 */
#include "updates/endpoint.h"

namespace quindo::updates {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself contains the placeholder is
  // not expanded again, and the loop always ends.
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // Each such byte becomes '%' and two hex digits, high half first: "1.0.0+build" gives
    // "1.0.0%2Bbuild".
    if (byte < 0x20 || byte >= 0x7F || c == '+') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string substitute_endpoint(std::string_view endpoint, const EndpointValues& values) {
  const std::string version = encode_version(values.current_version);
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  };
  std::string text(endpoint);
  for (const auto& [name, value] : names) {
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : names) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
  }
  return text;
}

std::string update_endpoint(std::string_view server_address_text) {
  while (!server_address_text.empty() && server_address_text.back() == '/') {
    server_address_text.remove_suffix(1);
  }
  return std::string(server_address_text) + "/telecharger/latest.json";
}

}  // namespace quindo::updates
