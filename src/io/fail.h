#pragma once

// Ends the run after a failure of one of the filter's own streams: one line
// "censor: <what>: <reason>" on standard error, then exit status 1.
[[noreturn]] void failRun(const char* what, int error);
