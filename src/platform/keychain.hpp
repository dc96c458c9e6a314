// Generic passwords addressed by service and account: the keychain as the back end uses it.
//
// Three stores stand behind one interface: the Secret Service (through libsecret) when a
// session bus and a secret service answer; private files (mode 0600 in a 0700 directory)
// beside the application data directory; and an in-memory store for tests. A data directory's
// items may be in either of the first two (it may have been used with and without a desktop
// keyring): start-up looks in both for the database key and keeps the process on the one that
// held it (choose_keychain_store); tests put their own stores in place.
//
// Failures are Keychain errors with the account and the store's own description:
// "Failed to create keyring entry for {}: {}", "Failed to read {}: {}",
// "Failed to store {}: {}", "Failed to delete {}: {}". A missing item is never a failure; an
// item whose keyring is locked is not a missing one: get() fails on it, find() tells it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/secret_string.hpp"

namespace marvolt::platform {

class KeychainStore {
 public:
  virtual ~KeychainStore() = default;

  // The item's text, none when there is no such item.
  Result<std::optional<SecretString>> get(std::string_view service, std::string_view account);
  // As get(), but an item that exists in a keyring left locked (no prompt could be shown, or it
  // was dismissed) is answered as `locked`, without text, instead of as a failure.
  struct Found {
    std::optional<SecretString> text;
    bool locked = false;
  };
  Result<Found> find(std::string_view service, std::string_view account);
  // Creates the item or replaces its text.
  Result<void> set(std::string_view service, std::string_view account, std::string_view secret);
  // Creates the item only when there is none, as one step against every other creator (threads
  // and processes): none when this call stored `secret`, or the text of the item that was
  // already there, which is left as it is. A failure to store is reported as set() does.
  Result<std::optional<SecretString>> create(std::string_view service, std::string_view account,
                                             std::string_view secret);
  // Deletes the item; an item that does not exist counts as deleted.
  Result<void> erase(std::string_view service, std::string_view account);

  // "secret-service", "file" or "memory".
  virtual const char* kind() const = 0;
  // The store as a message to the user names it: "the Secret Service", "the file store (<dir>)".
  virtual std::string place() const = 0;

 protected:
  // What a store reports: the store's own words for the failure, whether the item could not
  // even be addressed, and whether it exists in a locked keyring.
  struct Failure {
    std::string cause;
    bool at_entry = false;
    bool locked = false;
  };
  template <class T>
  using Outcome = std::expected<T, Failure>;
  static std::unexpected<Failure> failure(std::string cause, bool at_entry = false) {
    return std::unexpected(Failure{std::move(cause), at_entry});
  }
  static std::unexpected<Failure> locked_failure(std::string cause) {
    return std::unexpected(Failure{std::move(cause), false, true});
  }

  virtual Outcome<std::optional<SecretString>> do_get(std::string_view service, std::string_view account) = 0;
  virtual Outcome<void> do_set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // True when an item was deleted, false when there was none.
  virtual Outcome<bool> do_erase(std::string_view service, std::string_view account) = 0;
  // None when created, else the existing text. By default a read and a write under a lock
  // file of the user's (in the user's runtime directory), which every process of this program
  // takes for its creations; stores that can create atomically do so instead.
  virtual Outcome<std::optional<SecretString>> do_create(std::string_view service, std::string_view account,
                                                         std::string_view secret);
};

// Items kept in memory, for tests; any operation can be made to fail on purpose.
class MemoryKeychainStore final : public KeychainStore {
 public:
  enum class Op { Get, Set, Erase };

  explicit MemoryKeychainStore(std::string place = "the memory store") : place_(std::move(place)) {}

  const char* kind() const override { return "memory"; }
  std::string place() const override { return place_; }

  // Every later `op` on `account` fails with `cause` (as an addressing failure when
  // `at_entry`), until clear_failures().
  void fail(Op op, std::string account, std::string cause, bool at_entry = false);
  void clear_failures();
  // A locked keyring: its items are told as locked and nothing can be stored, until unlocked.
  void set_locked(bool locked);

