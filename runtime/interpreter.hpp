#pragma once
// The MIPS interpreter that runs guest code without a generated function. All guest state lives
// in the CpuContext and the Runtime; the interpreter keeps only decoded copies of guest code.
#include <memory>

#include "common/types.hpp"
#include "runtime/return_point.hpp"

namespace velko3::runtime {

class Runtime;
class BiosHle;
struct CpuContext;

bool has_returned(const CpuContext& ctx, ReturnPoint to);

struct DecodedCache;

// Guest RAM pages of decoded instructions are kept between steps and runs. Each cached entry
// holds the word it was decoded from and is used only while RAM still holds that word, so code
// changed by any path (a store, DMA, a BIOS copy, a reload) is decoded afresh at its next
// fetch; the results are those of decoding every fetch.
class Interpreter {
public:
    Interpreter();
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Runs from ctx.pc until the guest returns to `to`, the run halts, or step_limit steps
    // (0: no limit) have run. `native`, when given, takes the periodic time advance and the
    // calls to generated functions. Returns the number of steps.
    u64 run(CpuContext& ctx, Runtime& rt, BiosHle& bios, ReturnPoint to, u64 step_limit, Runtime* native);

private:
    std::unique_ptr<DecodedCache> cache_;
};

}  // namespace velko3::runtime
