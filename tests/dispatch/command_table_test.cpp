#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/json_tree.hpp"
#include "dispatch/command_table.hpp"
#include "support/log_capture.hpp"

namespace marvolt::dispatch {
namespace {

struct Counter {
  static constexpr const char* kStateName = "counter";
  int calls = 0;
};

Result<int32_t> add(int32_t a, std::optional<int32_t> b) { return a + b.value_or(0); }
Result<std::string> echo_text(std::string s) { return s; }
Result<void> refuse(std::string) { return fail(AppError::network_offline()); }
Result<int> count(Counter& c, std::vector<std::string> items) {
  ++c.calls;
  return static_cast<int>(items.size());
}
std::thread::id g_body_thread;
Result<void> record_thread() {
  g_body_thread = std::this_thread::get_id();
  return {};
}

class TestApp : public shell::AppHandle {
 public:
  void emit(std::string_view, const json&) override {}
};

struct Answer {
  bool ok = false;
  json value;
  bool answered = false;
  std::mutex m;
  std::condition_variable cv;

  shell::Responder responder() {
    return shell::Responder([this](bool o, json v) {
      std::lock_guard lock(m);
      ok = o;
      value = std::move(v);
      answered = true;
      cv.notify_all();
    });
  }
  void wait() {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered; });
  }
};

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.family("marvolt_lib::commands::test")
        .sync("add", add, {"a", "b"})
        .sync("echo_text", echo_text, {"s"})
        .sync("refuse", refuse, {"s"})
        .sync("count", count, {"items"})
        .async("count_async", count, {"items"});
  }

  json call(const std::string& cmd, const json& args, bool* ok = nullptr) {
    Answer a;
    shell::Invocation inv{cmd, args, a.responder(), app};
    table.find(cmd)->call(std::move(inv));
    a.wait();
    if (ok) *ok = a.ok;
    return a.value;
  }

  CommandTable table;
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
};

TEST_F(CommandTableTest, ArgumentErrorsUseTheFrameworkTexts) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* rejection;
  };
  const Case cases[] = {
      {"add", R"({})", "invalid args `a` for command `add`: command add missing required key a"},
      {"add", R"({"a":null})", "invalid args `a` for command `add`: invalid type: null, expected i32"},
      {"add", R"({"a":"1"})", "invalid args `a` for command `add`: invalid type: string \"1\", expected i32"},
      {"add", R"({"a":1.5})", "invalid args `a` for command `add`: invalid type: floating point `1.5`, expected i32"},
      {"add", R"({"a":2147483648})",
       "invalid args `a` for command `add`: invalid value: integer `2147483648`, expected i32"},
      {"add", R"({"a":1,"b":[1]})", "invalid args `b` for command `add`: invalid type: sequence, expected i32"},
      {"echo_text", R"({"s":{"x":1}})", "invalid args `s` for command `echo_text`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(call(c.cmd, json::parse(c.args), &ok), json(c.rejection)) << c.args;
    EXPECT_FALSE(ok);
  }
}

TEST_F(CommandTableTest, OptionalArgumentsAbsentOrNullAndExtraMembersIgnored) {
  EXPECT_EQ(call("add", json::parse(R"({"a":2})")), 2);
  EXPECT_EQ(call("add", json::parse(R"({"a":2,"b":null})")), 2);
  EXPECT_EQ(call("add", json::parse(R"({"a":2,"b":3,"zzz":true})")), 5);
}

TEST_F(CommandTableTest, FailuresAnswerTheAppErrorObject) {
  bool ok = true;
  EXPECT_EQ(call("refuse", json::parse(R"({"s":"x"})"), &ok).dump(), R"({"type":"NetworkOffline"})");
  EXPECT_FALSE(ok);
}

TEST_F(CommandTableTest, ManagedStateComesFromTheRegistryNeverFromArguments) {
  bool ok = true;
  EXPECT_EQ(call("count", json::parse(R"({"items":[]})"), &ok),
            "command count needs the counter state, which the application has not set up");
  auto counter = std::make_shared<Counter>();
  app->state().manage(counter);
  EXPECT_EQ(call("count", json::parse(R"({"items":["a","b"],"counter":5})")), 2);
  EXPECT_EQ(call("count_async", json::parse(R"({"items":["a"]})")), 1);
  EXPECT_EQ(counter->calls, 2);
  EXPECT_EQ(call("count", json::parse(R"({"items":"a"})")),
            "invalid args `items` for command `count`: invalid type: string \"a\", expected a sequence");
}

TEST_F(CommandTableTest, SynchronousBodiesRunOnTheCallerAsynchronousOnTheRuntime) {
  table.family("marvolt_lib::commands::test").sync("where_sync", record_thread).async("where_async", record_thread);
  EXPECT_EQ(call("where_sync", json::object()), nullptr);
  EXPECT_EQ(g_body_thread, std::this_thread::get_id());
  EXPECT_EQ(call("where_async", json::object()), nullptr);
  EXPECT_NE(g_body_thread, std::this_thread::get_id());
}

