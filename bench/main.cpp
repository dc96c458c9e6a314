// The benchmark program's entry. The benchmarks run under the program's own memory settings:
// what a command costs depends on whether the memory it takes is fresh from the system (a page
// fault for each page) or kept from an earlier call, and the program keeps it.
#include <benchmark/benchmark.h>

#include "platform/process_memory.hpp"

int main(int argc, char** argv) {
  marvolt::platform::keep_freed_memory();  // before any other thread starts, as in the program
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
