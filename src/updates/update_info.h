// What a check hands over for a newer version: the update data of the manifest.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quindo::updates {

struct UpdateInfo {
  std::string version;  // standard form, without leading v letters
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json manifest;  // as received
};

}  // namespace quindo::updates
