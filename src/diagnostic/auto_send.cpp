#include "diagnostic/auto_send.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "security/keychain.hpp"

namespace marvolt::diagnostic {

namespace {

constexpr const char* kLogTarget = "diagnostic::auto_send";

class RuntimeClock : public AutoSendClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void at(std::chrono::steady_clock::time_point when, runtime::Task task) override {
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(when - now());
    runtime::Runtime::global().spawn_after(std::max(delay, std::chrono::milliseconds(0)), std::move(task));
  }
};

struct Sender : std::enable_shared_from_this<Sender> {
  std::shared_ptr<AutoSendState> state;
  std::shared_ptr<db::DbPool> pool;
  std::shared_ptr<AutoSendClock> clock;
  std::function<Result<UploadOptions>()> options;
  std::chrono::steady_clock::time_point first_tick;

  // Tick k is due at first_tick + k periods, so ticks that fell behind run back to back.
  void schedule(uint64_t k) {
    clock->at(first_tick + k * kAutoSendPeriod, [self = shared_from_this(), k] {
      self->check();
      self->schedule(k + 1);
    });
  }

  bool spaced_out() {
    std::lock_guard lock(state->mutex);
    if (!state->last_send) return true;
    return std::chrono::duration_cast<std::chrono::seconds>(clock->now() - *state->last_send) >= kAutoSendSpacing;
  }

  void check() {
    if (state->errors->load() == 0) return;
    if (!spaced_out()) return;
    // A keychain that cannot be read counts as nobody signed in, for this look only.
    auto token = security::keychain_get(security::SESSION_ACCESS);
    if (!token || !token->has_value()) return;
    const uint64_t count = state->errors->exchange(0);
    {
      std::lock_guard lock(state->mutex);
      state->last_send = clock->now();
    }
    MV_INFO(kLogTarget, "auto-send threshold tripped — uploading bundle", log::kv("error_count", count));
    auto sent = [&]() -> Result<std::string> {
      const UploadOptions upload = MV_TRY(options());
      return send_diagnostic_bundle_internal(auto_send_args(count), *pool, upload);
    }();
    if (sent)
      MV_INFO(kLogTarget, "auto-send bundle uploaded", log::text("bundle_id", *sent));
    else
      MV_WARN(kLogTarget, "auto-send bundle failed; will retry after cooldown", log::text("error", sent.error().display()));
  }
};

}  // namespace

std::shared_ptr<AutoSendClock> runtime_auto_send_clock() { return std::make_shared<RuntimeClock>(); }

SendDiagnosticBundleArgs auto_send_args(uint64_t error_count) {
  SendDiagnosticBundleArgs args;
  // The platform this program runs on; the server groups bundles by it.
  args.os = "linux";
  args.os_version = "background";
  args.locale = "background";
  args.last_error_variant = "auto_error_count_threshold";
  args.last_error_message = fmt::format("{} ERROR events logged since the last bundle", error_count);
  args.note = "[auto-send]";
  args.triggered_automatically = true;
  return args;
}

void auto_send_loop(std::shared_ptr<AutoSendState> state, std::shared_ptr<db::DbPool> pool,
                    std::shared_ptr<AutoSendClock> clock, std::function<Result<UploadOptions>()> options) {
  auto sender = std::make_shared<Sender>();
  sender->state = std::move(state);
  sender->pool = std::move(pool);
  sender->clock = std::move(clock);
  sender->options = std::move(options);
  sender->first_tick = sender->clock->now() + kAutoSendFirstWait;
  sender->schedule(0);
}

}  // namespace marvolt::diagnostic
