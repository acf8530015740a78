// The basic URL parser (URL Standard §4.4) for absolute URLs: no base URL, no state override.
// Step numbers in the comments are those of each state in §4.4.
#include <string>

#include "url/host.h"
#include "url/path_segments.h"
#include "url/percent_encode.h"
#include "url/url.h"

namespace quindo::url {

namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_c0_control_or_space(unsigned char c) {
  return c <= 0x20;
}

// §4.4 steps 1-3: strip leading and trailing C0 controls and spaces, drop tabs and newlines.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) {
    input.remove_prefix(1);
  }
  while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) {
    input.remove_suffix(1);
  }
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::u32string input) : input_(std::move(input)) {}

  std::optional<Url> run() {
    // §4.4 step 9: walk the code points, with the pointer one past the end meaning EOF.
    for (pointer_ = 0;; ++pointer_) {
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return std::move(url_);
  }

 private:
  char32_t at(std::ptrdiff_t i) const {
    return (i >= 0 && static_cast<std::size_t>(i) < input_.size())
               ? input_[static_cast<std::size_t>(i)]
               : kEof;
  }
  // "remaining starts with" the one code point c.
  bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
  bool special() const { return is_special_scheme(url_.scheme); }

  bool step(char32_t c);
  bool authority_state(char32_t c);
  bool host_state(char32_t c);
  bool port_state(char32_t c);
  bool file_host_state(char32_t c);
  void path_state(char32_t c);
  void opaque_path_state(char32_t c);
  void query_state(char32_t c);

  std::u32string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  Url url_;
  std::u32string buffer_;    // scheme, authority, host and port text, query text
  std::string path_buffer_;  // the current path segment, already percent-encoded
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

bool Parser::step(char32_t c) {
  switch (state_) {
    case State::SchemeStart:
      // 1. An ASCII alpha starts the scheme. 2. Without a base URL anything else is a failure.
      if (!is_ascii_alpha(c)) return false;
      buffer_.push_back(ascii_lower(c));
      state_ = State::Scheme;
      return true;

    case State::Scheme:
      // 1. Scheme code points.
      if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(ascii_lower(c));
        return true;
      }
      // 3. Without a base URL, no scheme is a failure.
      if (c != ':') return false;
      // 2.2-2.4. The scheme is set.
      url_.scheme = utf8_encode(buffer_);
      buffer_.clear();
      if (url_.scheme == "file") {
        // 2.6.
        state_ = State::File;
      } else if (special()) {
        // 2.8 (2.7 needs a base URL).
        state_ = State::SpecialAuthoritySlashes;
      } else if (remaining_starts_with('/')) {
        // 2.9.
        state_ = State::PathOrAuthority;
        ++pointer_;
      } else {
        // 2.10. An opaque path.
        url_.opaque_path = true;
        state_ = State::OpaquePath;
      }
      return true;

    case State::SpecialAuthoritySlashes:
      // 1. "//" is skipped; 2. otherwise (validation error) go on without it.
      if (c == '/' && remaining_starts_with('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      state_ = State::SpecialAuthorityIgnoreSlashes;
      return true;

    case State::SpecialAuthorityIgnoreSlashes:
      // 1. Any number of further slashes and backslashes is ignored (validation error).
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --pointer_;
      }
      return true;

    case State::PathOrAuthority:
      // 1-2.
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return true;

    case State::Authority:
      return authority_state(c);
    case State::Host:
      return host_state(c);
    case State::Port:
      return port_state(c);

    case State::File:
      // 1-2. A file URL always has a host, empty until one is given.
      url_.scheme = "file";
      url_.host = Host{};
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else {
        // 4 (3 needs a base URL).
        state_ = State::Path;
        --pointer_;
      }
      return true;

    case State::FileSlash:
      // 1. A second slash starts the host; 2. otherwise the path starts here.
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return true;

    case State::FileHost:
      return file_host_state(c);

    case State::PathStart:
      if (special()) {
        // 1. Special URLs always have a path; a slash here belongs to it.
        state_ = State::Path;
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        // 2.
        url_.query = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        // 3.
        url_.fragment = std::string();
        state_ = State::Fragment;
      } else if (c != kEof) {
        // 4.
        state_ = State::Path;
        if (c != '/') --pointer_;
      }
      return true;

    case State::Path:
      path_state(c);
      return true;
    case State::OpaquePath:
      opaque_path_state(c);
      return true;
    case State::Query:
      query_state(c);
      return true;

    case State::Fragment:
      // 1. Fragment code points are percent-encoded with the fragment set.
      if (c != kEof) {
        if (!url_.fragment) url_.fragment = std::string();
        append_percent_encoded(*url_.fragment, c, EncodeSet::Fragment);
      }
      return true;
  }
  return false;
}

bool Parser::authority_state(char32_t c) {
  if (c == '@') {
    // 1. The buffer so far is userinfo; a second "@" belongs to it.
    if (at_sign_seen_) buffer_.insert(0, U"%40");
    at_sign_seen_ = true;
    for (char32_t code_point : buffer_) {
      if (code_point == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      std::string& target = password_token_seen_ ? url_.password : url_.username;
      append_percent_encoded(target, code_point, EncodeSet::Userinfo);
    }
    buffer_.clear();
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    // 2. The end of the authority: credentials with no host are a failure; otherwise go back
    // and read the buffer again as the host.
    if (at_sign_seen_ && buffer_.empty()) return false;
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::Host;
  } else {
    // 3.
    buffer_.push_back(c);
  }
  return true;
}

bool Parser::host_state(char32_t c) {
  if (c == ':' && !inside_brackets_) {
    // 2. A port follows: the host must not be empty.
    if (buffer_.empty()) return false;
    std::optional<Host> host = parse_host_code_points(buffer_, !special());
    if (!host) return false;
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = State::Port;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    // 3. The end of the host: special URLs need a non-empty one.
    --pointer_;
    if (special() && buffer_.empty()) return false;
    std::optional<Host> host = parse_host_code_points(buffer_, !special());
    if (!host) return false;
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = State::PathStart;
  } else {
    // 4. Colons inside brackets belong to an IPv6 address.
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(c);
  }
  return true;
}

bool Parser::port_state(char32_t c) {
  if (is_ascii_digit(c)) {
    // 1.
    buffer_.push_back(c);
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    // 2. The port must fit in 16 bits; the scheme's default port is not kept.
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char32_t digit : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        if (port > 65535) return false;
      }
      const std::optional<std::uint16_t> default_for_scheme = default_port(url_.scheme);
      if (default_for_scheme && *default_for_scheme == port) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
  } else {
    // 3.
    return false;
  }
  return true;
}

bool Parser::file_host_state(char32_t c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    // 1.
    --pointer_;
    const std::string text = utf8_encode(buffer_);
    if (is_windows_drive_letter(text)) {
      // 1.2. "file://C|/" is a drive letter, not a host; the path state takes the buffer.
      path_buffer_ = text;
      buffer_.clear();
      state_ = State::Path;
    } else if (buffer_.empty()) {
      // 1.3.
      url_.host = Host{};
      state_ = State::PathStart;
    } else {
      // 1.4. "localhost" is the empty host.
      std::optional<Host> host = parse_host_code_points(buffer_, !special());
      if (!host) return false;
      if (host->text == "localhost") host = Host{};
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::PathStart;
    }
  } else {
    // 2.
    buffer_.push_back(c);
  }
  return true;
}

