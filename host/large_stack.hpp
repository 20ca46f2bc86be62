#pragma once
// Generated guest functions call each other natively, so a deep guest call chain is a deep
// host stack: the run gets a thread with a stack of its own size.
#include <cstddef>
#include <functional>

namespace velko3::host {

inline constexpr std::size_t kGuestStackBytes = std::size_t{512} << 20;

// Runs body on a thread whose stack holds stack_bytes and waits for it. False, with body not
// run, when no such thread can be made.
bool run_with_large_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace velko3::host
