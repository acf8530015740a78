// The environment variables between the supervising parent and the program it starts.
#pragma once

namespace quindo::supervisor {

// Set in every program process the supervisor starts, and kept across the in-place restart after
// an update (execv keeps the environment). Its value is the number of the inherited descriptor the
// program writes its window state into (a memfd named kWindowStateName); a value that is not such
// a descriptor (for example "1") still means "already supervised". A process that finds it set
// never starts a supervisor of its own: set it to run the program once, unsupervised (as a mode
// that checks something and ends must).
inline constexpr char kSupervisedVariable[] = "QUINDO_SUPERVISED";

// Set for a program started again after a death, or restarted in place after an update: before it
// claims the application's bus name it waits until the ended instance's claim is gone.
inline constexpr char kRelaunchedVariable[] = "QUINDO_RELAUNCHED";

inline constexpr char kWindowStateName[] = "quindo-window-state";

}  // namespace quindo::supervisor