struct LoginRequest {
  std::string email;
  std::string password;
};
enum class Nivel { Inicial, Avanzado };
struct Alumno {
  std::string nombre;
  std::optional<Nivel> nivel;
};
struct GrupoInput {
  std::string nombre;
  std::vector<Alumno> alumnos;
  std::optional<std::map<std::string, int32_t>> cupos;
};
}  // namespace
}  // namespace marvolt::dispatch
MV_RECORD(marvolt::dispatch::LoginRequest, email, password);
MV_ENUM_TEXTS(marvolt::dispatch::Nivel, (Inicial, "inicial"), (Avanzado, "avanzado"));
MV_RECORD(marvolt::dispatch::Alumno, nombre, nivel);
MV_RECORD(marvolt::dispatch::GrupoInput, nombre, alumnos, cupos);
namespace marvolt::dispatch {
namespace {

Result<void> sign_in(LoginRequest) { return {}; }
Result<size_t> create_grupo(GrupoInput g, std::optional<std::string>) { return g.alumnos.size(); }

TEST_F(CommandTableTest, ArgumentErrorsNameTheFieldInsideTheArgument) {
  table.family("marvolt_lib::commands::test").sync("create_grupo", create_grupo, {"input", "nota"});
  const std::string bad = "for command `create_grupo`: ";
  struct Case {
    const char* args;  // read as the hosts read a call, a key given twice kept
    std::string rejection;
  };
  const Case cases[] = {
      {R"({"input":{"alumnos":[]}})", "invalid args `input.nombre` " + bad + "missing field `nombre`"},
      {R"({"input":{"nombre":5,"alumnos":[]}})",
       "invalid args `input.nombre` " + bad + "invalid type: integer `5`, expected a string"},
      {R"({"input":{"nombre":"G","alumnos":[{"nombre":"a"},{"nombre":"b"},{"nivel":"inicial"}]}})",
       "invalid args `input.alumnos[2].nombre` " + bad + "missing field `nombre`"},
      {R"({"input":{"nombre":"G","alumnos":[{"nombre":"a"},"b"]}})",
       "invalid args `input.alumnos[1]` " + bad + "invalid type: string \"b\", expected struct Alumno"},
      {R"({"input":{"nombre":"G","alumnos":[{"nombre":"a","nivel":"experto"}]}})",
       "invalid args `input.alumnos[0].nivel` " + bad + "unknown variant `experto`, expected `inicial` or `avanzado`"},
      {R"({"input":{"nombre":"G","alumnos":[["a", 3]]}})",
       "invalid args `input.alumnos[0][1]` " + bad + "invalid type: integer `3`, expected enum Nivel"},
      {R"({"input":{"nombre":"G","alumnos":[{"nombre":"a","nombre":"b"}]}})",
       "invalid args `input.alumnos[0].nombre` " + bad + "duplicate field `nombre`"},
      {R"({"input":{"nombre":"G","alumnos":[],"cupos":{"lunes":1,"martes":"2"}}})",
       "invalid args `input.cupos.martes` " + bad + "invalid type: string \"2\", expected i32"},
      // The value as a whole, and a later argument, are named by their key alone.
      {R"({"input":5})", "invalid args `input` " + bad + "invalid type: integer `5`, expected struct GrupoInput"},
      {R"({"input":{"nombre":"G","alumnos":[]},"nota":[1]})",
       "invalid args `nota` " + bad + "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(call("create_grupo", parse_json(c.args).value(), &ok), json(c.rejection)) << c.args;
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(call("create_grupo", json::parse(R"({"input":{"nombre":"G","alumnos":[{"nombre":"a"}]}})")), 1);
}

TEST_F(CommandTableTest, CommandSpansCarryTheArgumentsWithSecretsRedacted) {
  table.family("marvolt_lib::commands::auth").sync("sign_in", sign_in, {"request"});
  testing::LogCapture::instance().clear();
  call("sign_in", json::parse(R"({"request":{"email":"a@b.c","password":"hunter2"}})"));
  const auto spans = testing::LogCapture::instance().spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "sign_in");
  EXPECT_EQ(spans[0].target, "marvolt_lib::commands::auth");
  EXPECT_EQ(spans[0].fields.dump(), R"({"request":{"email":"a@b.c","password":"<REDACTED>"}})");
}

TEST(CommandTableRegistrationTest, KeyCountMustMatchTheArguments) {
  CommandTable t;
  EXPECT_THROW(t.family("x").sync("add", add, {"a"}), std::logic_error);
  t.family("x").sync("add", add, {"a", "b"});
  EXPECT_THROW(t.family("x").sync("add", add, {"a", "b"}), std::logic_error);
}

TEST(CommandTableRegistrationTest, CamelKeysBecomeSnakeSpanFields) {
  EXPECT_EQ(camel_to_snake("sesionId"), "sesion_id");
  EXPECT_EQ(camel_to_snake("positionSecs"), "position_secs");
  EXPECT_EQ(camel_to_snake("filter"), "filter");
}

TEST(ResponderTest, AnswersOnceAndRejectsWhenAbandoned) {
  int answers = 0;
  json last;
  {
    shell::Responder r([&](bool, json v) {
      ++answers;
      last = v;
    });
    r.resolve(1);
    r.reject(2);
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, 1);
  { shell::Responder r([&](bool ok, json v) { ++answers; last = json{ok, v}; }); }
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(last[0], false);
}

}  // namespace
}  // namespace marvolt::dispatch
