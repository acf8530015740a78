// The rules that make a valid server address, its normalised text, and the origins trusted
// because of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace quindo {

inline constexpr std::string_view kAddressEmpty = "Indiquez l'adresse de votre espace Quindo.";
inline constexpr std::string_view kAddressInvalid = "Cette adresse n'est pas valide.";
inline constexpr std::string_view kAddressNeedsHttps = "L'adresse doit commencer par https://";

// Either an accepted address, or the French sentence that says why the text was refused.
struct AddressCheck {
  std::optional<url::Url> address;
  std::string error;
  bool ok() const { return address.has_value(); }
};

// Trims Unicode white space at both ends and every trailing "/", adds "https://" when no "://"
// is present, then accepts https addresses and http addresses of this computer only.
AddressCheck check_server_address(std::string_view text);

// The URL serialisation without any trailing "/", so that paths can be appended directly.
std::string address_text(const url::Url& address);

// The stored address when the rules accept it, else the compiled-in default.
url::Url current_server_address(std::string_view stored_server);

// "localhost", "127.0.0.1", "::1", "[::1]" or a name ending in ".localhost" (exact bytes).
bool is_local_host(std::string_view host);

// The ASCII serialisation of the address's origin ("https://host.example:8443").
std::string origin_text(const url::Url& address);

// The server's origin first, then the editor's: the stored editor when it passes the rules,
// else one derived from the server's host.
std::vector<std::string> trusted_origins(std::string_view stored_server,
                                         std::string_view stored_editor);

bool is_trusted(const url::Url& address, const std::vector<std::string>& trusted);

// Whether the compiled-in default passes the rules, equals its own normalised text and has no
// path. A build where this is false is faulty.
bool default_server_is_valid();

}  // namespace quindo
