#pragma once
// The whole emulated machine for the code that drives it (the game's entry, the QA harness,
// tests, benchmarks): the generated-code header plus every device, the BIOS, the interpreter
// and the function table behind the Runtime.
#include <functional>
#include <unordered_map>
#include <vector>

#include "formats/psx_exe.hpp"
#include "runtime/bios_hle.hpp"
#include "runtime/bus.hpp"
#include "runtime/cdrom.hpp"
#include "runtime/dma_controller.hpp"
#include "runtime/gpu.hpp"
#include "runtime/interpreter.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sio0.hpp"
#include "runtime/spu.hpp"

namespace velko3::runtime {

// The per-VBlank hook that interrupt delivery calls.
using VBlankCallback = std::function<void(Runtime&, CpuContext&)>;

// The function table: entry address to generated function, as register_function stored it.
struct FunctionTable {
    std::unordered_map<u32, GuestFunction> entries;

    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    auto find(u32 address) const { return entries.find(address); }
    std::size_t size() const { return entries.size(); }
};

// The VBlank hook as the Runtime holds it (Runtime::vblank_callback): callable like the callback.
struct VBlankHook {
    VBlankCallback callback;

    void operator()(Runtime& rt, CpuContext& ctx) const { callback(rt, ctx); }
    explicit operator bool() const { return static_cast<bool>(callback); }
};

// What the Runtime owns but generated code never touches.
struct RuntimeParts {
    BiosHle bios;
    Interpreter interpreter;
    FunctionTable functions;  // the table of record
    // The function table's aligned KSEG0 RAM entries by word index.
    std::vector<GuestFunction> ram_functions = std::vector<GuestFunction>(kGuestRamSize / 4, nullptr);
    VBlankHook vblank_callback;
};

template <typename Callback>
void Runtime::set_vblank_callback(Callback callback) {
    parts_->vblank_callback.callback = VBlankCallback(std::move(callback));
}

}  // namespace velko3::runtime
