// Decoding of a page's desktop-command request: the command name, its JSON object of arguments and
// the typing of each argument, before any permission or command runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quindo {

enum class Command {
  Info,
  SaveServer,
  CheckServer,
  Language,
  Notify,
  IncomingCall,
  CallEnded,
  Badge,
  Status,
};

// Largest request body accepted from a page.
inline constexpr std::size_t kMaxIpcBody = 64 * 1024;

struct CommandCall {
  Command command = Command::Info;
  std::string name;
  // Typed arguments; which ones are set depends on the command.
  std::string server, title, body, text, lang;
  std::uint32_t count = 0;
};

struct IpcRefusal {
  std::string message;
};

// The command whose wire name is `name`, if it is one of the nine.
bool command_from_name(std::string_view name, Command* out);

// Validates the JSON body for the named command. A refusal carries the short text the page sees.
std::variant<CommandCall, IpcRefusal> decode_ipc_call(std::string_view name, std::string_view body);

}  // namespace quindo
