// The BIOS services on an arbitrary stream of guest calls, with a memory card in port 0. The
// input is a guest-memory image: it is copied into RAM, and its start is read as a stream of
// call records (selector, function number, repeat count and a0..a3) up to a record whose
// selector has the end bit, so the bytes behind that one are data the calls can point at
// (paths, buffers, directory records). VBlank deliveries take the callback queue now and then.
// Every input starts from the same card, held in memory and backed by no file, so runs stay
// alike. Whatever the guest asks, the tables the guest grows stay within their bounds, open
// files and the directory list stay within the card, and nothing indexes host memory outside
// RAM or the card image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/byte_order.hpp"
#include "runtime/machine.hpp"

using namespace velko3;
using runtime::BiosHle;

namespace {

constexpr u32 kRamBase = 0x80000000;
constexpr std::size_t kRecordSize = 19;  // selector, function, repeat, a0..a3
constexpr u8 kSelectorVector = 0x03;     // 0 A0, 1 B0, 2 C0, 3 SYSCALL
constexpr u8 kSelectorSyscall = 0x03;
constexpr u8 kSelectorEnd = 0x40;        // no call: the records end here
constexpr u8 kSelectorVBlank = 0x80;     // the callback queue is taken after the call
constexpr u32 kVectors[] = {0xA0, 0xB0, 0xC0};
constexpr u32 kNoLength = 4;
// Long copies, fills, file transfers and strings are legal and only take long: they go a byte
// at a time, and 64 calls of 64 KB from every record would cost minutes an input. The bytes of
// one input's calls share a budget: a length past what is left of it is cut to that, and a
// string call whose string is longer is not made.
constexpr u32 kByteBudget = 1u << 20;
// So are many calls that each walk thousands of open events: one input makes at most this many
// calls, its records' repeats counted.
constexpr u32 kCallBudget = 8192;

// Which argument of the call is a length in bytes: A0 bzero, memcpy, memset, memmove, and the
// file reads and writes of A0 and B0.
u32 length_argument(u32 vector, u32 function) {
    if (vector == 0xA0 && function == 0x28) return 1;
    if (vector == 0xA0 && (function == 0x2A || function == 0x2B || function == 0x2C)) return 2;
    if (vector == 0xA0 && (function == 0x02 || function == 0x03)) return 2;
    if (vector == 0xB0 && (function == 0x34 || function == 0x35)) return 2;
    return kNoLength;
}

// A0 strcmp and strlen, which read the string at a0 up to its zero (strcmp no further).
bool reads_string(u32 vector, u32 function) { return vector == 0xA0 && (function == 0x17 || function == 0x1B); }

// The bytes of the string at the address with its zero, or more than the budget.
u32 string_bytes(runtime::Bus& bus, u32 address, u32 budget) {
    u32 n = 0;
    while (n < budget && bus.read8(address + n) != 0) ++n;
    return n + 1;
}

// A formatted card with two saves on it: one of one block with its own bytes, one of three.
std::vector<u8> make_start_card() {
    runtime::MemoryCard card;
    const s32 first = card.create_file("BASLUS-00000FUZZ0", 1);
    card.create_file("BASLUS-00000FUZZ1", 3);
    std::vector<u8> save(runtime::kCardBlockSize);
    for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<u8>(i * 13 + (i >> 8));
    if (first < 0 || card.write_file(static_cast<u32>(first), 0, save.data(), static_cast<u32>(save.size())) == 0) {
        std::abort();
    }
    return card.image;
}

bool tables_within_bounds(const BiosHle& bios) {
    return bios.pending_callbacks.size() <= runtime::kPendingCallbackLimit &&
           bios.events.size() <= runtime::kOpenEventLimit &&
           bios.interrupt_handlers.size() <= runtime::kInterruptHandlerLimit &&
           std::is_sorted(bios.interrupt_handlers.begin(), bios.interrupt_handlers.end(),
                          [](const runtime::InterruptHandlerEntry& x, const runtime::InterruptHandlerEntry& y) {
                              return x.priority < y.priority;
                          });
}

bool card_within_bounds(const BiosHle& bios) {
    // Open descriptors are numbers already handed out, at most kOpenFileLimit of them at once.
    const bool files_on_card = std::all_of(bios.open_files.begin(), bios.open_files.end(), [&](const auto& open) {
        return open.second.head_block < runtime::kCardDataBlocks && open.first >= runtime::kFirstCardDescriptor &&
               open.first < bios.next_fd;
    });
    const bool descriptors_bounded = bios.open_files.size() <= runtime::kOpenFileLimit &&
                                     bios.next_fd <= runtime::kLastCardDescriptor + 1;
    const bool listed = std::all_of(bios.dir_entries.begin(), bios.dir_entries.end(), [](const runtime::CardFileEntry& e) {
        return e.head_block >= 1 && e.head_block <= runtime::kCardDataBlocks && e.name.size() <= runtime::kCardNameLength;
    });
    return bios.card.image.size() == runtime::kCardImageSize && files_on_card && descriptors_bounded && listed &&
           (bios.dir_entries.empty() ? bios.dir_index == 0 : bios.dir_index < bios.dir_entries.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The guest's own text prints whatever the log switch says; nobody reads it here.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto rt = std::make_unique<runtime::Runtime>();
    static const std::vector<u8> start_card = make_start_card();
    rt->reset();
    BiosHle& bios = rt->bios;
    bios.log_enabled = false;
    bios.rand_seed = 1;
    bios.card.image = start_card;
    bios.card_present = true;
    runtime::CpuContext ctx;
    ctx.reset();
    const std::size_t image = std::min<std::size_t>(size, kGuestRamSize);
    for (std::size_t i = 0; i < image; ++i) rt->bus.write8(kRamBase + static_cast<u32>(i), data[i]);

    u32 byte_budget = kByteBudget;
    u32 calls = 0;
    for (std::size_t at = 0; at + kRecordSize <= size && calls < kCallBudget; at += kRecordSize) {
        const u8* record = data + at;
        const u8 selector = record[0];
        if (selector & kSelectorEnd) break;
        const u32 function = record[1];
        const u32 repeat = std::min((record[2] & 0x3F) + 1u, kCallBudget - calls);
        calls += repeat;
        const bool syscall = (selector & kSelectorVector) == kSelectorSyscall;
        const u32 vector = kVectors[(selector & kSelectorVector) % 3];
        const u32 length = syscall ? kNoLength : length_argument(vector, function);
        const bool string = !syscall && reads_string(vector, function);
        for (u32 n = 0; n < repeat; ++n) {
            for (u32 i = 0; i < 4; ++i) ctx.r[runtime::kRegA0 + i] = read_u32_le(record + 3 + 4 * i);
            if (length != kNoLength) {
                u32& bytes = ctx.r[runtime::kRegA0 + length];
                bytes = std::min(bytes, byte_budget);
                byte_budget -= bytes;
            }
            if (string) {
                const u32 bytes = string_bytes(rt->bus, ctx.r[runtime::kRegA0], byte_budget);
                if (bytes > byte_budget) continue;
                byte_budget -= bytes;
            }
            ctx.r[runtime::kRegT1] = function;
            if (syscall) {
                bios.syscall(ctx, *rt, kRamBase + static_cast<u32>(at));
            } else if (!bios.call_vector(ctx, *rt, vector)) {
                __builtin_trap();
            }
            if (!tables_within_bounds(bios) || !card_within_bounds(bios)) __builtin_trap();
        }
        if (selector & kSelectorVBlank) bios.take_pending_callbacks();
    }
    return 0;
}
