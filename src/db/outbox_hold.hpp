// While a user switch hands the store of a database over (the new session stored, the previous
// user's unsent changes dumped, the store wiped), its outbox takes no change: a write made then
// for the user leaving would be wiped without being in the dump, and one made for the user
// arriving would land in the leaving user's dump. Such a write fails, and its transaction rolls
// back, with the Sync error kStoreChangingHands. A write whose transaction had recorded its
// change before the hold began holds the write lock, so the switch's own transaction, which
// begins after, waits for it and finds the change in the outbox. Holds on one database nest;
// any thread. (The check is made by db::enqueue and its kin, db/outbox.cpp.)
#pragma once

#include <filesystem>
#include <string>

namespace marvolt::db {

inline constexpr const char* kStoreChangingHands =
    "another user is signing in on this computer: the change was not saved; try again once the sign-in has ended";

class OutboxHold {
 public:
  explicit OutboxHold(const std::filesystem::path& database);
  ~OutboxHold();
  OutboxHold(const OutboxHold&) = delete;
  OutboxHold& operator=(const OutboxHold&) = delete;

 private:
  std::string file_;
};

}  // namespace marvolt::db
