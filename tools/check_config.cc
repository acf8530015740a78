// Build step: refuses a build whose default server address fails the server address rules.
#include <cstdio>

#include "build_config.h"
#include "settings/server_address.h"

int main() {
  if (quindo::default_server_is_valid()) return 0;
  std::fprintf(stderr, "QUINDO_DEFAULT_SERVER \"%.*s\" is not a valid server address\n",
               static_cast<int>(quindo::config::kDefaultServer.size()),
               quindo::config::kDefaultServer.data());
  return 1;
}
