// Questions to the file system that may never be answered: a folder on a sleeping network share,
// a drive whose FUSE daemon stopped. The query itself cannot be given up, so it runs on a thread
// of its own and the caller waits for it only so long; a query that does not come back goes on
// in the background, and a later question about the same path while it is out shares it instead
// of starting another, so that a file system that hangs holds one thread per path, not one per
// caller.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace marvolt::platform {

// How long a question to the file system is waited for before the path counts as not answering.
inline constexpr std::chrono::milliseconds FILE_SYSTEM_ANSWER_WAIT{2000};

// What the file system said of a path (its metadata, links followed).
enum class PathAnswer {
  Directory,
  NotDirectory,   // there, and not a directory
  Missing,        // the query failed: no such entry, no permission, a broken link
  NotAnswering,   // no answer within the wait
};

// Asks about each path in turn, on one thread of its own, and waits for each answer at most
// `wait` after the one before: the answers come in the paths' order, one per path. Once a path
// gets no answer in time, that path and every one after it answer NotAnswering and are not
// asked (the file system that holds one is taken to hold the next). A question about a path
// whose query is still out (from any caller) waits for that query until the time its first
// asker gave it, and answers NotAnswering at once once that time has passed. When no thread can
// be started the queries are made on the caller's thread.
std::vector<PathAnswer> ask_paths(std::vector<std::string> paths, std::chrono::milliseconds wait);

// The same for one path.
PathAnswer ask_path(const std::string& path, std::chrono::milliseconds wait);

}  // namespace marvolt::platform
