// Whether a server answers: resolve its host and open one TCP connection to its port.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quindo {

inline constexpr std::string_view kHostNotFound =
    "Adresse introuvable : vérifiez votre connexion Internet.";
inline constexpr std::string_view kServerSilent = "Le serveur Quindo ne répond pas.";
inline constexpr std::string_view kCheckImpossible = "Vérification impossible.";

inline constexpr std::chrono::milliseconds kConnectLimit{5000};

// Blocking. nullopt when a connection was established (and closed at once), else the French
// reason: an address-rules text, kHostNotFound or kServerSilent. Sends and reads nothing.
std::optional<std::string> probe_server(
    std::string_view address_text, std::chrono::milliseconds per_address_limit = kConnectLimit);

// Runs `job` on the caller's event loop (the shell invokes it on the caller's main context).
using Post = std::function<void(std::function<void()>)>;

// Never blocks: the rules are checked here, the network part runs on a thread of its own, and
// `done` is called through `post` exactly once. A worker that cannot start or ends without a
// result gives kCheckImpossible.
void check_reachability(std::string text, Post post,
                        std::function<void(std::optional<std::string>)> done);

}  // namespace quindo
