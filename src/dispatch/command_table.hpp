// The command table and the dispatcher.
//
// Each family module registers its commands in one function, next to their bodies:
//
//   void register_sesiones(dispatch::CommandTable& t) {
//     auto f = t.family("marvolt_lib::commands::sesiones");
//     f.async("list_sesiones", list_sesiones, {"filter"});
//     f.sync("delete_sesion", delete_sesion, {"id"});
//   }
//
// A body is an ordinary function. Its parameters are, in order, either managed state (a
// reference to a type that declares kStateName, shell::AppHandle&, or EventEmitter& for a body
// that only sends events through the handle), found by type, or
// arguments, read from the call's JSON object under the listed camelCase keys through the
// record codec. It returns Result<T>; the call is answered with the JSON of T (null for void)
// or with the AppError's JSON form. An argument that cannot be read is answered with the text
// "invalid args `{path}` for command `{name}`: {reader's text}", the path naming the field
// inside the argument that failed. Synchronous bodies run on the calling (main) thread,
// asynchronous ones on the runtime. Each call runs inside a span named after the command,
// under the family's target, whose fields are the arguments with secrets redacted.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "log/redact.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/invocation.hpp"

namespace marvolt::dispatch {

enum class Mode { Sync, Async };

// The level of a command's span; None opens no span.
enum class SpanLevel { Info, Debug, None };

std::string camel_to_snake(std::string_view key);

namespace detail {

template <class T>
concept ManagedState = requires { T::kStateName; };

template <class P>
using Bare = std::remove_cvref_t<P>;

// The application's handle, as itself or as the events' emitter.
template <class T>
constexpr bool is_app_param = std::is_same_v<T, shell::AppHandle> || std::is_same_v<T, EventEmitter>;

template <class P>
constexpr bool is_state_param = ManagedState<Bare<P>> || is_app_param<Bare<P>>;

template <class T>
struct is_later : std::false_type {};

template <class P>
constexpr bool is_later_param = is_later<Bare<P>>::value;

template <class P>
struct Holder {
  std::optional<Bare<P>> value;
  Bare<P>&& get() { return std::move(*value); }
};

template <class P>
  requires is_state_param<P>
struct Holder<P> {
  std::shared_ptr<Bare<P>> value;
  Bare<P>& get() { return *value; }
};

struct CallContext {
  const shell::Invocation& inv;
  const std::vector<std::string>& keys;
  size_t next_key = 0;
  const json* argument = nullptr;  // the value of the argument being read; null when absent
  std::string error;
  log::Fields span_fields;
  bool with_span = true;  // without a span the arguments are not copied for it
};

// The parts of reading a parameter that do not depend on its type, done once in the table's
// own file rather than in every command's instantiation. Each returns false with the
// context's error set when the call cannot go on.
bool missing_app(CallContext& c);
bool missing_state(CallContext& c, std::string_view state_name);
// The next argument's value: null (and true) when it is absent and may be.
bool next_argument(CallContext& c, bool optional, const json*& value);
bool failed_argument(CallContext& c, const codec::FailurePath& failed_at, const std::string& reason);
void argument_read(CallContext& c);

template <class P>
bool read_param(CallContext& c, Holder<P>& h) {
  using T = Bare<P>;
  if constexpr (is_later_param<P>) {
    return true;  // given the call's answer once every argument has been read (give_answer)
  } else if constexpr (is_app_param<T>) {
    h.value = c.inv.app;
    return h.value ? true : missing_app(c);
  } else if constexpr (ManagedState<T>) {
    if (c.inv.app) h.value = c.inv.app->state().template get<T>();
    return h.value ? true : missing_state(c, T::kStateName);
  } else {
    const json* value = nullptr;
    if (!next_argument(c, codec::is_optional<T>::value, value)) return false;
    // A failure names the field inside the argument ("input.alumnos[2].nombre"), for the page to mark.
    codec::FailurePath failed_at;
    auto r = codec::read<T>(*value);
    if (!r) return failed_argument(c, failed_at, r.error());
    h.value = std::move(*r);
    argument_read(c);
    return true;
  }
}

// The span of one call, open from when the arguments are read until the body returns.
class CallSpan {
 public:
  CallSpan(SpanLevel level, const std::string& target, CallContext& c);
  ~CallSpan();
  CallSpan(const CallSpan&) = delete;
  CallSpan& operator=(const CallSpan&) = delete;
  void close();

