#pragma once
// Generated guest functions call each other natively, so a deep guest call chain is a deep
// host stack: the run gets a thread with a stack of its own size.
#include <cstddef>
#include <functional>

#include "common/types.hpp"

namespace velko3::runtime {
class Runtime;
struct CpuContext;
}  // namespace velko3::runtime

namespace velko3::host {

inline constexpr std::size_t kGuestStackBytes = std::size_t{512} << 20;

// Runs body on a thread whose stack holds stack_bytes and waits for it. False, with body not
// run, when no such thread can be made.
bool run_with_large_stack(std::size_t stack_bytes, const std::function<void()>& body);
// Runs the guest from `entry` (one dispatch) on a thread of kGuestStackBytes, with the
// runtime's host-stack guard set for that stack. False when the thread could not be made.
bool run_guest_on_large_stack(runtime::Runtime& rt, runtime::CpuContext& ctx, u32 entry);

}  // namespace velko3::host
