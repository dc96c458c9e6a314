#include "db/page_cache.hpp"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <sqlite3.h>

namespace marvolt::db {

namespace shared_page_cache {

// A lock held for a few instructions: the cache's owner takes it on every page it fetches and
// gives back, and another connection only to take the cache's oldest page. One atomic exchange
// to take it and a plain store to give it back: a mutex costs twice that on every page.
class SpinLock {
 public:
  void lock() {
    for (int spins = 0; held_.exchange(true, std::memory_order_acquire);) {
      while (held_.load(std::memory_order_relaxed)) {
        // The holder may have lost its core: let it run.
        if (++spins > 64) sched_yield();
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct Cache;

// One cached page: this header, then the page's bytes, then the engine's extra bytes. The
// engine's handle is the first member, so the handle's address is the page's.
struct alignas(16) Page {
  sqlite3_pcache_page handle;
  Cache* cache;
  Page* next_in_bucket;
  Page* newer;  // the order of the pages not in use, most recent first
  Page* older;
  uint64_t stamp;  // when it was last given back, on the coarse monotonic clock
  unsigned key;
  bool in_use;
};

constexpr uint64_t kNoPage = std::numeric_limits<uint64_t>::max();

uint64_t coarse_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

// The pages of one connection's database (its main file, or a temporary one). Only the
// connection's own thread adds pages or uses them; any thread may take its oldest page not in
// use, under `lock`.
struct Cache {
  Cache(int page_size, int extra_size, bool purgeable)
      : page_size(static_cast<size_t>(page_size)),
        extra_size(static_cast<size_t>(extra_size)),
        charge(sizeof(Page) + this->page_size + this->extra_size),
        purgeable(purgeable),
        buckets(64, nullptr) {}

  const size_t page_size, extra_size;
  const size_t charge;  // the bytes one page takes
  // In-memory databases keep their pages here alone: none of them is ever given up.
  const bool purgeable;

  SpinLock lock;
  size_t max_pages = 0;  // the connection's cache_size, in pages
  size_t pages = 0;      // in use or not
  size_t in_use = 0;
  std::vector<Page*> buckets;
  Page* newest = nullptr;  // of the pages not in use
  Page* oldest_page = nullptr;
  // The stamp of `oldest_page`, read without the lock to choose whose page goes first.
  std::atomic<uint64_t> oldest{kNoPage};

  size_t bucket_of(unsigned key) const { return key & (buckets.size() - 1); }

  Page* find(unsigned key) const {
    for (Page* p = buckets[bucket_of(key)]; p; p = p->next_in_bucket)
      if (p->key == key) return p;
    return nullptr;
  }

  void insert(Page* p) {
    if (pages >= buckets.size()) grow();
    Page*& head = buckets[bucket_of(p->key)];
    p->next_in_bucket = head;
    head = p;
    ++pages;
  }

  void grow() {
    std::vector<Page*> larger(buckets.size() * 2, nullptr);
    for (Page* p : buckets) {
      while (p) {
        Page* next = p->next_in_bucket;
        Page*& head = larger[p->key & (larger.size() - 1)];
        p->next_in_bucket = head;
        head = p;
        p = next;
      }
    }
    buckets.swap(larger);
  }

  void remove(Page* p) {
    for (Page** at = &buckets[bucket_of(p->key)]; *at; at = &(*at)->next_in_bucket) {
      if (*at == p) {
        *at = p->next_in_bucket;
        --pages;
        return;
      }
    }
  }

  void note_oldest() { oldest.store(oldest_page ? oldest_page->stamp : kNoPage, std::memory_order_relaxed); }

  // A page given back goes to the front of the line.
  void push_newest(Page* p) {
    p->in_use = false;
    p->stamp = coarse_now();
    p->older = newest;
    p->newer = nullptr;
    if (newest) newest->newer = p;
    newest = p;
    if (!oldest_page) {
      oldest_page = p;
      note_oldest();
    }
  }

  // Takes a page not in use out of the line.
  void unlink(Page* p) {
    const bool was_oldest = p == oldest_page;
    if (p->newer) p->newer->older = p->older;
    else newest = p->older;
    if (p->older) p->older->newer = p->newer;
    else oldest_page = p->newer;
    p->newer = p->older = nullptr;
    if (was_oldest) note_oldest();
  }

  // Takes the page out of the cache altogether, whether in use or not.
  void drop(Page* p) {
    if (p->in_use) --in_use;
    else unlink(p);
    remove(p);
  }

  // The oldest page not in use, out of the cache; none when every page is in use.
  Page* take_oldest() {
    Page* p = oldest_page;
    if (!p) return nullptr;
    drop(p);
    return p;
  }
};

// Every cache whose pages may be given up, and the bytes their pages take together.
struct Registry {
  std::mutex mutex;  // taken before a cache's lock, never after
  std::vector<Cache*> caches;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: connections may close during exit
  return *r;
}

std::atomic<size_t> g_bytes{0};
std::atomic<size_t> g_pages{0};
std::atomic<size_t> g_budget{kPageCacheBudget};

Page* allocate(Cache& c) {
  void* block = std::malloc(c.charge);
  if (!block) return nullptr;
  auto* p = static_cast<Page*>(block);
  p->handle.pBuf = reinterpret_cast<char*>(block) + sizeof(Page);
  p->handle.pExtra = static_cast<char*>(p->handle.pBuf) + c.page_size;
  g_bytes.fetch_add(c.charge, std::memory_order_relaxed);
  g_pages.fetch_add(1, std::memory_order_relaxed);
  return p;
}

// A page out of every cache, its memory handed back; `charge` is its cache's.
void release(Page* p, size_t charge) {
  g_bytes.fetch_sub(charge, std::memory_order_relaxed);
  g_pages.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

void release_all(std::vector<Page*>& pages, const Cache& c) {
  for (Page* p : pages) release(p, c.charge);
  pages.clear();
}

// The page not in use that was given back the longest time ago, in any cache, out of its cache;
// none when every page is in use. Its cache's charge is put in `charge`.
Page* take_least_recent(size_t& charge) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  // A cache seen with a page may have used it meanwhile: a few looks, then none.
  for (int look = 0; look < 8; ++look) {
    Cache* from = nullptr;
    uint64_t stamp = kNoPage;
    for (Cache* c : r.caches) {
      const uint64_t s = c->oldest.load(std::memory_order_relaxed);
      if (s < stamp) {
        stamp = s;
        from = c;
      }
    }
    if (!from) return nullptr;
    std::lock_guard cache_guard(from->lock);
    if (Page* p = from->take_oldest()) {
      charge = from->charge;
      return p;
    }
  }
  return nullptr;
}

// Gives up the least recently used pages until the cache holds at most `keep` bytes.
void shrink_to(size_t keep) {
  while (g_bytes.load(std::memory_order_relaxed) > keep) {
    size_t charge = 0;
    Page* p = take_least_recent(charge);
    if (!p) return;
    release(p, charge);
  }
}

// ---- the engine's interface ------------------------------------------------------------------

Cache* of(sqlite3_pcache* c) { return reinterpret_cast<Cache*>(c); }

int init(void*) { return SQLITE_OK; }
void shutdown(void*) {}

sqlite3_pcache* create(int page_size, int extra_size, int purgeable) {
  auto* c = new (std::nothrow) Cache(page_size, extra_size, purgeable != 0);
  if (!c) return nullptr;
  if (c->purgeable) {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.caches.push_back(c);
  }
  return reinterpret_cast<sqlite3_pcache*>(c);
}

void cache_size(sqlite3_pcache* pc, int n) {
  Cache& c = *of(pc);
  std::vector<Page*> out;
  {
    std::lock_guard guard(c.lock);
    c.max_pages = static_cast<size_t>(std::max(n, 0));
    if (c.purgeable) {
      while (c.pages > c.max_pages) {
        Page* p = c.take_oldest();
        if (!p) break;
        out.push_back(p);
      }
    }
  }
  release_all(out, c);
}

int page_count(sqlite3_pcache* pc) {
  Cache& c = *of(pc);
  std::lock_guard guard(c.lock);
  return static_cast<int>(c.pages);
}

// The engine's createFlag: 0 only looks; 1 adds the page when that is easy, and answers none
// when most of the connection's own cache is in use, so that the engine first writes out pages
// a transaction changed; 2 adds it however it can.
sqlite3_pcache_page* fetch(sqlite3_pcache* pc, unsigned key, int create) {
  Cache& c = *of(pc);
  Page* fresh = nullptr;
  {
    std::lock_guard guard(c.lock);
    if (Page* p = c.find(key)) {
      if (!p->in_use) {
        c.unlink(p);
        p->in_use = true;
        ++c.in_use;
      }
      return &p->handle;
    }
    if (create == 0) return nullptr;
    if (c.purgeable && create == 1 && c.max_pages > 0 && c.in_use >= c.max_pages - c.max_pages / 10) return nullptr;
    // At its own bound the connection gives up its own oldest page.
    if (c.purgeable && c.pages >= c.max_pages) fresh = c.take_oldest();
  }
  size_t charge = c.charge;
  if (!fresh && c.purgeable && g_bytes.load(std::memory_order_relaxed) + c.charge > g_budget.load(std::memory_order_relaxed))
    fresh = take_least_recent(charge);
  if (fresh && charge != c.charge) {
    release(fresh, charge);  // a page of another size: its memory is no use here
    fresh = nullptr;
  }
  if (!fresh) fresh = allocate(c);
  if (!fresh) return nullptr;
  // An in-memory database's pages count too: the cached pages of files make room for them.
  if (!c.purgeable && g_bytes.load(std::memory_order_relaxed) > g_budget.load(std::memory_order_relaxed))
    shrink_to(g_budget.load(std::memory_order_relaxed));
  fresh->cache = &c;
  fresh->key = key;
  fresh->in_use = true;
  fresh->newer = fresh->older = nullptr;
  // The engine tells a page it has not set up yet by the first pointer of its extra bytes.
  std::memset(fresh->handle.pExtra, 0, sizeof(void*));
  std::lock_guard guard(c.lock);
  c.insert(fresh);
  ++c.in_use;
  return &fresh->handle;
}

void unpin(sqlite3_pcache* pc, sqlite3_pcache_page* handle, int discard) {
  Cache& c = *of(pc);
  auto* p = reinterpret_cast<Page*>(handle);
  bool over = false;
  {
    std::lock_guard guard(c.lock);
    if (discard || !c.purgeable || c.pages > c.max_pages) {
      c.drop(p);
    } else {
      --c.in_use;
      c.push_newest(p);
      over = g_bytes.load(std::memory_order_relaxed) > g_budget.load(std::memory_order_relaxed);
      p = nullptr;
    }
  }
  if (p) release(p, c.charge);
  // Pages beyond the budget were added while every page was in use (a large transaction's):
  // they go as soon as they may, the least recently used first.
  if (over) shrink_to(g_budget.load(std::memory_order_relaxed));
}

void rekey(sqlite3_pcache* pc, sqlite3_pcache_page* handle, unsigned, unsigned new_key) {
  Cache& c = *of(pc);
  auto* p = reinterpret_cast<Page*>(handle);
  Page* displaced = nullptr;
  {
    std::lock_guard guard(c.lock);
    if (Page* there = c.find(new_key); there && there != p) {
      c.drop(there);
      displaced = there;
    }
    c.remove(p);
    p->key = new_key;
    c.insert(p);
  }
  if (displaced) release(displaced, c.charge);
}

void truncate(sqlite3_pcache* pc, unsigned limit) {
  Cache& c = *of(pc);
  std::vector<Page*> out;
  {
    std::lock_guard guard(c.lock);
    for (Page* head : c.buckets)
      for (Page* p = head; p; p = p->next_in_bucket)
        if (p->key >= limit) out.push_back(p);
    for (Page* p : out) c.drop(p);
  }
  release_all(out, c);
}

void shrink(sqlite3_pcache* pc) {
  Cache& c = *of(pc);
  std::vector<Page*> out;
  {
    std::lock_guard guard(c.lock);
    while (Page* p = c.take_oldest()) out.push_back(p);
  }
  release_all(out, c);
}

void destroy(sqlite3_pcache* pc) {
  Cache* c = of(pc);
  if (c->purgeable) {
    // Once out of the list no other connection reaches its pages.
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    std::erase(r.caches, c);
  }
  std::vector<Page*> out;
  for (Page* head : c->buckets)
    for (Page* p = head; p; p = p->next_in_bucket) out.push_back(p);
  release_all(out, *c);
  delete c;
}

const sqlite3_pcache_methods2 kMethods = {
    2, nullptr, init, shutdown, create, cache_size, page_count, fetch, unpin, rekey, truncate, destroy, shrink,
};

}  // namespace shared_page_cache

bool install_page_cache() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] { installed = sqlite3_config(SQLITE_CONFIG_PCACHE2, &shared_page_cache::kMethods) == SQLITE_OK; });
  return installed;
}

PageCacheUse page_cache_use() {
  return {shared_page_cache::g_bytes.load(std::memory_order_relaxed),
          shared_page_cache::g_pages.load(std::memory_order_relaxed)};
}

size_t page_cache_budget() { return shared_page_cache::g_budget.load(std::memory_order_relaxed); }

void set_page_cache_budget(size_t bytes) {
  shared_page_cache::g_budget.store(bytes, std::memory_order_relaxed);
  shared_page_cache::shrink_to(bytes);
}

void shrink_page_cache(size_t keep) { shared_page_cache::shrink_to(keep); }

namespace {

// Before main, so that no use of the engine anywhere in the process comes first.
[[maybe_unused]] const bool g_page_cache_at_start = install_page_cache();

}  // namespace

}  // namespace marvolt::db
