// Desktop Entry texts for the start-at-login registration: Exec quoting and the autostart entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindo {

// One Exec argument as it must appear in the value of a desktop entry's Exec key: in double quotes,
// with `"`, backquote, `$` and `\` escaped for the Exec line, every backslash then doubled for the
// key file's string escapes, and `%` written as `%%`. nullopt when the argument cannot be expressed
// in a desktop entry: invalid UTF-8 or a control character (a newline would end the key).
std::optional<std::string> desktop_exec_quote(std::string_view arg);

// The whole autostart entry that starts `exe_path` with `--hidden`. nullopt when the path is not
// absolute or cannot be quoted.
std::optional<std::string> autostart_entry_text(std::string_view exe_path);

}  // namespace quindo
