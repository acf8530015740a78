// The French-to-English message catalogue and the choice of the interface language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quindo {

// "en" or "fr". A stored "en"/"fr" wins; otherwise the system's first preferred language decides
// (e.g. "en_US.UTF-8" → en; "C", "fr-CA", empty or non-UTF-8 → fr).
std::string current_language(std::string_view stored_lang, std::string_view system_first_language);

// The English text of a French template when `language` is "en" and the template is in the
// catalogue (exact bytes); otherwise the input unchanged.
std::string translate(std::string_view french_template, std::string_view language);

// "{n} message(s) non lu(s)" in the given language, with {n} filled.
std::string unread_count_text(std::uint32_t count, std::string_view language);

// Every occurrence of `placeholder` replaced by `value`, as plain text.
std::string fill_placeholder(std::string_view text, std::string_view placeholder,
                             std::string_view value);

}  // namespace quindo
