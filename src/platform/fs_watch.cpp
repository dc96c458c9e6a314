#include "platform/fs_watch.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "log/log.hpp"

namespace marvolt::platform {

namespace fs = std::filesystem;

void FsEventChannel::send(FsMessage m) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(m));
  }
  cv_.notify_one();
}

void FsEventChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

FsEventChannel::Received FsEventChannel::receive(FsMessage& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; })) return Received::Timeout;
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return Received::Message;
  }
  return Received::Closed;
}

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                           IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

struct RecursiveWatch::Impl {
  fs::path root;
  std::shared_ptr<FsEventChannel> channel;
  int fd = -1;
  int wake = -1;
  int root_wd = -1;
  std::unordered_map<int, fs::path> dirs;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      thread.join();
    }
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
    if (channel) channel->close();
  }

  // Watches the folder and every folder below it. With `report`, files already inside are
  // reported as created (they were made after the watch began, just before their folder was
  // seen).
  Result<void> add_tree(const fs::path& dir, bool report) {
    const int wd = inotify_add_watch(fd, dir.c_str(), kMask | IN_ONLYDIR);
    if (wd < 0) {
      const int e = errno;
      if (e == ENOENT || e == ENOTDIR) return {};  // gone again already
      if (e == ENOSPC) return fail(AppError::io("inotify watch limit reached (fs.inotify.max_user_watches): " + errno_text(e)));
      return fail(AppError::io(errno_text(e)));
    }
    dirs[wd] = dir;
    if (dir == root) root_wd = wd;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      const bool is_dir = it->is_directory(tec) && !it->is_symlink(tec);
      if (is_dir) {
        if (report) channel->send(FsEvent{FsEventKind::Create, {it->path()}});
        if (auto r = add_tree(it->path(), report); !r) return r;
      } else if (report) {
        channel->send(FsEvent{FsEventKind::Create, {it->path()}});
      }
    }
    return {};
  }

  void forget_below(const fs::path& dir) {
    for (auto it = dirs.begin(); it != dirs.end();) {
      const auto rel = it->second.lexically_relative(dir);
      if (!rel.empty() && *rel.begin() != "..") {
        inotify_rm_watch(fd, it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run() {
    log::set_thread_name("fs-watch");
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        channel->send(FsError{errno_text(errno)});
        break;
      }
      if (fds[1].revents) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        handle(*ev);
      }
    }
    channel->close();
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      channel->send(FsError{"file-system event queue overflowed; some changes were not seen"});
      return;
    }
    auto it = dirs.find(ev.wd);
    if (it == dirs.end()) return;
    const fs::path dir = it->second;
    if (ev.mask & IN_IGNORED) {
      dirs.erase(it);
      return;
    }
    if (ev.wd == root_wd && (ev.mask & IN_MOVE_SELF)) {
      channel->send(FsEvent{FsEventKind::Rename, {root}});
      return;
    }
    if (ev.wd == root_wd && (ev.mask & IN_DELETE_SELF)) {
      channel->send(FsEvent{FsEventKind::Remove, {root}});
      return;
    }
    if (ev.len == 0) return;  // events of a folder about itself are reported by its parent
    const fs::path path = dir / ev.name;
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    if (ev.mask & IN_CREATE) {
      channel->send(FsEvent{FsEventKind::Create, {path}});
      if (is_dir)
        if (auto r = add_tree(path, true); !r) channel->send(FsError{r.error().message()});
    } else if (ev.mask & IN_DELETE) {
      channel->send(FsEvent{FsEventKind::Remove, {path}});
    } else if (ev.mask & IN_MOVED_FROM) {
      if (is_dir) forget_below(path);
      channel->send(FsEvent{FsEventKind::Rename, {path}});
    } else if (ev.mask & IN_MOVED_TO) {
      channel->send(FsEvent{FsEventKind::Rename, {path}});
      if (is_dir)
        if (auto r = add_tree(path, false); !r) channel->send(FsError{r.error().message()});
    } else if (ev.mask & IN_CLOSE_WRITE) {
      channel->send(FsEvent{FsEventKind::Written, {path}});
    } else {
      channel->send(FsEvent{FsEventKind::Other, {path}});
    }
  }
};

Result<std::unique_ptr<RecursiveWatch>> RecursiveWatch::start(
    const fs::path& root, std::shared_ptr<FsEventChannel> channel) {
  auto impl = std::make_unique<Impl>();
  impl->root = root;
  impl->channel = std::move(channel);
  impl->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (impl->fd < 0) return fail(AppError::io(errno_text(errno)));
  impl->wake = eventfd(0, EFD_CLOEXEC);
  if (impl->wake < 0) return fail(AppError::io(errno_text(errno)));
  MV_TRYV(impl->add_tree(root, false));
  if (impl->root_wd < 0) return fail(AppError::io(std::string("cannot watch ") + root.string()));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<RecursiveWatch>(new RecursiveWatch(std::move(impl)));
}

RecursiveWatch::RecursiveWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecursiveWatch::~RecursiveWatch() = default;

}  // namespace marvolt::platform
