// The engine's page cache for the whole process. Every connection keeps the pages it read,
// decrypted, in a cache of its own (a page is only ever used by the connection that read it),
// but all of those caches draw on one budget and give pages up in one least-recently-used
// order: a connection at work may take the whole budget while the others are idle, and the
// pages that go first are the ones nobody touched for the longest time, whichever connection
// read them. So four connections of one database hold no more than one would, and a report
// that needs every page it can keep still keeps as many as before.
//
// An in-memory database (a temporary table, with temporary storage in memory as SQLCipher
// builds the engine) keeps its only copy of its pages in the cache: they are never given up,
// and count against the budget like the others, so that the files' pages make room for them.
//
// Installed before the engine initialises (before main, and again as a no-op at every
// Connection::open); a connection's `PRAGMA cache_size` still bounds its own cache within the
// budget.
#pragma once

#include <cstddef>

namespace marvolt::db {

// The budget of the whole process, in bytes of cached pages with their bookkeeping.
inline constexpr size_t kPageCacheBudget = size_t{256} << 20;

// Puts the cache in place of the engine's own; true when it is in place (false only when the
// engine initialised before it could be installed).
bool install_page_cache();

struct PageCacheUse {
  size_t bytes = 0;  // the pages of every connection, with their bookkeeping
  size_t pages = 0;
};
PageCacheUse page_cache_use();

size_t page_cache_budget();
// Sets the budget (tests); pages beyond it are given up at once, the least recently used first.
void set_page_cache_budget(size_t bytes);

// Gives up the least recently used pages no connection is using until the cache holds at most
// `keep` bytes, and hands their memory back to the allocator. Pages in use stay, and so do
// in-memory databases'.
void shrink_page_cache(size_t keep);

}  // namespace marvolt::db
