/*
 * Runs a callable on a new thread with a chosen stack size and blocks until it ends, which lets
 * the thread use the caller's callable and references without copying them.
 */
#include "host/large_stack.hpp"

#include "runtime/machine.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace velko3::host {
namespace {

#ifdef _WIN32
DWORD WINAPI thread_entry(LPVOID arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
}
#else
void* thread_entry(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}
#endif

}  // namespace

bool run_with_large_stack(std::size_t stack_bytes, const std::function<void()>& body) {
#ifdef _WIN32
    HANDLE thread = CreateThread(nullptr, stack_bytes, thread_entry, const_cast<std::function<void()>*>(&body),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
#else
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    // The attributes are needed only until pthread_create returns, so they are destroyed on
    // success and failure alike.
    const bool made = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                      pthread_create(&thread, &attr, thread_entry, const_cast<std::function<void()>*>(&body)) == 0;
    pthread_attr_destroy(&attr);
    if (!made) return false;
    pthread_join(thread, nullptr);
    return true;
#endif
}

bool run_guest_on_large_stack(runtime::Runtime& rt, runtime::CpuContext& ctx, u32 entry) {
    // Set before the thread starts, so the guard already knows the size when dispatch begins.
    rt.set_host_stack_size(kGuestStackBytes);
    return run_with_large_stack(kGuestStackBytes, [&] { rt.dispatch(ctx, entry); });
}

}  // namespace velko3::host
