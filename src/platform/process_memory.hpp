// How the process keeps the memory it frees.
#pragma once

namespace marvolt::platform {

// Memory freed stays with the process for the next command rather than going back to the
// system at once (see the definition for the settings). Called once, at the start of the
// process, before any other thread starts and takes an allocator arena of its own.
void keep_freed_memory();

// Hands the memory freed and kept so far back to the system, in every arena: for a program
// that has gone idle after a burst of work. What is still in use stays.
void return_freed_memory();

}  // namespace marvolt::platform
