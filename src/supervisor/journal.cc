/*
 * Formats fields in the journal's native datagram format and sends them as one datagram to a Unix
 * socket path. A field is written as KEY=value on one line. When the value holds a newline, the
 * field is written instead as the key, a newline, the value's length as eight little-endian bytes,
 * and then the raw value.
 */
#include "supervisor/journal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace quindo::supervisor {

std::string journal_datagram(const JournalFields& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    out += key;
    if (value.find('\n') == std::string::npos) {
      out += '=';
      out += value;
    } else {
      out += '\n';
      std::uint64_t size = value.size();
      // A 5-byte value is preceded by the bytes 05 00 00 00 00 00 00 00.
      for (int i = 0; i < 8; ++i) out += static_cast<char>((size >> (8 * i)) & 0xff);
      out += value;
    }
    out += '\n';
  }
  return out;
}

bool send_to_journal(const JournalFields& fields, const char* socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that would not fit in sun_path together with its NUL terminator is refused before
  // strcpy.
  if (std::strlen(socket_path) >= sizeof(address.sun_path)) return false;
  std::strcpy(address.sun_path, socket_path);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string datagram = journal_datagram(fields);
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; a partial or failed send counts as
  // failure.
  const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  close(fd);
  return sent == static_cast<ssize_t>(datagram.size());
}

}  // namespace quindo::supervisor
