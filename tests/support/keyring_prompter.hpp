// A stand-in for the desktop's password window of the GNOME keyring: it owns the system
// prompter's name ("org.gnome.keyring.SystemPrompter") on a private session bus and serves the
// prompter's protocol from a thread of the test process, as gcr's prompter does for a desktop.
// A prompt the keyring asks for stays open, as a window waiting for a person, until the test
// answers it: with a password, sent back through the prompter's secret exchange, or dismissed.
#pragma once

#include <memory>
#include <string>

namespace marvolt::testing {

class KeyringPrompter {
 public:
  explicit KeyringPrompter(const std::string& bus_address);
  ~KeyringPrompter();
  KeyringPrompter(const KeyringPrompter&) = delete;
  KeyringPrompter& operator=(const KeyringPrompter&) = delete;

  // Whether the name is ours on the bus; false when the bus refused it.
  bool serving() const;
  // How many prompts the keyring has asked for, answered or not.
  int asked() const;
  // How many are open, waiting for an answer.
  int open() const;
  // Answers every open prompt: as typed and confirmed with `password`, or dismissed.
  void answer(const std::string& password);
  void dismiss();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace marvolt::testing
