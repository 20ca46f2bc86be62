/*
 * Answers the guest's BIOS calls in host code. call_vector recognises the three entry addresses,
 * takes the function number from T1 and passes it to a 256-slot handler table; handlers read their
 * arguments from A0 to A3 and leave any result in V0. Critical sections come in separately,
 * through syscall. The handlers share the state held in BiosHle, which reset() returns to its
 * starting values. deliver_event links the card calls to the guest: it marks an event ready for a
 * later test, or queues a callback that take_pending_callbacks hands out.
 */
#include "runtime/bios_hle.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "common/log.hpp"
#include "runtime/machine.hpp"


namespace velko3::runtime {
namespace {


constexpr u32 kVectorA0 = 0xA0;
constexpr u32 kVectorB0 = 0xB0;
constexpr u32 kVectorC0 = 0xC0;
constexpr u32 kFunctionMask = 0xFF;
constexpr std::size_t kTableSize = 256;

constexpr u32 kFailure = 0xFFFFFFFF;
// Status register bits 0 (interrupts enabled) and 10 (the mask bit of the hardware interrupt
// line), together 0x401.
constexpr u32 kSrCriticalBits = (1u << 0) | (1u << 10);
constexpr u32 kEventModeCallback = 0x1000;
constexpr u32 kPriorityMask = 3;
constexpr std::size_t kCardPathPrefix = 5;  // "bu00:"
// Leaves byte 19 of the 20-byte name field zero, so even a cut name is terminated before the word
// at offset 20.
constexpr std::size_t kDirEntryNameMax = 19;

constexpr u32 kRandMultiplier = 1103515245;
constexpr u32 kRandIncrement = 12345;

// Returns a reference, so handlers assign the guest's result register through it; the argument
// helpers below return copies.
u32& v0(CpuContext& ctx) { return ctx.r[kRegV0]; }
u32 a0(const CpuContext& ctx) { return ctx.r[kRegA0]; }
u32 a1(const CpuContext& ctx) { return ctx.r[kRegA1]; }
u32 a2(const CpuContext& ctx) { return ctx.r[kRegA2]; }
u32 a3(const CpuContext& ctx) { return ctx.r[kRegA3]; }

// ---- guest memory and strings ----

// The loops below take guest lengths as given; the bus makes every address safe, and a u32
// index keeps each loop finite even when the guest's string spans the whole address space.
u32 guest_strcmp(Bus& bus, u32 first, u32 second) {
    for (u32 i = 0; i != std::numeric_limits<u32>::max(); ++i) {
        const u32 x = bus.read8(first + i);
        const u32 y = bus.read8(second + i);
        if (x != y || x == 0) return x - y;
    }
    return 0;
}

u32 guest_strlen(Bus& bus, u32 address) {
    u32 n = 0;
    while (n != std::numeric_limits<u32>::max() && bus.read8(address + n) != 0) ++n;
    return n;
}

void guest_fill(Bus& bus, u32 address, u8 value, u32 length) {
    for (u32 i = 0; i != length; ++i) bus.write8(address + i, value);
}

void guest_copy_upward(Bus& bus, u32 destination, u32 source, u32 length) {
    for (u32 i = 0; i != length; ++i) bus.write8(destination + i, bus.read8(source + i));
}

// Starts at length and uses i - 1, so the unsigned index never has to go below zero and a length
// of 0 copies nothing.
void guest_copy_downward(Bus& bus, u32 destination, u32 source, u32 length) {
    for (u32 i = length; i != 0; --i) bus.write8(destination + i - 1, bus.read8(source + i - 1));
}

void write_le32(Bus& bus, u32 address, u32 value) {
    for (u32 i = 0; i < 4; ++i) bus.write8(address + i, static_cast<u8>(value >> (8 * i)));
}

// ---- the function tables ----

using Handler = void (*)(BiosHle&, CpuContext&, Runtime&, u32 function);
struct TableRow {
    u32 number;
    Handler handler;
};
using Table = std::array<Handler, kTableSize>;

// Builds the table at compile time. Numbers without a row keep a null handler, which run_table
// treats as unknown. If a number is listed twice the later row wins, and one above 255 fails to
// compile.
template <std::size_t N>
constexpr Table make_table(const TableRow (&rows)[N]) {
    Table table{};
    for (const TableRow& row : rows) table[row.number] = row.handler;
    return table;
}

// File calls: A0 0x00..0x04 and B0 0x32..0x36.
void call_open(BiosHle& b, CpuContext& ctx, Runtime& rt, u32) { v0(ctx) = b.file_open(rt, a0(ctx), a1(ctx)); }
void call_seek(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    v0(ctx) = b.file_seek(a0(ctx), static_cast<s32>(a1(ctx)), a2(ctx));
}
void call_read(BiosHle& b, CpuContext& ctx, Runtime& rt, u32) {
    v0(ctx) = b.file_read(rt, a0(ctx), a1(ctx), a2(ctx));
}
void call_write(BiosHle& b, CpuContext& ctx, Runtime& rt, u32) {
    v0(ctx) = b.file_write(rt, a0(ctx), a1(ctx), a2(ctx));
}
void call_close(BiosHle& b, CpuContext& ctx, Runtime&, u32) { v0(ctx) = b.file_close(a0(ctx)); }

void a0_strcmp(BiosHle&, CpuContext& ctx, Runtime& rt, u32) { v0(ctx) = guest_strcmp(rt.bus, a0(ctx), a1(ctx)); }
void a0_strlen(BiosHle&, CpuContext& ctx, Runtime& rt, u32) { v0(ctx) = guest_strlen(rt.bus, a0(ctx)); }
void a0_bzero(BiosHle&, CpuContext& ctx, Runtime& rt, u32) { guest_fill(rt.bus, a0(ctx), 0, a1(ctx)); }
// Copies from the lowest byte up whatever the overlap; a0_memmove is the one that chooses a
// direction.
void a0_memcpy(BiosHle&, CpuContext& ctx, Runtime& rt, u32) {
    guest_copy_upward(rt.bus, a0(ctx), a1(ctx), a2(ctx));
    v0(ctx) = a0(ctx);
}
void a0_memset(BiosHle&, CpuContext& ctx, Runtime& rt, u32) {
    guest_fill(rt.bus, a0(ctx), static_cast<u8>(a1(ctx)), a2(ctx));
    v0(ctx) = a0(ctx);
}
void a0_memmove(BiosHle&, CpuContext& ctx, Runtime& rt, u32) {
    // The direction keeps overlapping source bytes from being overwritten before they are read.
    // Copying 4 bytes from 0x1000 to 0x1002 runs downward: going up, the first write would replace
    // the byte at 0x1002 that is still to be copied.
    if (a0(ctx) < a1(ctx)) {
        guest_copy_upward(rt.bus, a0(ctx), a1(ctx), a2(ctx));
    } else {
        guest_copy_downward(rt.bus, a0(ctx), a1(ctx), a2(ctx));
    }
    v0(ctx) = a0(ctx);
}
// A linear congruential step modulo 2^32, of which 15 bits from the upper half are returned: seed
// 1 becomes 1103527590 and gives 16838. Seed 0 becomes 12345 and gives 0.
void a0_rand(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    b.rand_seed = b.rand_seed * kRandMultiplier + kRandIncrement;
    v0(ctx) = (b.rand_seed >> 16) & 0x7FFF;
}
// Only records the range; V0 keeps the value it had before the call.
void a0_init_heap(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    b.heap_base = a0(ctx);
    b.heap_size = a1(ctx);
    bios_log(b, "[BIOS] InitHeap(0x%08X, 0x%08X)\n", a0(ctx), a1(ctx));
}
// The guest's text is data: it goes through "%s", never as a format.
void a0_puts(BiosHle&, CpuContext& ctx, Runtime& rt, u32) {
    log::out("[PSX puts] %s\n", BiosHle::read_guest_string(rt, a0(ctx)).c_str());
    v0(ctx) = 0;
}
// The conversions in the guest's text are not expanded. The raw text is printed, followed by the
// three register arguments in hexadecimal.
void a0_printf(BiosHle&, CpuContext& ctx, Runtime& rt, u32) {
    log::out("[PSX printf] %s (a1=0x%X, a2=0x%X, a3=0x%X)\n", BiosHle::read_guest_string(rt, a0(ctx)).c_str(),
                a1(ctx), a2(ctx), a3(ctx));
    v0(ctx) = 0;
}
void a0_flush_cache(BiosHle& b, CpuContext&, Runtime&, u32) { bios_log(b, "[BIOS] FlushCache()\n"); }
void a0_cd_bu_init(BiosHle& b, CpuContext& ctx, Runtime&, u32 function) {
    bios_log(b, "[BIOS] A0(0x%02X) CD/BU init\n", function);
    v0(ctx) = 1;
}
void a0_set_mem_size(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    bios_log(b, "[BIOS] SetMemSize(%u MB)\n", a0(ctx));
}
// V0 = 1 says only that the call was taken. The outcome, a timeout included, arrives as an event;
// the card load, status, read, write and clear calls work the same way.
void a0_card_info(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    b.card_info(a0(ctx));
    v0(ctx) = 1;
}
void a0_card_load(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    b.card_load(a0(ctx));
    v0(ctx) = 1;
}
void a0_return_a0(BiosHle&, CpuContext& ctx, Runtime&, u32) { v0(ctx) = a0(ctx); }
void a0_card_clear_sector(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    b.card_clear_sector(a0(ctx), a1(ctx));
    v0(ctx) = 1;
}

constexpr TableRow kA0Rows[] = {
    {0x00, call_open},       {0x01, call_seek},      {0x02, call_read},         {0x03, call_write},
    {0x04, call_close},      {0x17, a0_strcmp},      {0x1B, a0_strlen},         {0x28, a0_bzero},
    {0x2A, a0_memcpy},       {0x2B, a0_memset},      {0x2C, a0_memmove},        {0x2F, a0_rand},
    {0x39, a0_init_heap},    {0x3E, a0_puts},        {0x3F, a0_printf},         {0x44, a0_flush_cache},
    {0x70, a0_cd_bu_init},   {0x71, a0_cd_bu_init},  {0x72, a0_cd_bu_init},     {0x9F, a0_set_mem_size},
    {0xAB, a0_card_info},    {0xAC, a0_card_load},   {0xAD, a0_return_a0},      {0xAE, a0_card_clear_sector},
};

void b0_deliver_event(BiosHle& b, CpuContext& ctx, Runtime&, u32) { b.deliver_event(a0(ctx), a1(ctx)); }
void b0_open_event(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    // Bounds the map that deliver_event walks on each delivery; closing an event makes room again.
    if (b.events.size() >= kOpenEventLimit) {
        bios_log(b, "[BIOS] OpenEvent(class=0x%08X, spec=0x%X, mode=0x%X, cb=0x%08X) -> -1 (%llu events open)\n",
                 a0(ctx), a1(ctx), a2(ctx), a3(ctx), log::ull(b.events.size()));
        v0(ctx) = kFailure;
        return;
    }
    // Handles count up and are not reused until reset(), so a handle kept after its close does not
    // reach a newer event.
    const u32 handle = b.next_event_handle++;
    // Both flags start false: deliveries pass the event by until the guest enables it.
    b.events[handle] = BiosEvent{a0(ctx), a1(ctx), a2(ctx), a3(ctx), false, false};
    bios_log(b, "[BIOS] OpenEvent(class=0x%08X, spec=0x%X, mode=0x%X, cb=0x%08X) -> 0x%08X\n", a0(ctx), a1(ctx),
             a2(ctx), a3(ctx), handle);
    v0(ctx) = handle;
}
// Closing an unknown handle changes nothing and still answers 1.
void b0_close_event(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    b.events.erase(a0(ctx));
    v0(ctx) = 1;
}
// There is nothing to wait for: events only change through calls made by the guest itself.
void b0_wait_event(BiosHle&, CpuContext& ctx, Runtime&, u32) { v0(ctx) = 1; }
// A successful test consumes the ready flag: after one or more deliveries the first call returns 1
// and the next returns 0. An unknown handle reads as not ready.
void b0_test_event(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    const auto it = b.events.find(a0(ctx));
    const bool ready = it != b.events.end() && it->second.ready;
    if (ready) it->second.ready = false;
    v0(ctx) = ready ? 1 : 0;
}
// Changes only the enabled flag, so a delivery already marked ready can still be tested after the
// event is disabled.
void set_event_enabled(BiosHle& b, u32 handle, bool enabled) {
    const auto it = b.events.find(handle);
    if (it != b.events.end()) it->second.enabled = enabled;
}
void b0_enable_event(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    set_event_enabled(b, a0(ctx), true);
    v0(ctx) = 1;
}
void b0_disable_event(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    set_event_enabled(b, a0(ctx), false);
    v0(ctx) = 1;
}
void b0_return_from_exception(BiosHle&, CpuContext& ctx, Runtime& rt, u32) { rt.cop0_rfe(ctx); }
void b0_set_default_exit(BiosHle&, CpuContext&, Runtime&, u32) {}
// Stores the address in custom_exit and does not act on it here.
void b0_set_custom_exit(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    b.custom_exit = a0(ctx);
    bios_log(b, "[BIOS] SetCustomExitFromException(0x%08X)\n", a0(ctx));
}
void b0_putchar(BiosHle&, CpuContext& ctx, Runtime&, u32) { std::fputc(static_cast<int>(a0(ctx) & 0xFF), stdout); }
void b0_puts(BiosHle&, CpuContext& ctx, Runtime& rt, u32) {
    log::out("[PSX stdout] %s", BiosHle::read_guest_string(rt, a0(ctx)).c_str());
}
void b0_format(BiosHle& b, CpuContext& ctx, Runtime& rt, u32) { v0(ctx) = b.card_format(rt, a0(ctx)); }
void b0_first_file(BiosHle& b, CpuContext& ctx, Runtime& rt, u32) { v0(ctx) = b.first_file(rt, a0(ctx), a1(ctx)); }
void b0_next_file(BiosHle& b, CpuContext& ctx, Runtime& rt, u32) { v0(ctx) = b.next_file(rt, a0(ctx)); }
void b0_erase(BiosHle& b, CpuContext& ctx, Runtime& rt, u32) { v0(ctx) = b.card_erase(rt, a0(ctx)); }
void b0_card_init_start_stop(BiosHle& b, CpuContext& ctx, Runtime&, u32 function) {
    bios_log(b, "[BIOS] B0(0x%02X) CardInit/Start/Stop\n", function);
    v0(ctx) = 1;
}
void b0_card_status(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    b.card_status(a0(ctx));
    v0(ctx) = 1;
}
void b0_card_write(BiosHle& b, CpuContext& ctx, Runtime& rt, u32) {
    b.card_write_sector(rt, a0(ctx), a1(ctx), a2(ctx));
    v0(ctx) = 1;
}
void b0_card_read(BiosHle& b, CpuContext& ctx, Runtime& rt, u32) {
    b.card_read_sector(rt, a0(ctx), a1(ctx), a2(ctx));
    v0(ctx) = 1;
}
// Puts the card back into the "new" state, so card_info and card_status report it as new until the
// next load or format.
void b0_new_card(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    b.card_initialised = false;
    bios_log(b, "[BIOS] _new_card()\n");
    v0(ctx) = 1;
}
void b0_change_clear_pad(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    bios_log(b, "[BIOS] ChangeClearPAD(%u)\n", a0(ctx));
    v0(ctx) = 1;
}
void b0_card_port_ready(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    v0(ctx) = a0(ctx) == 0 && b.card_present ? 1 : 0;
}

constexpr TableRow kB0Rows[] = {
    {0x07, b0_deliver_event},  {0x08, b0_open_event},   {0x09, b0_close_event},
    {0x0A, b0_wait_event},     {0x0B, b0_test_event},   {0x0C, b0_enable_event},
    {0x0D, b0_disable_event},  {0x17, b0_return_from_exception}, {0x18, b0_set_default_exit},
    {0x19, b0_set_custom_exit}, {0x32, call_open},      {0x33, call_seek},
    {0x34, call_read},         {0x35, call_write},      {0x36, call_close},
    {0x3D, b0_putchar},        {0x3F, b0_puts},         {0x41, b0_format},
    {0x42, b0_first_file},     {0x43, b0_next_file},    {0x45, b0_erase},
    {0x4A, b0_card_init_start_stop}, {0x4B, b0_card_init_start_stop}, {0x4C, b0_card_init_start_stop},
    {0x4D, b0_card_status},    {0x4E, b0_card_write},   {0x4F, b0_card_read},
    {0x50, b0_new_card},       {0x5B, b0_change_clear_pad}, {0x5C, b0_card_port_ready},
};

bool has_handler_entry(const BiosHle& b, u32 priority, u32 struc) {
    return std::any_of(b.interrupt_handlers.begin(), b.interrupt_handlers.end(),
                       [&](const InterruptHandlerEntry& e) { return e.priority == priority && e.struc == struc; });
}

// Keeps the list free of duplicates and sorted by priority. Only the low two bits of the priority
// count, so 5 is entered as 1. The duplicate test comes before the limit, so repeating an entry in
// a full list is silently accepted.
void c0_enqueue_handler(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    const u32 priority = a0(ctx) & kPriorityMask;
    const u32 struc = a1(ctx);
    bios_log(b, "[BIOS] SysEnqIntRP(pri=%u, struc=0x%08X)\n", priority, struc);
    if (struc == 0 || has_handler_entry(b, priority, struc)) return;
    if (b.interrupt_handlers.size() >= kInterruptHandlerLimit) {
        bios_log(b, "[BIOS] SysEnqIntRP list full (%llu entries), ignored\n", log::ull(b.interrupt_handlers.size()));
        return;
    }
    b.interrupt_handlers.push_back({priority, struc});
    // The stable sort keeps entries of equal priority in the order they were added: adding
    // priorities 2, 0, 2 gives 0, then the first 2, then the second.
    std::stable_sort(b.interrupt_handlers.begin(), b.interrupt_handlers.end(),
                     [](const InterruptHandlerEntry& x, const InterruptHandlerEntry& y) { return x.priority < y.priority; });
}
// Removes an entry only if both the masked priority and the structure address match; otherwise the
// list stays as it is.
void c0_dequeue_handler(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    const u32 priority = a0(ctx) & kPriorityMask;
    const u32 struc = a1(ctx);
    bios_log(b, "[BIOS] SysDeqIntRP(pri=%u, struc=0x%08X)\n", priority, struc);
    std::erase_if(b.interrupt_handlers,
                  [&](const InterruptHandlerEntry& e) { return e.priority == priority && e.struc == struc; });
}
void c0_change_clear_rcnt(BiosHle& b, CpuContext& ctx, Runtime&, u32) {
    bios_log(b, "[BIOS] ChangeClearRCnt(t=%u, flag=%u)\n", a0(ctx), a1(ctx));
}

constexpr TableRow kC0Rows[] = {
    {0x02, c0_enqueue_handler},
    {0x03, c0_dequeue_handler},
    {0x0A, c0_change_clear_rcnt},
};

constexpr Table kA0Table = make_table(kA0Rows);
constexpr Table kB0Table = make_table(kB0Rows);
constexpr Table kC0Table = make_table(kC0Rows);

// Functions in no table answer 0 and do nothing else.
void log_unknown(const BiosHle& b, const CpuContext& ctx, const char* vector, u32 function) {
    bios_log(b, "[BIOS] %s(0x%02X) a0=0x%08X a1=0x%08X a2=0x%08X\n", vector, function, a0(ctx), a1(ctx), a2(ctx));
}

// Masks the number again although call_vector already did, so the index fits the 256 slots for any
// caller. A handler that does not write V0 leaves the guest's old value there; only an unknown
// function gets 0.
void run_table(const Table& table, const char* vector, BiosHle& b, CpuContext& ctx, Runtime& rt, u32 function) {
    const u32 number = function & kFunctionMask;
    if (const Handler handler = table[number]) {
        handler(b, ctx, rt, number);
        return;
    }
    log_unknown(b, ctx, vector, number);
    v0(ctx) = 0;
}

}  // namespace

// The switch is tested before any formatting, so a quiet log costs little. Guest text must come in
// as an argument for "%s" and not as the format.
void bios_log(const BiosHle& bios, const char* format, ...) {
    if (!bios.log_enabled) return;
    va_list args;
    va_start(args, format);
    log::vout(format, args);
    va_end(args);
}

// Drops events, queued callbacks, interrupt handlers, open files and the directory listing, and
// restarts both handle counters. The card image, card_present and log_enabled are not touched, so
// a loaded card stays available but counts as new again.
void BiosHle::reset() {
    next_event_handle = kFirstEventHandle;
    events.clear();
    pending_callbacks.clear();
    dropped_callbacks = 0;
    interrupt_handlers.clear();
    custom_exit = 0;
    heap_base = 0;
    heap_size = 0;
    bios_calls = 0;
    card_initialised = false;
    next_fd = kFirstCardDescriptor;
    open_files.clear();
    dir_entries.clear();
    dir_index = 0;
}

bool BiosHle::is_vector(u32 target) {
    const u32 vector = mask_address(target);
    return vector == kVectorA0 || vector == kVectorB0 || vector == kVectorC0;
}

// Returns false, with nothing changed or counted, when the target is not a BIOS entry, so the
// caller can handle the address in another way. The function number comes from T1, not from the
// address.
bool BiosHle::call_vector(CpuContext& ctx, Runtime& rt, u32 target) {
    if (!is_vector(target)) return false;
    const u32 vector = mask_address(target);
    ++bios_calls;
    const u32 function = ctx.r[kRegT1] & kFunctionMask;
    if (vector == kVectorA0) {
        call_a0(ctx, rt, function);
    } else if (vector == kVectorB0) {
        call_b0(ctx, rt, function);
    } else {
        call_c0(ctx, rt, function);
    }
    return true;
}

void BiosHle::call_a0(CpuContext& ctx, Runtime& rt, u32 function) { run_table(kA0Table, "A0", *this, ctx, rt, function); }

void BiosHle::call_b0(CpuContext& ctx, Runtime& rt, u32 function) { run_table(kB0Table, "B0", *this, ctx, rt, function); }

void BiosHle::call_c0(CpuContext& ctx, Runtime& rt, u32 function) {
    run_table(kC0Table, "C0", *this, ctx, rt, function);
    // Overrides whatever run_table left, so C0 functions all answer 0, known or not.
    v0(ctx) = 0;
}

// The service number is in A0. Services other than 1 and 2 are only logged and leave the registers
// alone.
void BiosHle::syscall(CpuContext& ctx, Runtime&, u32 address) {
    ++bios_calls;
    u32& sr = ctx.cop0[kCop0Sr];
    switch (a0(ctx)) {
    case 1:  // EnterCriticalSection: reports whether interrupts were on
        // The answer is taken before the bits are cleared, and needs both of them: a status of
        // 0x401 gives 1, while 0x001 gives 0.
        v0(ctx) = (sr & kSrCriticalBits) == kSrCriticalBits ? 1 : 0;
        sr &= ~kSrCriticalBits;
        break;
    case 2:  // ExitCriticalSection
        sr |= kSrCriticalBits;
        break;
    default:
        bios_log(*this, "[BIOS] SYSCALL fn=0x%X at PC=0x%08X\n", a0(ctx), address);
        break;
    }
}

// Reaches all enabled events that match both class and spec, not just the first. A callback is
// queued rather than run here, so guest code cannot change the events map during the loop.
// Callback mode with a zero address falls back to the ready flag.
void BiosHle::deliver_event(u32 event_class, u32 spec) {
    for (auto& [handle, event] : events) {
        if (!event.enabled || event.event_class != event_class || event.spec != spec) continue;
        if (event.mode == kEventModeCallback && event.callback != 0) {
            queue_callback(event.callback);
        } else {
            event.ready = true;
        }
    }
}

// A guest that delivers faster than VBlanks run the queue would grow it without end.
void BiosHle::queue_callback(u32 callback) {
    if (pending_callbacks.size() < kPendingCallbackLimit) {
        pending_callbacks.push_back(callback);
        return;
    }
    // Logs only the first drop; the counter goes on rising and returns to zero in reset().
    if (dropped_callbacks++ == 0) {
        bios_log(*this, "[BIOS] Event callback queue full (%llu pending); further deliveries dropped and counted\n",
                 log::ull(pending_callbacks.size()));
    }
}

// The swap leaves an empty queue behind, so deliveries made while the caller works through the
// list go into the next batch.
std::vector<u32> BiosHle::take_pending_callbacks() {
    std::vector<u32> taken;
    taken.swap(pending_callbacks);
    return taken;
}

// Stops at the zero byte or at kGuestStringLimit, so text without a terminator comes back cut
// instead of running on through memory.
std::string BiosHle::read_guest_string(Runtime& rt, u32 address) {
    std::string text;
    for (u32 i = 0; i < kGuestStringLimit; ++i) {
        const u8 byte = rt.bus.read8(address + i);
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// Accepts "bu00:" with the letters in either case, and no other port: "BU00:SAVE" gives "SAVE",
// while "bu10:SAVE" is refused with name unchanged. The size test must come first, since the
// checks after it index into the path.
bool BiosHle::parse_card_path(const std::string& path, std::string& name) {
    if (path.size() < kCardPathPrefix) return false;
    const bool device = (path[0] == 'b' || path[0] == 'B') && (path[1] == 'u' || path[1] == 'U') &&
                        path.compare(2, 3, "00:") == 0;
    if (!device) return false;
    name = path.substr(kCardPathPrefix);
    return true;
}

void BiosHle::write_dir_entry(Runtime& rt, u32 address, const CardFileEntry& entry) {
    Bus& bus = rt.bus;
    // Zeroing the record first supplies the name's terminator and clears what an earlier, longer
    // name left there.
    guest_fill(bus, address, 0, kDirEntrySize);
    const std::size_t name_length = std::min(entry.name.size(), kDirEntryNameMax);
    for (std::size_t i = 0; i < name_length; ++i) bus.write8(address + static_cast<u32>(i), static_cast<u8>(entry.name[i]));
    // Byte-wise, so a record at an address that is not word-aligned still gets its words in place.
    write_le32(bus, address + 20, entry.state);
    // The words sit at fixed offsets 20 to 36, so the guest's record must offer at least 40 bytes.
    write_le32(bus, address + 24, entry.size);
    write_le32(bus, address + 28, 0);
    write_le32(bus, address + 32, entry.head_block);
    write_le32(bus, address + 36, 0);
}

}  // namespace velko3::runtime