void Parser::path_state(char32_t c) {
  if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
    const bool slash = c == '/' || (special() && c == '\\');
    if (is_double_dot(path_buffer_)) {
      // 1.2. ".." removes the last segment; at the end it leaves an empty one.
      shorten_path(url_);
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(path_buffer_) && !slash) {
      // 1.3.
      url_.path.emplace_back();
    } else if (!is_single_dot(path_buffer_)) {
      // 1.4. A leading "C|" in a file path becomes "C:".
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(path_buffer_)) {
        path_buffer_[1] = ':';
      }
      url_.path.push_back(path_buffer_);
    }
    // 1.5.
    path_buffer_.clear();
    if (c == '?') {
      // 1.6.
      url_.query = std::string();
      state_ = State::Query;
    } else if (c == '#') {
      // 1.7.
      url_.fragment = std::string();
      state_ = State::Fragment;
    }
  } else {
    // 2. Path code points are percent-encoded with the path set.
    append_percent_encoded(path_buffer_, c, EncodeSet::Path);
  }
}

void Parser::opaque_path_state(char32_t c) {
  if (c == '?') {
    // 1.
    url_.query = std::string();
    state_ = State::Query;
  } else if (c == '#') {
    // 2.
    url_.fragment = std::string();
    state_ = State::Fragment;
  } else if (c == ' ') {
    // 3. A space just before "?" or "#" is encoded so that it cannot end the path.
    const char32_t next = at(pointer_ + 1);
    url_.opaque += (next == '?' || next == '#') ? "%20" : " ";
  } else if (c != kEof) {
    // 4.
    append_percent_encoded(url_.opaque, c, EncodeSet::C0Control);
  }
}

void Parser::query_state(char32_t c) {
  if (c == '#' || c == kEof) {
    // 2. The buffer is encoded at once (UTF-8 is the only encoding here).
    const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
    if (!url_.query) url_.query = std::string();
    for (char32_t code_point : buffer_) append_percent_encoded(*url_.query, code_point, set);
    buffer_.clear();
    if (c == '#') {
      url_.fragment = std::string();
      state_ = State::Fragment;
    }
  } else {
    // 3.
    buffer_.push_back(c);
  }
}

}  // namespace

std::optional<Url> parse(std::string_view input) {
  return Parser(utf8_decode(preprocess(input))).run();
}

}  // namespace quindo::url
