#pragma once

namespace censor {

// Ends the run after a failure: one line "censor: <what>: <reason>" on
// standard error, then exit status 1. Whoever calls it has already written
// out what was produced, as far as it can be.
[[noreturn]] void failRunBecause(const char* what, const char* reason);

// The same with the reason an errno value gives.
[[noreturn]] void failRun(const char* what, int error);

}  // namespace censor
