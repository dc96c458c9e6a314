#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace marvolt::log
