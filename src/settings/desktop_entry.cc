/*
 * Builds the text of the autostart desktop entry. desktop_exec_quote escapes one argument in two
 * layers: first the Exec key's quoting, then the key file's backslash escapes.
 * autostart_entry_text quotes an absolute executable path this way and places it in a fixed entry
 * that adds --hidden.
 */
#include "settings/desktop_entry.h"

#include "common/text.h"

namespace quindo {

std::optional<std::string> desktop_exec_quote(std::string_view arg) {
  if (!is_valid_utf8(arg)) return std::nullopt;
  std::string out = "\"";
  for (const char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    switch (c) {
      case '"':
      case '`':
      case '$':
        // Exec-level escape; its backslash is doubled for the key file.
        out += "\\\\";
        out += c;
        break;
      case '\\':
        // Exec-level "\\", each backslash doubled again for the key file.
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> autostart_entry_text(std::string_view exe_path) {
  if (exe_path.empty() || exe_path.front() != '/') return std::nullopt;
  const auto exec = desktop_exec_quote(exe_path);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quindo\n"
         "Exec=" +
         *exec +
         " --hidden\n"
         "Icon=com.velmora.quindo\n"
         "X-GNOME-Autostart-enabled=true\n"
         "NoDisplay=false\n"
         "Terminal=false\n";
}

}  // namespace quindo
