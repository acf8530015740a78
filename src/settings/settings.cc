/*
 * Reads and writes the settings file. load_settings reads at most kMaxSettingsFileSize bytes
 * without blocking, requires valid UTF-8, and hands the text to parse_settings. Its SAX reader,
 * SettingsReader, fills a Settings as events arrive and aborts the whole parse at the first
 * rejected event. Whatever the outcome, a server address the rules refuse becomes the compiled-in
 * default. settings_to_json writes the five members in a fixed order, and write_settings_file
 * passes that text to replace_file_content after creating the folders.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "build_config.h"
#include "common/text.h"
#include "settings/file_replace.h"
#include "settings/server_address.h"

namespace quindo {
namespace {

using Json = nlohmann::json;

// Count sizes seen_; None stands for any unknown key, which may repeat.
enum class Field { None, Server, AutostartInitialized, CloseNoticeShown, Lang, Editor, Count };

Field field_named(std::string_view key) {
  if (key == "server") return Field::Server;
  if (key == "autostart_initialized") return Field::AutostartInitialized;
  if (key == "close_notice_shown") return Field::CloseNoticeShown;
  if (key == "lang") return Field::Lang;
  if (key == "editor") return Field::Editor;
  return Field::None;
}

// Streams the parse and stops at the first reason to ignore the file. Works on events rather
// than a document because a document would hide a repeated key.
class SettingsReader : public nlohmann::json_sax<Json> {
 public:
  Settings settings;

  // Null and numbers fit none of the five members, so at depth 1 they pass only after an unknown
  // key.
  bool null() override { return scalar_is_allowed(); }
  bool boolean(bool value) override {
    // Depth 0 means a top-level scalar, which is refused because the document must be an object.
    // Inside nested containers any value passes.
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;
    const Field field = take_pending();
    if (field == Field::AutostartInitialized) settings.autostart_initialized = value;
    if (field == Field::CloseNoticeShown) settings.close_notice_shown = value;
    // A boolean rejects the file only under a text key: "lang": true fails, while "x": true is
    // skipped.
    return field != Field::Server && field != Field::Lang && field != Field::Editor;
  }
  bool number_integer(number_integer_t) override { return scalar_is_allowed(); }
  bool number_unsigned(number_unsigned_t) override { return scalar_is_allowed(); }
  bool number_float(number_float_t, const string_t&) override { return scalar_is_allowed(); }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& value) override {
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;
    const Field field = take_pending();
    if (field == Field::Server) settings.server = std::move(value);
    if (field == Field::Lang) settings.lang = std::move(value);
    if (field == Field::Editor) settings.editor = std::move(value);
    return field != Field::AutostartInitialized && field != Field::CloseNoticeShown;
  }

  bool start_object(std::size_t) override { return enter(); }
  // A top-level array is refused; only an object may open the document.
  bool start_array(std::size_t) override { return depth_ > 0 && enter(); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }

  bool key(string_t& key) override {
    // Keys of nested objects are ignored, so repeats there are allowed.
    if (depth_ != 1) return true;
    const Field field = field_named(key);
    if (field != Field::None) {
      bool& seen = seen_[static_cast<int>(field)];
      // A second occurrence of one of the five keys aborts the parse, where a document would keep
      // only one of the values.
      if (seen) return false;
      seen = true;
    }
    pending_ = field;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Any value other than the member's own type rejects the file; other members may hold anything.
  bool scalar_is_allowed() { return depth_ > 1 || (depth_ == 1 && take_pending() == Field::None); }
  bool enter() {
    // An object or array as the value of one of the five keys rejects the file; take_pending also
    // clears the key so it cannot attach to a later value.
    if (depth_ == 1 && take_pending() != Field::None) return false;
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  // Each value consumes the pending key, so a value is matched only with the key directly before
  // it.
  Field take_pending() {
    const Field field = pending_;
    pending_ = Field::None;
    return field;
  }

  std::size_t depth_ = 0;
  Field pending_ = Field::None;
  bool seen_[static_cast<int>(Field::Count)] = {};
};

// The whole file, or nullopt when it is missing, not a regular file, unreadable or too big.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the startup.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  // fstat on the opened descriptor checks what was actually opened; a directory or FIFO gives
  // nullopt.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string content;
    char buffer[16384];
    bool failed = false;
    // Reading goes on while no more than the limit is held, so a file of exactly 1 MiB ends with a
    // read of 0 and is kept, while 1 MiB plus one byte ends above the limit and is dropped.
    while (content.size() <= kMaxSettingsFileSize) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // A read error discards everything read so far.
      if (got < 0) failed = true;
      if (got <= 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
    }
    if (!failed && content.size() <= kMaxSettingsFileSize) text = std::move(content);
  }
  ::close(fd);
  return text;
}

void append_member(std::string& out, std::string_view key, const Json& value, bool last) {
  out += "  \"";
  out += key;
  out += "\": ";
  // Replacing invalid UTF-8 keeps the writer from throwing; loaded texts are always valid.
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += last ? "\n" : ",\n";
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) {
  // JSON allows no byte order mark and no raw NUL anywhere, though the parser would skip the
  // first and stop quietly at the second.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  try {
    SettingsReader reader;
    // strict true allows nothing but white space after the object; the final false makes comments
    // a parse error.
    if (!Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true, false)) {
      return std::nullopt;
    }
    return std::move(reader.settings);
  } catch (...) {
    // Any exception from the parser counts as a rejected text.
    return std::nullopt;
  }
}

Settings load_settings(const std::filesystem::path& file) {
  Settings settings;
  try {
    // UTF-8 is checked before parsing; any failure leaves the default-constructed Settings.
    if (std::optional<std::string> text = read_small_file(file); text && is_valid_utf8(*text)) {
      if (std::optional<Settings> parsed = parse_settings(*text)) settings = *std::move(parsed);
    }
    // Runs even after a successful parse, so the empty server of the defaults also becomes the
    // default address.
    if (!check_server_address(settings.server).ok()) {
      settings.server = std::string(config::kDefaultServer);
    }
  } catch (...) {
    // After an exception, any partly filled values are discarded.
    settings = Settings{};
    settings.server = std::string(config::kDefaultServer);
  }
  return settings;
}

std::string settings_to_json(const Settings& settings) {
  std::string out = "{\n";
  append_member(out, "server", settings.server, false);
  append_member(out, "autostart_initialized", settings.autostart_initialized, false);
  append_member(out, "close_notice_shown", settings.close_notice_shown, false);
  append_member(out, "lang", settings.lang, false);
  append_member(out, "editor", settings.editor, true);
  out += "}";
  return out;
}

bool write_settings_file(const std::filesystem::path& file, const Settings& settings) {
  try {
    std::error_code ignored;
    // Errors go to `ignored` instead of throwing; the result reflects only the replacement.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
    return replace_file_content(file, settings_to_json(settings));
  } catch (...) {
    return false;
  }
}

}  // namespace quindo
