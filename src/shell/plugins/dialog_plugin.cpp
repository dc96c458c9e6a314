/*
 * Turns a callback-style save dialog into a blocking call that yields a local path, a cancellation
 * or an error. ask_save_path gives the installed dialog a callback tied to a one-shot Channel,
 * waits on its future and passes the chosen location through local_path. The installed dialog is
 * shared state guarded by dialog_mutex, which is released before the dialog is shown.
 */
#include "shell/plugins/dialog_plugin.hpp"

#include <future>
#include <mutex>

#include <fmt/format.h>

#include "runtime/runtime.hpp"

namespace marvolt::shell::plugins {

namespace {

std::mutex dialog_mutex;
std::shared_ptr<SaveDialog> installed;

using Outcome = std::optional<std::optional<std::string>>;  // none: the callback went unanswered

// The one-shot channel: answered by the callback, or closed when the last copy of it goes.
struct Channel {
  std::promise<Outcome> promise;
  bool answered = false;
  // Without this value the waiting future would throw broken_promise instead of yielding none.
  ~Channel() {
    if (!answered) promise.set_value(std::nullopt);
  }
};

class FixedSaveDialog final : public SaveDialog {
 public:
  explicit FixedSaveDialog(std::string path) : path_(std::move(path)) {}
  void show(std::vector<DialogFilter>, std::string, SaveDialogDone done) override {
    done(path_.empty() ? std::nullopt : std::optional<std::string>(path_));
  }

 private:
  std::string path_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A local path from what the dialog chose: a path as it is, or a file URI decoded.
Result<std::string> local_path(const std::string& chosen) {
  if (chosen.starts_with("/")) return chosen;
  constexpr std::string_view kFile = "file://";
  if (!chosen.starts_with(kFile))
    return fail(AppError::validation(fmt::format("not a local file location: {}", chosen)));
  std::string_view rest = std::string_view(chosen).substr(kFile.size());
  // Nine characters go, not ten, so that the slash stays: "localhost/tmp/a" becomes "/tmp/a".
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with("/"))
    return fail(AppError::validation(fmt::format("file location on another host: {}", chosen)));
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out.push_back(rest[i]);
      continue;
    }
    // Both digits must lie inside the text: in "/a%41" i is 2 and 4 < 5, giving 4 * 16 + 1 = 65,
    // 'A'; "/a%4" gives -1 and is refused.
    const int hi = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
    const int lo = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) return fail(AppError::validation(fmt::format("malformed escape in {}", chosen)));
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return fail(AppError::validation(fmt::format("NUL byte in {}", chosen)));
    out.push_back(c);
    i += 2;
  }
  return out;
}

}  // namespace

void set_save_dialog(std::shared_ptr<SaveDialog> dialog) {
  std::lock_guard lock(dialog_mutex);
  installed = std::move(dialog);
}

std::shared_ptr<SaveDialog> save_dialog() {
  std::lock_guard lock(dialog_mutex);
  return installed;
}

std::shared_ptr<SaveDialog> fixed_save_dialog(std::string path) {
  return std::make_shared<FixedSaveDialog>(std::move(path));
}

Result<std::optional<std::string>> ask_save_path(std::vector<DialogFilter> filters, std::string suggested_name) {
  std::future<Outcome> outcome;
  {
    // The block drops this function's own reference before the wait. If it were kept, a dialog
    // that releases its callback unanswered would leave get() waiting forever. With no dialog
    // installed, the channel closes at the end of the block.
    auto channel = std::make_shared<Channel>();
    outcome = channel->promise.get_future();
    if (const auto dialog = save_dialog()) {
      dialog->show(std::move(filters), std::move(suggested_name), [channel](std::optional<std::string> chosen) {
        // A second set_value would throw, so repeated calls are ignored.
        if (channel->answered) return;
        channel->answered = true;
        channel->promise.set_value(Outcome(std::move(chosen)));
      });
    }
  }
  Outcome got;
  {
    // The dialog waits on the person; the worker is handed back to the runtime meanwhile.
    runtime::BlockingScope waiting;
    got = outcome.get();
  }
  if (!got) return fail(AppError::io("save dialog channel closed unexpectedly"));
  // Outer level set, inner one empty: the dialog was cancelled, which counts as success without a
  // path.
  if (!*got) return std::optional<std::string>();
  auto path = local_path(**got);
  if (!path) return fail(AppError::io(fmt::format("invalid save path: {}", path.error().message())));
  return std::optional<std::string>(std::move(*path));
}

}  // namespace marvolt::shell::plugins