  // Direct look at the contents, bypassing failure injection.
  bool contains(std::string_view service, std::string_view account) const;
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  size_t size() const;

 protected:
  Outcome<std::optional<SecretString>> do_get(std::string_view service, std::string_view account) override;
  Outcome<void> do_set(std::string_view service, std::string_view account, std::string_view secret) override;
  Outcome<bool> do_erase(std::string_view service, std::string_view account) override;
  // Fails as a write does (Op::Set).
  Outcome<std::optional<SecretString>> do_create(std::string_view service, std::string_view account,
                                                 std::string_view secret) override;

 private:
  std::optional<Failure> injected(Op op, std::string_view account) const;

  const std::string place_;
  bool locked_ = false;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, SecretString, std::less<>> items_;
  std::map<std::pair<Op, std::string>, Failure, std::less<>> failures_;
};

// One file per item in a directory only the user can enter. Writes go to a temporary file
// that is renamed over the item, so a reader sees the old or the new text and concurrent
// writers never mix; a creation links its temporary file to the item's name, which fails when
// the item exists. Looking for an item creates nothing. The first use that finds, stores or
// deletes an item logs one WARN: these secrets are protected by file permissions only.
class FileKeychainStore final : public KeychainStore {
 public:
  explicit FileKeychainStore(std::filesystem::path dir);

  // "<identifier>-keyring" beside the application data directory, under the same data home.
  static Result<std::filesystem::path> default_dir();

  const char* kind() const override { return "file"; }
  std::string place() const override;
  const std::filesystem::path& dir() const { return dir_; }

  // The file that holds an item.
  std::filesystem::path item_path(std::string_view service, std::string_view account) const;

  // Removes the temporaries that writes of items stopped in the middle left in the folder
  // ("<item>.new-<16 hex>", "<item>.tmp-<12 hex>"), and nothing else. How many went.
  size_t remove_leftovers() const;

 protected:
  Outcome<std::optional<SecretString>> do_get(std::string_view service, std::string_view account) override;
  Outcome<void> do_set(std::string_view service, std::string_view account, std::string_view secret) override;
  Outcome<bool> do_erase(std::string_view service, std::string_view account) override;
  Outcome<std::optional<SecretString>> do_create(std::string_view service, std::string_view account,
                                                 std::string_view secret) override;

 private:
  // Creates the directory (0700) on first need and checks that it is private. Without
  // `create`, a directory that does not exist is answered as false.
  Outcome<bool> ensure_dir(bool create = true);
  void warn_once();

  std::filesystem::path dir_;
  std::once_flag warned_;
  std::mutex dir_mutex_;
  bool dir_ready_ = false;
};

// The Secret Service store, or null when no session bus or no secret service answers; `why`
// then says which ("no session bus", or the bus's answer).
std::shared_ptr<KeychainStore> connect_secret_service(std::string* why = nullptr);

// The two places of this process's data directory: the session's Secret Service (connected at
// the first call; null when none answers, `why` telling why, or empty when there is none to
// ask at all, as in a test with one store) and the file store beside the data directory.
std::shared_ptr<KeychainStore> secret_service_keychain(std::string* why = nullptr);
std::shared_ptr<KeychainStore> file_keychain();

// The process's store: the one chosen for the data directory, else the Secret Service when one
// answers, else the file store.
std::shared_ptr<KeychainStore> keychain_store();
// Keeps every later item of the process in `store` (one of the two places).
void choose_keychain_store(std::shared_ptr<KeychainStore> store);

// Tests: one store for everything, standing for the file store, with no Secret Service to
// ask; null puts the machine's stores back.
void set_keychain_store(std::shared_ptr<KeychainStore> store);
// Tests: both places (a null Secret Service: none answers, `why` saying why); nothing chosen.
void set_keychain_stores(std::shared_ptr<KeychainStore> secret_service, std::shared_ptr<KeychainStore> files,
                         std::string why = "no session bus");

}  // namespace marvolt::platform
