// The headless host: the same start-up and dispatcher as the window host, served over
// standard input and output, one JSON object per line.
//
//   request  {"id": <any>, "cmd": "<name>", "args": {...}}
//   reply    {"id": <same>, "ok": <result>}  or  {"id": <same>, "error": <rejection>}
//   event    {"event": "<name>", "payload": <json>}
//
// Synchronous commands run on this host's main thread in arrival order, asynchronous ones on
// the runtime. At the end of input the host waits for the outstanding replies, closes what set-up
// opened, then returns 0; replies whose commands only wait on something outside the program are
// given kStopGrace in all, then interrupted, and the host returns 1 without them. SIGTERM, SIGINT
// and SIGHUP count as the end of input, and they also interrupt the commands at work on the
// database (shell/stop_signals.hpp).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/app_handle.hpp"
#include "shell/invocation.hpp"

namespace marvolt::shell {

using SetupHook = std::function<Result<void>(std::shared_ptr<AppHandle>)>;
// Serves one command call that no plugin took: runs it, or rejects it when no command has the name.
using InvokeHandler = std::function<void(Invocation&)>;

// What the program gives a host: its set-up, its dispatcher and its shutdown. The hosts know
// nothing of the command table beyond this.
struct AppHooks {
  SetupHook setup;
  InvokeHandler invoke;
  // Closes what set-up opened; called once before the process ends, also when the front end
  // ends or restarts the process itself.
  std::function<void()> shutdown;
  // Stops the work at hand for a process that must end: what runs on the database fails at
  // once and its uncommitted writes roll back. Called from any thread, before `shutdown`.
  std::function<void()> interrupt;
};

// One request line as the host takes it: the call's id, command name and arguments.
struct RequestLine {
  json id = nullptr;
  std::string cmd;
  json args;
};
// A line the host answers without running anything: the id to answer with (null when the line
// gives none) and the error text.
struct RefusedLine {
  json id = nullptr;
  std::string error;
};
std::expected<RequestLine, RefusedLine> read_request_line(std::string_view line);

// Runs the set-up hook (a failure is fatal: "Failed to setup app: {}", status 101), then serves
// requests until the end of input or a stop signal. Returns the exit status.
int run_headless_host(AppHooks hooks);

}  // namespace marvolt::shell
