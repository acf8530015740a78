#include "navigation/download_path.h"

#include <cstdint>
#include <system_error>

#include "common/text.h"
#include "url/url.h"

namespace quindo::navigation {
namespace {

// One code point of valid UTF-8 at text[i]; advances i past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  std::size_t len = 1;
  char32_t cp = b0;
  if (b0 >= 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  }
  for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

bool is_forbidden(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return false;
  }
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Expects valid UTF-8. Replaces each forbidden character by one "_" and leaves the rest as is.
std::string replace_forbidden(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (is_forbidden(next_code_point(text, i))) {
      out += '_';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

// The last path segment as serialised (percent escapes kept); none for an opaque path.
std::string last_path_segment(std::string_view address) {
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed || parsed->opaque_path || parsed->path.empty()) return {};
  return parsed->path.back();
}

// Anything at the path, a dangling symbolic link included, so the engine never writes through
// a link. A failing status question (missing folder, name too long) counts as free, as the
// download then fails on its own.
bool is_taken(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error) return false;
  return status.type() != std::filesystem::file_type::not_found;
}

// "rapport.pdf" numbered 2 is "rapport (2).pdf"; "archive.tar.gz" splits at its last dot.
struct NameParts {
  std::string stem;
  std::string extension;  // with its dot, or empty
};

NameParts split_name(const std::string& name) {
  // A dot at the very start begins a hidden name, not an extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string safe_download_name(std::string_view proposed_name, std::string_view address) {
  std::string raw = utf8_sanitize(proposed_name);
  if (raw.empty()) raw = utf8_sanitize(last_path_segment(address));
  std::string name = replace_forbidden(raw);
  // "." and ".." pass the character rule but name a folder, not a file.
  if (is_blank(name) || name == "." || name == "..") return std::string(kFallbackDownloadName);
  return name;
}

std::optional<std::filesystem::path> choose_download_path(const std::filesystem::path& folder,
                                                          std::string_view proposed_name,
                                                          std::string_view address) {
  const std::string name = safe_download_name(proposed_name, address);
  std::filesystem::path candidate = folder / name;
  if (!is_taken(candidate)) return candidate;
  const NameParts parts = split_name(name);
  for (int n = 1; n <= kMaxDownloadNumber; ++n) {
    candidate = folder / (parts.stem + " (" + std::to_string(n) + ")" + parts.extension);
    if (!is_taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quindo::navigation
