// The headless host's request lines: whatever a driving program writes on standard input.
#include "fuzz/fuzz_support.hpp"

#include "core/json_tree.hpp"
#include "shell/headless_host.hpp"

using marvolt::json;

void marvolt_fuzz_one(std::string_view bytes) {
  auto request = marvolt::shell::read_request_line(bytes);
  if (!request) {
    MV_FUZZ_CHECK(request.error().error.starts_with("invalid request: "), "a refusal without its prefix: {}",
                  request.error().error);
    // The refusal is answered as a line of its own: it must be writable whatever the input held.
    (void)json{{"id", request.error().id}, {"error", request.error().error}}.dump(-1, ' ', false,
                                                                               json::error_handler_t::replace);
    return;
  }
  MV_FUZZ_CHECK(request->args.is_object(), "arguments that are no object: {}", request->args.dump());
  // Every argument key is read once: the host leaves no key twice at the top of the arguments.
  for (auto it = request->args.begin(); it != request->args.end(); ++it) {
    for (auto other = std::next(it); other != request->args.end(); ++other) {
      MV_FUZZ_CHECK(it.key() != other.key(), "the key {} stayed twice", it.key());
    }
  }
}

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  out.add("call", json{{"id", 1}, {"cmd", "get_current_environment"}, {"args", json::object()}}.dump());
  out.add("nested", json{{"id", "x"}, {"cmd", "list_danzas"}, {"args", {{"filter", {{"nivel_ids", {2, 3}}}}}}}.dump());
  out.add("twice", R"({"id":[1,{"a":1,"a":2}],"cmd":"a","cmd":"b","args":{"k":1,"k":{"x":1,"x":2}}})");
  out.add("no_args", R"({"id":null,"cmd":"logout"})");
  out.add("bad", R"({"id":3,"cmd":4})");
}
