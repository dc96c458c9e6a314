/*
 * Drives a device's program with a batch of numbered requests, and reads its database directly to
 * show what the commands left behind.
 */
#include "support/device_runs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace marvolt::testing {

std::vector<json> device_calls(const HeadlessApp& device, const std::map<std::string, std::string>& env,
                               const std::vector<std::pair<std::string, json>>& commands) {
  std::vector<json> requests;
  // Ids start at 1, so the reply to commands[0] is looked up as 1.
  for (size_t i = 0; i < commands.size(); ++i) requests.push_back(request(i + 1, commands[i].first, commands[i].second));
  const HeadlessRun run = device.run(requests, env);
  std::vector<json> out;
  for (size_t i = 0; i < commands.size(); ++i) {
    const json r = run.reply(i + 1);
    EXPECT_TRUE(r.contains("ok")) << commands[i].first << ": " << r.dump() << "\n" << run.process.err;
    // Pushed even for a failed command, which keeps out[i] paired with commands[i].
    out.push_back(r.value("ok", json()));
  }
  return out;
}

std::vector<std::string> device_rows(const HeadlessApp& device, const std::string& sql) {
  auto pool = device.open_database();
  auto conn = pool->get().value();
  // A row of 7, NULL and "x" becomes "7|NULL|x".
  return *db::query(*conn, sql, [](const db::Row& r) {
    std::string line;
    for (int i = 0; i < r.column_count(); ++i) {
      const db::Value v = r.value(i);
      line += (i ? "|" : "");
      if (auto* s = std::get_if<std::string>(&v.v)) line += *s;
      else if (auto* n = std::get_if<int64_t>(&v.v)) line += std::to_string(*n);
      else if (auto* d = std::get_if<double>(&v.v)) line += fmt::format("{}", *d);
      else if (std::holds_alternative<std::nullptr_t>(v.v)) line += "NULL";
      else line += "?";
    }
    return line;
  });
}

}  // namespace marvolt::testing
