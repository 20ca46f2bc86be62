#pragma once
// The one way the programs print their trace, status and error lines. The trace switches stay
// with the objects they trace (`Runtime::trace`, `Gpu::verbose` ...); what they print, and where
// it goes, is decided here, so a front end that wants the lines elsewhere changes one place.
#include <cstdarg>
#include <cstdio>

#include "common/types.hpp"

#if defined(__GNUC__)
#define VELKO3_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define VELKO3_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace velko3::log {

// A u64 as %llu wants it: u64 is unsigned long on some hosts and unsigned long long on others.
constexpr unsigned long long ull(u64 v) { return v; }

inline void vout(const char* format, va_list args) { std::vfprintf(stdout, format, args); }

// A line on standard output, as formatted (the format carries its own "\n").
inline void out(const char* format, ...) VELKO3_PRINTF_FORMAT(1, 2);
inline void out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vout(format, args);
    va_end(args);
}

// The same, flushed at once: lines that must be seen even when the process dies next.
inline void out_flushed(const char* format, ...) VELKO3_PRINTF_FORMAT(1, 2);
inline void out_flushed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vout(format, args);
    va_end(args);
    std::fflush(stdout);
}

// A line on standard error.
inline void err(const char* format, ...) VELKO3_PRINTF_FORMAT(1, 2);
inline void err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

}  // namespace velko3::log
