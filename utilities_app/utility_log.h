#pragma once

// The utility application's log: one line per message on standard error,
// which start-up points at the per-start log file. Each line carries the local
// time with milliseconds, the program name with process and thread ids, and
// the message. A line is written with one call, so lines of several threads
// never mix. Never throws.

namespace vlutilities {

void vl_log(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

}  // namespace vlutilities
