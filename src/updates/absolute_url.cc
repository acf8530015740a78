/*
 * A text counts as absolute exactly when url::parse yields a value for it.
 */
#include "updates/absolute_url.h"

#include "url/url.h"

namespace quindo::updates {

bool is_absolute_url(std::string_view text) { return url::parse(text).has_value(); }

}  // namespace quindo::updates
