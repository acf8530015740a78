// A record in the systemd journal, written with the journal's native datagram protocol and no
// library, so that the supervising parent can leave a trace without initialising GLib.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quindo::supervisor {

inline constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
inline constexpr char kJournalIdentifier[] = "quindo";

using JournalFields = std::vector<std::pair<std::string, std::string>>;

// The datagram for `fields`: KEY=value lines, or the length-prefixed form for a value holding a
// line break.
std::string journal_datagram(const JournalFields& fields);

// Sends the fields to `socket_path`; false when no journal listens there (the record is dropped).
bool send_to_journal(const JournalFields& fields, const char* socket_path = kJournalSocket);

}  // namespace quindo::supervisor
