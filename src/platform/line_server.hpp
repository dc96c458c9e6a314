// The first line of every peer of a listening socket, read side by side: a peer that sends
// nothing, or one byte now and then, holds only its own place and only until its own
// deadline, so it never delays the others. Serves on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <sys/socket.h>

namespace marvolt::platform {

struct LineServer {
  int listener = -1;         // a listening socket; made non-blocking here, closed by its owner
  int wake_fd = -1;          // readable when the owner wants the serving to end
  size_t max_bytes = 4096;   // a line is cut there
  std::chrono::milliseconds limit{5000};  // each peer's time for its line, from its accept
  size_t max_peers = 32;     // peers read at once; a further one waits in the backlog for a place
};

// Whether to read a peer just accepted (false closes it at once).
using OnPeer = std::function<bool(int fd, const sockaddr_storage& address)>;
// A peer's line: the bytes up to its first line feed (included), or what came before it
// closed, filled `max_bytes` or ran out of time. The peer is closed when this returns; true
// ends the serving.
using OnLine = std::function<bool(int fd, const std::string& line)>;

// Serves until `wake_fd` is readable or `on_line` says so (0), or until accept fails for good
// (that errno).
int serve_lines(const LineServer& server, const OnPeer& on_peer, const OnLine& on_line);

}  // namespace marvolt::platform
