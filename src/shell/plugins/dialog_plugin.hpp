// The native save dialog as a back-end service. The window host installs its own (a file
// chooser on the main loop); a host without a window has none, and a request to it is dropped
// unanswered. Test builds may install one that answers a fixed path.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::shell::plugins {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// The dialog's outcome: the chosen location (a local path or a URI), or none when cancelled.
using SaveDialogDone = std::function<void(std::optional<std::string>)>;

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog with the filters in order and the suggested name, and calls `done` once
  // with its outcome. An implementation may also drop `done` without calling it.
  virtual void show(std::vector<DialogFilter> filters, std::string suggested_name, SaveDialogDone done) = 0;
};

// The dialog of the running host; none until a host installs one.
void set_save_dialog(std::shared_ptr<SaveDialog> dialog);
std::shared_ptr<SaveDialog> save_dialog();

// Answers every request with `path`; an empty path cancels.
std::shared_ptr<SaveDialog> fixed_save_dialog(std::string path);

// Asks the installed dialog and waits for its outcome. Io "save dialog channel closed
// unexpectedly" when the dialog went without answering (or there is none); Io "invalid save
// path: {}" when the chosen location is not a local file.
Result<std::optional<std::string>> ask_save_path(std::vector<DialogFilter> filters, std::string suggested_name);

}  // namespace marvolt::shell::plugins

MV_RECORD(marvolt::shell::plugins::DialogFilter, name, extensions);
