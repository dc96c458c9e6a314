// Fatal stops before or at the start of the event loop: a report on standard error and exit
// status 101.
#pragma once

#include <string_view>

namespace marvolt {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal(std::string_view message, std::string_view cause = {});

// Ends the process now with the status, after flushing standard output and error. Nothing
// else runs at exit: no destructors of static objects, no join of background threads.
[[noreturn]] void exit_process(int status);

}  // namespace marvolt
