// How the program makes a file last. Every write that must survive a crash or a power cut goes
// through the routines below, and they reach the file system only through `Storage`: the
// system's own calls in the program, a form of the tests' that records, fails or undoes them
// in the test build (tests/support/durable_journal.hpp).
//
// The order is always the same: the bytes go to a new file under a temporary name in the
// destination folder, the file is synced, it gets its name (replacing the old file, or only
// where the name is free), and the folder is synced; only then is the write answered, so that
// a caller that records the file (a database row, a reply) never records more than the disk
// keeps.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marvolt {

// Whether writing a file may create the folders on its way.
enum class MissingFolders { create, refuse };

}  // namespace marvolt

namespace marvolt::durable {

// The calls a durable write is made of. Each answers 0 or the errno of its failure; write
// answers the bytes written or minus the errno.
class Storage {
 public:
  virtual ~Storage() = default;
  // A new file, created exclusively (never an existing name, never through a link), open for
  // writing; the descriptor goes to `fd`.
  virtual int create(const std::filesystem::path& path, unsigned mode, int& fd);
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int sync(int fd);
  virtual int close(int fd);
  // Renames `from` over `to`, replacing what is there.
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Gives the file `from` the name `to` only when that name is free (EEXIST otherwise), and
  // takes its old name away.
  virtual int move_new(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual int remove(const std::filesystem::path& path);
  virtual int sync_folder(const std::filesystem::path& folder);
};

// The storage in force: the system's, unless a test has put its own in place.
Storage& storage();
// Puts `replacement` in place (nullptr: the system's again). The caller keeps it alive and
// swaps it only while no durable write runs.
void use_storage(Storage* replacement);

// Writes the bytes to a temporary beside `path` ("<name>.tmp-<12 hex>"), syncs it, renames it
// over `path` and syncs the folder, so that `path` is the old file or the whole new one, and
// the new one survives a power cut once this answers. The file gets `mode` (less the umask).
// With MissingFolders::create the parent directories are made first; with refuse a missing
// folder is an error and nothing is created. A failure removes the temporary; its error is an
// I/O error holding the system's text (a failed folder sync after the rename included: the
// file is in place then, but the disk may not keep it).
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                          MissingFolders folders = MissingFolders::create);

// Whether `name` is a temporary that replace_file leaves beside `target_name` when the program
// stops in the middle ("config.json.tmp-1a2b3c4d5e6f" for "config.json").
bool is_replace_leftover(std::string_view name, std::string_view target_name);

// Syncs the folder, so that the names made or removed in it last; the system's text on failure.
Result<void> sync_folder(const std::filesystem::path& folder);

// The step of create_file that failed: making the temporary, writing (or closing) it, syncing
// it, giving it the name, syncing the folder.
enum class CreateStep { temporary, write, sync, name, folder_sync };

// Writes a new file that must not exist yet: the bytes under a temporary name beside it
// ("<name>.new-<16 hex>"), synced, then moved to `path` only where that name is free, and the
// folder synced. Answers 0 or the errno, with the step that failed in `failed_step` when given;
// EEXIST at CreateStep::name when the name is taken (nothing is changed then). After a failure
// neither the temporary nor the name is left.
int create_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                CreateStep* failed_step = nullptr);

// Whether `name` is a temporary that create_file leaves beside `target_name` when the program
// stops in the middle.
bool is_create_leftover(std::string_view name, std::string_view target_name);
// The name of the file a create_file temporary was for ("a.json" for "a.json.new-<16 hex>"); none
// when `name` is no such temporary.
std::optional<std::string_view> create_leftover_target(std::string_view name);

// A copy of a file under a temporary name in the folder where it is to stay, synced, until it
// gets its name. While it is staged, its temporary is locked, so that a sweep of leftovers
// (remove_leftover_copies) passes it by; dropped unpublished, it is removed.
class StagedCopy {
 public:
  // Copies the source into the folder. The error is an I/O error with the system's text.
  static Result<StagedCopy> make(const std::filesystem::path& source, const std::filesystem::path& folder);
  StagedCopy(StagedCopy&& other) noexcept;
  StagedCopy& operator=(StagedCopy&&) = delete;
  ~StagedCopy();

  // Gives the copy the name in its folder when no file has it, and syncs the folder: true once
  // done, false when the name is taken (the copy stays staged for another name).
  Result<bool> publish(const std::string& name);
  // Puts the copy in place of the file at `target` in its folder, and syncs the folder.
  Result<void> replace(const std::filesystem::path& target);

  const std::filesystem::path& temporary() const { return temporary_; }
  uint64_t size() const { return size_; }

 private:
  StagedCopy(std::filesystem::path folder, std::filesystem::path temporary, int fd, uint64_t size)
      : folder_(std::move(folder)), temporary_(std::move(temporary)), fd_(fd), size_(size) {}
  void finish();

  std::filesystem::path folder_;
  std::filesystem::path temporary_;
  int fd_ = -1;  // held open, and locked, while staged
  uint64_t size_ = 0;
  bool published_ = false;
};

// What a failed publish says when the folder's file system refused the name itself.
inline constexpr std::string_view kNameRefused = "the folder's file system does not accept this name";
// Whether a failed publish is that refusal (the copy then stays staged for another name).
bool is_refused_name(const AppError& error);

// Whether `name` is the temporary of a staged copy (".mv-copy-<16 hex>").
bool is_copy_leftover(std::string_view name);

// Removes, in the folder alone (not below it), the temporaries of copies that a run stopped in
// the middle of left behind; a copy staged right now is passed by. How many were removed.
size_t remove_leftover_copies(const std::filesystem::path& folder);

// Removes, in the folder alone, the files whose names `is_leftover` accepts (regular files
// only; links and folders are never touched). How many were removed.
size_t remove_leftovers(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& is_leftover);

}  // namespace marvolt::durable
