// Requests held by a stalled server occupy no worker that other commands need.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "db/connection.hpp"
#include "http/client.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/test_db.hpp"

namespace marvolt::http {
namespace {

using testing::FakeServer;
using testing::Reply;

TEST(StalledServerTest, ADatabaseCommandAnswersWhileRequestsAreHeld) {
  FakeServer server;
  testing::ScopedClientHooks hooks(server);
  testing::TestDb db;
  auto gate = std::make_shared<testing::Gate>();
  server.route("GET", "/api/stalled", {Reply::json(200, "{}").held_by(gate)});

  runtime::Runtime& rt = runtime::Runtime::global();
  // More held requests than there are workers.
  const size_t held = std::max<size_t>(10, rt.worker_count() + 2);
  std::atomic<size_t> finished{0};
  std::vector<std::future<bool>> requests;
  for (size_t i = 0; i < held; ++i) {
    auto done = std::make_shared<std::promise<bool>>();
    requests.push_back(done->get_future());
    rt.spawn([done, &finished] {
      const bool ok = get_json<json>("/api/stalled", "tok").has_value();
      ++finished;
      done->set_value(ok);
    });
  }
  gate->await_waiting(held);

  // A command's body on the same workers: it runs while every request is still held.
  std::promise<int64_t> answer;
  size_t finished_when_answered = 0;
  rt.spawn([&] {
    auto conn = db.conn();
    auto count = db::query_optional(*conn, "SELECT COUNT(*) FROM artista", [](const db::Row& r) { return r.get<int64_t>(0); });
    finished_when_answered = finished.load();
    answer.set_value(count && *count ? **count : -1);
  });
  EXPECT_GE(answer.get_future().get(), 1);
  EXPECT_EQ(finished_when_answered, 0u);

  gate->release();
  for (auto& r : requests) EXPECT_TRUE(r.get());
}

// Threads that took tasks during one round of waits and are still busy with them when the waits
// end leave the next round its room: every worker held again, a queued task still finds a thread.
TEST(StalledServerTest, AStandInBusyWithATaskDoesNotStandInForTheNextWait) {
  FakeServer server;
  testing::ScopedClientHooks hooks(server);
  auto first = std::make_shared<testing::Gate>();
  auto second = std::make_shared<testing::Gate>();
  server.route("GET", "/api/first", {Reply::json(200, "{}").held_by(first)});
  server.route("GET", "/api/second", {Reply::json(200, "{}").held_by(second)});
  runtime::Runtime& rt = runtime::Runtime::global();
  const size_t workers = rt.worker_count();

  auto hold = [&rt](const char* path, size_t count) {
    std::vector<std::future<bool>> held;
    for (size_t i = 0; i < count; ++i) {
      auto done = std::make_shared<std::promise<bool>>();
      held.push_back(done->get_future());
      rt.spawn([done, path] { done->set_value(get_json<json>(path, "tok").has_value()); });
    }
    return held;
  };

  // Every worker waits on the server; their stand-ins each take a task that keeps them busy
  // after the waits end.
  auto first_requests = hold("/api/first", workers);
  first->await_waiting(workers);
  testing::Gate busy;
  for (size_t i = 0; i < workers; ++i) rt.spawn([&busy] { busy.wait(); });
  busy.await_waiting(workers);
  first->release();
  for (auto& r : first_requests) EXPECT_TRUE(r.get());

  // The workers wait again; a task queued behind them runs while the stand-ins are still busy.
  auto second_requests = hold("/api/second", workers);
  second->await_waiting(workers);
  std::promise<size_t> answered;
  auto answer = answered.get_future();
  rt.spawn([&] { answered.set_value(busy.waiting()); });
  const bool ran = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  busy.release();
  second->release();
  EXPECT_TRUE(ran);
  EXPECT_EQ(answer.get(), workers);
  for (auto& r : second_requests) EXPECT_TRUE(r.get());
}

}  // namespace
}  // namespace marvolt::http
