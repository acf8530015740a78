// Runs work on the main context, from any thread.
#pragma once

#include <functional>

namespace quindo::platform {

// Runs `work` on the default main context: at once when already there, otherwise queued.
void run_on_main(std::function<void()> work);

}  // namespace quindo::platform
