// libFuzzer target for the page channel: decoding and typing of a request, the permission
// decision for any caller, and the commands that run on the main thread, behind a fake desktop.
// Input: one flags byte, then "<command>\n<origin>\n<body>".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/desktop.h"
#include "bridge/desktop_commands.h"
#include "bridge/ipc_call.h"
#include "bridge/permissions.h"
#include "common/embedded.h"
#include "common/text.h"
#include "settings/settings.h"
#include "state/app_state.h"
#include "url/url.h"

namespace {

using namespace quindo;

constexpr std::string_view kServerOrigin = "https://app.quindo.example";
constexpr std::string_view kLocalOrigin = "quindo://localhost";

void check(bool holds) {
  if (!holds) std::abort();
}

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Records nothing; checks that every text reaching the desktop is valid UTF-8 within its limit.
class CheckingDesktop final : public Desktop {
 public:
  void notify(const std::string& title, const std::string& body, NotificationKind) override {
    check(is_valid_utf8(title) && is_valid_utf8(body));
    check(chars(title) <= kNotificationTitleMax && chars(body) <= kNotificationBodyMax);
  }
  void bring_forward() override {}
  void request_attention(bool) override {}
  void set_tray_tooltip(const std::string& text) override { check(is_valid_utf8(text)); }
  void set_tray_title(const std::optional<std::string>& title) override {
    check(!title || is_valid_utf8(*title));
  }
  void set_badge(std::optional<std::uint32_t> count) override { check(!count || *count > 0); }
  void set_menu_label(const std::string&, const std::string& text) override {
    check(is_valid_utf8(text));
  }
  void check_reachability(std::string, std::function<void(std::optional<std::string>)>) override {
    std::abort();  // never run here: the check goes to the network
  }
};

struct World {
  std::unique_ptr<AppState> state;
  std::unique_ptr<PermissionAuthority> authority;
  CheckingDesktop desktop;
  std::unique_ptr<DesktopCommands> commands;

  World() {
    Settings settings;
    settings.server = std::string(kServerOrigin);
    // A path that can never be created: a language switch tries to save and fails quietly.
    state = std::make_unique<AppState>("/dev/null/settings.json", settings,
                                       [] { return std::string("en_US"); });
    std::string error;
    auto built = PermissionAuthority::from_config(
        embedded::config_permissions_json, {embedded::config_start_page_capability_json}, &error);
    check(built.has_value());
    authority = std::make_unique<PermissionAuthority>(std::move(*built));
    commands = std::make_unique<DesktopCommands>(*state, *authority, desktop);
    commands->grant_server_origin(*url::parse(kServerOrigin));
  }
};

World& world() {
  static World w;
  return w;
}

bool is_service_command(Command c) {
  return c != Command::SaveServer && c != Command::CheckServer;
}

bool known_refusal(std::string_view message) {
  for (std::string_view fixed :
       {"unknown command", "request too large", "arguments must be a JSON object"}) {
    if (message == fixed) return true;
  }
  for (std::string_view prefix : {"missing argument: ", "invalid argument: "}) {
    if (message.starts_with(prefix)) {
      const std::string_view key = message.substr(prefix.size());
      for (std::string_view k : {"server", "lang", "title", "body", "count", "text"}) {
        if (key == k) return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t first = rest.find('\n');
  const std::string_view name = rest.substr(0, first);
  rest = first == std::string_view::npos ? std::string_view() : rest.substr(first + 1);
  const std::size_t second = rest.find('\n');
  std::string origin(rest.substr(0, second));
  const std::string_view body =
      second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

  World& w = world();

  // The permission decision: the main window only, the start page or the granted origin only,
  // and the two server commands never for a remote page.
  Caller caller;
  caller.window = (flags & 1) ? "main" : std::string(origin.substr(0, 8));
  if (flags & 2) origin = kServerOrigin;
  caller.origin = origin;
  caller.local = (flags & 4) != 0 && origin == kLocalOrigin;
  Command command;
  const bool known = command_from_name(name, &command);
  check(known == w.authority->knows_command(name));
  if (w.authority->allows(caller, name)) {
    check(known && caller.window == "main");
    check(caller.local || caller.origin == kServerOrigin);
    check(caller.local || is_service_command(command));
  }

  // Decoding and typing of the arguments.
  const auto decoded = decode_ipc_call(name, body);
  if (const auto* refusal = std::get_if<IpcRefusal>(&decoded)) {
    check(known_refusal(refusal->message));
    check(known || refusal->message == "unknown command");
  } else {
    const CommandCall& call = std::get<CommandCall>(decoded);
    check(known && call.command == command && call.name == name);
    check(body.size() <= kMaxIpcBody);
    for (const std::string* text :
         {&call.server, &call.title, &call.body, &call.text, &call.lang}) {
      check(is_valid_utf8(*text));
    }
    if (is_service_command(call.command)) {
      bool answered = false;
      w.commands->run(call, [&](bool ok, const std::string& payload) {
        check(!answered && ok && !payload.empty());
        answered = true;
      });
      check(answered);
      const std::string lang = current_language(*w.state);
      check(lang == "fr" || lang == "en");
    }
  }

  // A capability text, as the build's configuration carries them.
  std::string error;
  if (auto capability = parse_capability(body, &error)) {
    capability->identifier = "fuzz";
    std::string ignored;
    auto scratch =
        PermissionAuthority::from_config(embedded::config_permissions_json, {}, &ignored);
    check(scratch.has_value());
    if (scratch->add_capability(std::move(*capability), &ignored)) {
      check(scratch->capability_ids().size() == 1);
    }
  }
  return 0;
}
