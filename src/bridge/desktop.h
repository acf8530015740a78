// What the desktop commands need from the desktop: the facilities the shell implements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/notification_form.h"

namespace quindo {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Fire and forget; texts already cut and translated. Clicking it brings the main window forward.
  virtual void notify(const std::string& title, const std::string& body, NotificationKind kind) = 0;
  // Unminimise, show and focus the main window, if there is one.
  virtual void bring_forward() = 0;
  // Critical user attention on the main window, or none.
  virtual void request_attention(bool critical) = 0;
  virtual void set_tray_tooltip(const std::string& text) = 0;
  virtual void set_tray_title(const std::optional<std::string>& title) = 0;
  virtual void set_badge(std::optional<std::uint32_t> count) = 0;
  virtual void set_menu_label(const std::string& id, const std::string& text) = 0;
  // Runs `work` on the main thread shortly after the answer being sent has gone out (work queued
  // meanwhile runs together); by default at once.
  virtual void after_answer(std::function<void()> work) { work(); }
  // Checks a server off the main thread; `done` runs back on the main thread.
  virtual void check_reachability(std::string address,
                                  std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace quindo
