#pragma once
// The MIPS interpreter that runs guest code without a generated function. It has no state of
// its own: everything lives in the CpuContext and the Runtime.
#include "common/types.hpp"

namespace velko3::runtime {

class Runtime;
class BiosHle;
struct CpuContext;

class Interpreter {
public:
    // Runs from ctx.pc until pc reaches return_address, the run halts, or step_limit steps
    // (0: no limit) have run. `native`, when given, takes the periodic time advance and the
    // calls to generated functions. Returns the number of steps.
    u64 run(CpuContext& ctx, Runtime& rt, BiosHle& bios, u32 return_address, u64 step_limit, Runtime* native);
    // One instruction, or a branch or jump together with its delay slot.
    void step(CpuContext& ctx, Runtime& rt, BiosHle& bios, Runtime* native);
    // One instruction that is no branch or jump.
    void execute(CpuContext& ctx, Runtime& rt, BiosHle& bios, u32 word, u32 address);
};

}  // namespace velko3::runtime
