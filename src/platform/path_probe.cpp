#include "platform/path_probe.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "runtime/runtime.hpp"

namespace marvolt::platform {

namespace {

using ProbeClock = std::chrono::steady_clock;

// One path's query while it is out.
struct OutQuery {
  std::optional<PathAnswer> answer;
  ProbeClock::time_point given_until;  // how long its first asker waits for it
};

struct OutQueries {
  std::mutex mutex;
  std::condition_variable answered;  // a query came back
  std::map<std::string, std::shared_ptr<OutQuery>> by_path;
};

// Never destroyed: a query that hangs may come back while the process ends.
OutQueries& out_queries() {
  static auto* queries = new OutQueries;
  return *queries;
}

PathAnswer query_path_now(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathAnswer::Missing;
  return S_ISDIR(st.st_mode) ? PathAnswer::Directory : PathAnswer::NotDirectory;
}

// Asks about the path, or shares the query about it that is already out. Called on the thread
// that may be held by the query.
PathAnswer ask_shared(const std::string& path, std::chrono::milliseconds wait) {
  OutQueries& all = out_queries();
  std::unique_lock lock(all.mutex);
  if (const auto it = all.by_path.find(path); it != all.by_path.end()) {
    const std::shared_ptr<OutQuery> query = it->second;
    all.answered.wait_until(lock, query->given_until, [&] { return query->answer.has_value(); });
    return query->answer.value_or(PathAnswer::NotAnswering);
  }
  auto query = std::make_shared<OutQuery>();
  query->given_until = ProbeClock::now() + wait;
  all.by_path.emplace(path, query);
  lock.unlock();
  const PathAnswer answer = query_path_now(path);
  lock.lock();
  query->answer = answer;
  all.by_path.erase(path);
  lock.unlock();
  all.answered.notify_all();
  return answer;
}

// What the asking thread and its caller share.
struct Questions {
  std::mutex mutex;
  std::condition_variable progressed;
  std::vector<PathAnswer> answers;
  bool given_up = false;  // the caller stopped waiting: nothing more is asked
};

void ask_in_turn(Questions& q, const std::vector<std::string>& paths, std::chrono::milliseconds wait) {
  for (const std::string& path : paths) {
    {
      std::lock_guard lock(q.mutex);
      if (q.given_up) return;
    }
    const PathAnswer answer = ask_shared(path, wait);
    {
      std::lock_guard lock(q.mutex);
      q.answers.push_back(answer);
    }
    q.progressed.notify_all();
    if (answer == PathAnswer::NotAnswering) return;
  }
}

}  // namespace

std::vector<PathAnswer> ask_paths(std::vector<std::string> paths, std::chrono::milliseconds wait) {
  const size_t count = paths.size();
  if (count == 0) return {};
  auto questions = std::make_shared<Questions>();
  auto list = std::make_shared<const std::vector<std::string>>(std::move(paths));
  try {
    std::thread([questions, list, wait] { ask_in_turn(*questions, *list, wait); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the queries are made here, and hold this thread as long as they take.
    ask_in_turn(*questions, *list, wait);
  }
  // The wait on the file system makes room for other commands on the workers.
  runtime::BlockingScope waiting;
  std::unique_lock lock(questions->mutex);
  for (;;) {
    const size_t seen = questions->answers.size();
    if (seen == count || (seen > 0 && questions->answers.back() == PathAnswer::NotAnswering)) break;
    // A query that does not come back in time is left to the asking thread, which stops after it.
    if (!questions->progressed.wait_for(lock, wait, [&] { return questions->answers.size() > seen; })) {
      questions->given_up = true;
      break;
    }
  }
  std::vector<PathAnswer> answers = questions->answers;
  answers.resize(count, PathAnswer::NotAnswering);
  return answers;
}

PathAnswer ask_path(const std::string& path, std::chrono::milliseconds wait) {
  return ask_paths({path}, wait).front();
}

}  // namespace marvolt::platform
