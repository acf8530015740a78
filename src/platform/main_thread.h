// Runs work on the main context, from any thread.
#pragma once

#include <chrono>
#include <functional>

namespace quindo::platform {

// Runs `work` on the default main context: at once when already there, otherwise queued.
void run_on_main(std::function<void()> work);

// Runs `work` on the default main context once `delay` has passed.
void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace quindo::platform
