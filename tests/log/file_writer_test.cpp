#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "log/file_writer.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::log {
namespace {

// Every line of the daily file stays one JSON object with all its fields, whatever its texts
// hold: a sensitive name at the end of a value, with `=` or `:` and nothing after it, is the
// end of that value and not the start of a quoted secret; a value ending in an escaped quote
// or a backslash is replaced whole or redacted as the text it is. No secret reaches the file.
TEST(JsonFileLayerTest, EachLineStaysOneJsonObjectWithItsFieldsWhateverTheRedactionMeets) {
  struct Case {
    Fields fields;
    Fields span_fields;
    json expected;  // the line's "fields" beside "message", and the span's beside "name"
    json expected_span;
  };
  const std::vector<Case> cases = {
      {{text("message", "GET /x?token="), text("target", "client")},
       {},
       {{"field.message", "GET /x?token="}, {"target", "client"}},
       nullptr},
      {{text("variant", "V_mid password:"), text("message", "next field")},
       {},
       {{"variant", "V_mid password:"}, {"field.message", "next field"}},
       nullptr},
      {{text("message", "invalid password: "), kv("attempt", 2)},
       {{"login", "invalid password: "}},
       {{"field.message", "invalid password: "}, {"attempt", 2}},
       {{"login", "invalid password: "}}},
      {{kv("token", "hunter2\""), kv("password", "hunter2\\")},
       {{"token", "hunter2\""}},
       {{"token", "<REDACTED>"}, {"password", "<REDACTED>"}},
       {{"token", "<REDACTED>"}}},
      {{text("message", "retry with token=hunter2\""), text("error", "api_key=hunter2\\")},
       {{"request", "password: \"hunter2\\\"\" then token="}},
       {{"field.message", "retry with token=<REDACTED>\""}, {"error", "api_key=<REDACTED>\\"}},
       {{"request", "password: \"<REDACTED>\" then token="}}},
      {{text("message", R"(body {"password":"hunter2\"x"} sent)")},
       {},
       {{"field.message", R"(body {"password":"<REDACTED>"x"} sent)"}},
       nullptr},
  };
  testing::TempDir dir;
  auto writer = RollingFileWriter::open(dir.path(), "marvolt.log").value();
  JsonFileLayer layer(writer);
  for (const auto& c : cases) {
    SpanData span;
    span.name = "report_client_error";
    span.fields = c.span_fields;
    const SpanStack spans = c.span_fields.empty() ? SpanStack{} : SpanStack{&span};
    layer.on_event(Event{Level::Error, "client", "client-reported error", c.fields, std::chrono::system_clock::now()},
                   spans);
  }
  writer->flush();

  std::vector<std::string> lines;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    std::ifstream in(f.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].find("hunter2"), std::string::npos);
    const json line = json::parse(lines[i], nullptr, false);
    ASSERT_TRUE(line.is_object());
    EXPECT_EQ(line["level"], "ERROR");
    EXPECT_EQ(line["target"], "client");
    json fields = {{"message", "client-reported error"}};
    fields.update(cases[i].expected);
    EXPECT_EQ(line["fields"], fields);
    if (cases[i].expected_span.is_null()) {
      EXPECT_FALSE(line.contains("span"));
    } else {
      json span = cases[i].expected_span;
      span["name"] = "report_client_error";
      EXPECT_EQ(line["span"], span);
      EXPECT_EQ(line["spans"], json::array({span}));
    }
  }
}

// However much is logged, the folder stays within its bound: a day's file that reaches its own
// bound is kept under a number and a new one begins, and the oldest files go first, earlier days'
// before today's; the newest lines are always in the file being written.
TEST(RollingFileWriterTest, TheFolderStaysWithinItsBoundAndKeepsTheNewestLines) {
  testing::TempDir dir;
  const auto write_file = [&](const std::string& name, size_t bytes) {
    std::ofstream(dir.path() / name) << std::string(bytes, 'x');
  };
  write_file("marvolt.log.2020-01-01", 3000);
  write_file("notes.txt", 50000);  // not a log file: never counted, never removed
  const LogFileBounds bounds{.file_bytes = 1000, .folder_bytes = 4000};
  auto writer = RollingFileWriter::open(dir.path(), "marvolt.log", bounds).value();
  for (int i = 0; i < 500; ++i) writer->write(fmt::format("{{\"line\":{:05}}}\n", i));  // 14 bytes each
  writer->flush();
  writer->shutdown();

  uint64_t total = 0;
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = f.path().filename().string();
    if (!name.starts_with("marvolt.log")) continue;
    names.push_back(name);
    total += std::filesystem::file_size(f.path());
    EXPECT_LE(std::filesystem::file_size(f.path()), bounds.file_bytes) << name;
  }
  EXPECT_LE(total, bounds.folder_bytes + bounds.file_bytes) << ::testing::PrintToString(names);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "marvolt.log.2020-01-01"));
  EXPECT_GE(names.size(), 3u) << ::testing::PrintToString(names);  // today's and at least two kept before it
  const std::string today = "marvolt.log." + utc_date(std::chrono::system_clock::now());
  std::ifstream in(dir.path() / today);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  EXPECT_EQ(last, R"({"line":00499})");
}

}  // namespace
}  // namespace marvolt::log