 private:
  std::unique_ptr<log::SpanGuard> guard_;
};

template <class T>
void answer(shell::Responder& reply, Result<T>&& r) {
  if (!r) {
    reply.reject(r.error().to_json());
  } else if constexpr (std::is_void_v<T>) {
    reply.resolve(nullptr);
  } else if (reply.takes_text()) {
    reply.resolve_text([&r](codec::TextWriter& w) { codec::write_text(w, *r); });
  } else {
    reply.resolve(codec::write(*r));
  }
}

template <class R>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

}  // namespace detail

// The answer of a synchronous command that hands its work to a thread of its own (the audio
// player's queue) and returns at once, leaving the calling thread free: the body takes it as its
// last parameter and returns void, and whoever ends the work answers through it, from any thread.
// One dropped unanswered rejects the call ("command ended without an answer").
template <class T>
class Later {
 public:
  explicit Later(shell::Responder reply) : reply_(std::move(reply)) {}
  void operator()(Result<T> r) { detail::answer(reply_, std::move(r)); }

 private:
  shell::Responder reply_;
};

namespace detail {

template <class T>
struct is_later<Later<T>> : std::true_type {};

template <class P>
void give_answer(Holder<P>& h, shell::Responder& reply) {
  if constexpr (is_later_param<P>) h.value.emplace(std::move(reply));
}

}  // namespace detail

using CommandFn = std::function<void(shell::Invocation&&)>;

struct CommandEntry {
  std::string name;
  Mode mode;
  CommandFn call;                 // reads the arguments, runs the body and answers
  std::vector<std::string> keys;  // the argument keys, in parameter order
};

class CommandTable {
 public:
  class Family {
   public:
    Family(CommandTable& table, std::string target) : table_(table), target_(std::move(target)) {}

    template <class R, class... Ps>
    Family& sync(std::string_view name, R (*fn)(Ps...), std::initializer_list<std::string_view> keys = {},
                 SpanLevel span = SpanLevel::Info) {
      table_.add(name, Mode::Sync, make_call(name, fn, keys, span), keys);
      return *this;
    }

    // The body runs on the runtime, off the calling thread.
    template <class R, class... Ps>
    Family& async(std::string_view name, R (*fn)(Ps...), std::initializer_list<std::string_view> keys = {},
                  SpanLevel span = SpanLevel::Info) {
      table_.add(name, Mode::Async, make_call(name, fn, keys, span), keys);
      return *this;
    }

   private:
    template <class R, class... Ps>
    CommandFn make_call(std::string_view name, R (*fn)(Ps...), std::initializer_list<std::string_view> key_list,
                        SpanLevel span) {
      constexpr bool kAnswersLater = (false || ... || detail::is_later_param<Ps>);
      static_assert(kAnswersLater ? std::is_void_v<R> : detail::is_result<R>::value,
                    "a command body returns Result<T>, or void when it answers through a Later");
      constexpr size_t kArgs = (0 + ... + (detail::is_state_param<Ps> || detail::is_later_param<Ps> ? 0 : 1));
      check_key_count(name, key_list.size(), kArgs);
      return [fn, keys = std::vector<std::string>(key_list.begin(), key_list.end()), span,
              target = target_](shell::Invocation&& inv) {
        std::tuple<detail::Holder<Ps>...> holders;
        detail::CallContext ctx{inv, keys};
        ctx.with_span = span != SpanLevel::None;
        const bool ok = std::apply([&](auto&... h) { return (detail::read_param<Ps>(ctx, h) && ...); }, holders);
        if (!ok) {
          inv.reply.reject(json(ctx.error));
          return;
        }
        detail::CallSpan call_span(span, target, ctx);
        if constexpr (kAnswersLater) {
          std::apply([&](auto&... h) { (detail::give_answer<Ps>(h, inv.reply), ...); }, holders);
          std::apply([&](auto&... h) { fn(h.get()...); }, holders);
          call_span.close();
        } else {
          R result = std::apply([&](auto&... h) { return fn(h.get()...); }, holders);
          call_span.close();
          detail::answer(inv.reply, std::move(result));
        }
      };
    }

    static void check_key_count(std::string_view name, size_t keys, size_t arguments);

    CommandTable& table_;
    std::string target_;
  };

  Family family(std::string target) { return Family(*this, std::move(target)); }

  const CommandEntry* find(std::string_view name) const;
  size_t size() const { return entries_.size(); }
  // Every command, in the order registered.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& e : entries_) f(*e);
  }

 private:
  // An asynchronous command's call hands the invocation to the runtime.
  void add(std::string_view name, Mode mode, CommandFn call, std::initializer_list<std::string_view> keys);

  std::vector<std::unique_ptr<CommandEntry>> entries_;
  std::unordered_map<std::string, const CommandEntry*> by_name_;
};

// Passes the invocation to its command and returns true; returns false, leaving the invocation
// untouched, when the name is not a command.
bool invoke_handler(const CommandTable& table, shell::Invocation& inv);

// The handler the hosts call on the main thread: dispatches, warns when the call held the main
// thread 100 ms or more, and rejects a name that is not a command with "Command {} not found".
void time_invoke(const CommandTable& table, shell::Invocation& inv);

// The text for a name that is not a command.
std::string command_not_found(std::string_view name);

}  // namespace marvolt::dispatch
