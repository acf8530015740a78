/*
 * Hands work to the default main context. Each std::function is boxed on the heap so that GLib's
 * destroy callback frees it once the source has run.
 */
#include "platform/main_thread.h"

#include <glib.h>

namespace quindo::platform {

void run_on_main(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Returning G_SOURCE_REMOVE runs the work exactly once, and removing the source triggers
        // the delete.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) {
  // A zero or negative delay runs the work as soon as possible instead of arming a timer.
  if (delay.count() <= 0) return run_on_main(std::move(work));
  auto* owned = new std::function<void()>(std::move(work));
  // The delay is given in milliseconds; for example, 1500 ms fires after one and a half seconds on
  // the default context.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quindo::platform
