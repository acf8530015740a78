/*
 * Classifies URL path segments and trims a URL's path. The dot tests compare a segment that is
 * still percent-encoded, ignoring ASCII case. The drive-letter tests accept only two-character
 * segments. shorten_path removes the last segment unless the URL is a file URL whose only segment
 * is a normalised drive letter.
 */
#include "url/path_segments.h"

#include "url/percent_encode.h"

namespace quindo::url {

namespace {

// Only ASCII letters are folded, so "%2E" matches "%2e" while other bytes must be equal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// An empty path stays empty; "C|", or "C:" followed by more segments, is shortened as usual.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace quindo::url
