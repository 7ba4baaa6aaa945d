#pragma once

#include <atomic>

// A request to stop the statement that runs, made from a signal handler (Ctrl-C) and honoured
// between blocks of rows: the operator that sees it throws ExecutionError "interrupted", so the
// statement fails as a whole and changes nothing.
namespace reldb {

namespace detail {
inline std::atomic<bool> interruptFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace detail

inline void requestInterrupt() noexcept { detail::interruptFlag.store(true); }
inline bool interruptRequested() noexcept { return detail::interruptFlag.load(); }
inline void clearInterrupt() noexcept { detail::interruptFlag.store(false); }

// Throws ExecutionError "interrupted" when a stop was requested.
void checkInterrupt();

}  // namespace reldb
