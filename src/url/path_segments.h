// Path segment rules of the URL parser (URL Standard §4.1 to §4.3): dot segments, Windows
// drive letters and shortening a path.
#pragma once

#include <string_view>

#include "url/url.h"

namespace quindo::url {

// §4.2 single-dot and double-dot URL path segments, given percent-encoded ("%2e" counts).
bool is_single_dot(std::string_view segment);
bool is_double_dot(std::string_view segment);

// §4.3 Windows drive letters ("C:" or "C|") and normalised ones ("C:").
bool is_windows_drive_letter(std::string_view text);
bool is_normalized_windows_drive_letter(std::string_view text);

// §4.1 shorten a URL's path: a file URL keeps its drive letter.
void shorten_path(Url& url);

}  // namespace quindo::url
