/*
 * Turns a page's command name and JSON body into a typed CommandCall or a short refusal for the
 * page. The name is matched against a fixed table of nine wire names first, then the body's size
 * is checked, it is parsed without exceptions and must be a JSON object. Each command reads only
 * its own arguments, the first missing or ill-typed one giving the refusal; keys it does not read
 * are ignored.
 */
#include "bridge/ipc_call.h"

#include <array>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace quindo {
namespace {

using nlohmann::json;

// command_from_name scans this table linearly; a new command needs an entry here and a larger
// count, as missing initialisers would become empty names mapped to Info.
constexpr std::array<std::pair<std::string_view, Command>, 9> kCommands{{
    {"desktop_info", Command::Info},
    {"desktop_save_server", Command::SaveServer},
    {"desktop_check_server", Command::CheckServer},
    {"desktop_language", Command::Language},
    {"desktop_notify", Command::Notify},
    {"desktop_incoming_call", Command::IncomingCall},
    {"desktop_call_ended", Command::CallEnded},
    {"desktop_badge", Command::Badge},
    {"desktop_status", Command::Status},
}};

IpcRefusal missing(std::string_view key) {
  return {"missing argument: " + std::string(key)};
}
IpcRefusal ill_typed(std::string_view key) {
  return {"invalid argument: " + std::string(key)};
}

// Reads a required text argument; false with a refusal when it is absent or not a JSON string.
bool read_text(const json& args, const char* key, std::string* out, IpcRefusal* refusal) {
  const auto it = args.find(key);
  if (it == args.end()) {
    *refusal = missing(key);
    return false;
  }
  if (!it->is_string()) {
    *refusal = ill_typed(key);
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

// A count is a JSON number holding a whole value from 0 to 4294967295.
bool read_count(const json& args, std::uint32_t* out, IpcRefusal* refusal) {
  const auto it = args.find("count");
  if (it == args.end()) {
    *refusal = missing("count");
    return false;
  }
  // nlohmann stores non-negative integers as unsigned and negative ones as signed, so -1 skips
  // both branches and is refused; 4294967296 is refused here.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > 0xFFFFFFFFull) {
      *refusal = ill_typed("count");
      return false;
    }
    *out = static_cast<std::uint32_t>(v);
    return true;
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // 3.0 is a whole number written with a fraction part; JSON.stringify never writes it so, but
    // accept.
    if (std::isfinite(v) && v >= 0 && v <= 4294967295.0 && std::floor(v) == v) {
      *out = static_cast<std::uint32_t>(v);
      return true;
    }
  }
  *refusal = ill_typed("count");
  return false;
}

}  // namespace

bool command_from_name(std::string_view name, Command* out) {
  for (const auto& [wire, command] : kCommands) {
    if (wire == name) {
      *out = command;
      return true;
    }
  }
  return false;
}

std::variant<CommandCall, IpcRefusal> decode_ipc_call(std::string_view name,
                                                      std::string_view body) {
  CommandCall call;
  // The name is checked before size or parsing, so an unknown command is reported as such even
  // with an oversized or malformed body.
  if (!command_from_name(name, &call.command)) return IpcRefusal{"unknown command"};
  call.name = std::string(name);
  if (body.size() > kMaxIpcBody) return IpcRefusal{"request too large"};
  // With exceptions off, bad text yields a discarded value, which fails is_object like an array
  // would.
  const json args = json::parse(body, nullptr, false);
  if (!args.is_object()) return IpcRefusal{"arguments must be a JSON object"};

  IpcRefusal refusal;
  bool ok = true;
  switch (call.command) {
    case Command::Info:
    case Command::CallEnded:
      break;
    case Command::SaveServer:
    case Command::CheckServer:
      ok = read_text(args, "server", &call.server, &refusal);
      break;
    case Command::Language:
      ok = read_text(args, "lang", &call.lang, &refusal);
      break;
    case Command::Notify:
    case Command::IncomingCall:
      // The && stops at a missing title, so the refusal names title before body is examined.
      ok = read_text(args, "title", &call.title, &refusal) &&
           read_text(args, "body", &call.body, &refusal);
      break;
    case Command::Badge:
      ok = read_count(args, &call.count, &refusal);
      break;
    case Command::Status:
      ok = read_text(args, "text", &call.text, &refusal);
      break;
  }
  if (!ok) return refusal;
  return call;
}

}  // namespace quindo
