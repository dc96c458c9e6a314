#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "log/redact.hpp"
#include "log/remembered_secrets.hpp"

namespace marvolt::log {
namespace {

constexpr const char* kJwt = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1In0.c2lnbmF0dXJl";

TEST(RedactSecretsTest, Patterns) {
  const std::string jwt = kJwt;
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: Bearer " + jwt, "Authorization: Bearer <REDACTED>"},
      {"authorization: bearer " + jwt, "authorization: bearer <JWT_REDACTED>"},
      {"authorization: bearer abc", "authorization: bearer abc"},
      {"xBearer\tabc", "xBearer <REDACTED>"},
      {"Bearer\u3000abc", "Bearer <REDACTED>"},  // Unicode white space
      {"t=eyJa.b.", "t=eyJa.b."},                 // an empty third segment is no token
      {R"({"password" : "hunter2"})", R"({"password":"<REDACTED>"})"},
      {R"({"token": 42, "secret": null})", R"({"token": 42, "secret": null})"},
      {R"({"password":"a\"b"})", R"({"password":"<REDACTED>"b"})"},
      {"{\"token\":\"" + jwt + "\"}", R"({"token":"<REDACTED>"})"},
      {"url?access_token=abc.def-1&x=1", "url?access_token=<REDACTED>&x=1"},
      {"token=" + jwt, "token=<JWT_REDACTED>"},
      {"token=abc/def", "token=<REDACTED>/def"},
      {"token= abc", "token= abc"},
      {"client_secret=xyz", "client_secret=<REDACTED>"},
      {"tokens=xyz", "tokens=xyz"},
      {"Password=xyz", "Password=xyz"},
      {"{\"password\":\"line1\nline2\"}", R"({"password":"<REDACTED>"})"},
      // Debug forms of records and quoted fields, which the plain rules miss.
      {R"(LoginRequest { email: "a@b.c", password: "hunter2" })", R"(LoginRequest { email: "a@b.c", password: "<REDACTED>" })"},
      {R"(request{password="hunter2"})", R"(request{password="<REDACTED>"})"},
      // An empty value stays empty.
      {R"(request{password=""} LoginRequest { token: "" })", R"(request{password=""} LoginRequest { token: "" })"},
      {R"(message="req { password: "" }")", R"(message="req { password: "" }")"},
      // The same inside a JSON log line, where quotes arrive escaped.
      {R"({"fields":{"message":"req LoginRequest { password: \"hunter2\" }"}})",
       R"({"fields":{"message":"req LoginRequest { password: \"<REDACTED>\" }"}})"},
      {R"({"m":"body {\"password\":\"hunter2\"}"})", R"({"m":"body {\"password\":\"<REDACTED>\"}"})"},
      {"nothing secret here", "nothing secret here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_secrets(in), out) << in;
}

// The program's own secrets go by value, whatever name or text stands around them, also as a
// JSON string writes them; values too short to be told from ordinary text are not taken.
TEST(RedactSecretsTest, TheProgramsOwnSecretsGoWhereverTheyAppear) {
  const std::string key = "7c1e9b04d2a86f35e0b7c4a19d3f8e2b6a05c7d9e1f3b2a4c6d8e0f1a3b5c7d9";
  const std::string quoted = "rt\"back\\slash-77";
  remember_secret(key);
  remember_secret(quoted);
  remember_secret("short");
  const std::pair<std::string, std::string> cases[] = {
      {"sqlcipher_key=" + key, "sqlcipher_key=<REDACTED>"},
      {"PRAGMA key = \"x'" + key + "'\"", "PRAGMA key = \"x'<REDACTED>'\""},
      {"(" + key + key + ")", "(<REDACTED><REDACTED>)"},
      {R"({"fields":{"message":"k )" + key + R"( and rt\"back\\slash-77"}})",
       R"({"fields":{"message":"k <REDACTED> and <REDACTED>"}})"},
      {"raw " + quoted, "raw <REDACTED>"},
      {"a prefix alone " + key.substr(0, 20), "a prefix alone " + key.substr(0, 20)},
      {"short stays short", "short stays short"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_secrets(in), out) << in;
}

// A sign-in remembers its tokens while other threads log: each line is redacted against a
// list of secrets that stays whole for as long as the line needs it, whichever list replaces it
// meanwhile (the thread checks see a line read a list that a sign-in has just freed).
TEST(RedactSecretsTest, ASignInWhileAnotherThreadLogs) {
  std::atomic<size_t> sign_ins{0};
  std::atomic<bool> logging{true};
  std::thread signing_in([&] {
    for (size_t i = 0; logging; ++i) {
      remember_secret("access-token-" + std::to_string(i) + "-5b1d0c77e2a94f0f");
      sign_ins.fetch_add(1);
    }
  });
  while (sign_ins.load() == 0) std::this_thread::yield();
  const std::string line = "INFO marvolt_lib::commands::cuentas: list_cursos took 3 ms";
  size_t changed = 0;
  for (size_t lines = 0; lines < 2000 || sign_ins.load() < 200; ++lines) changed += redact_secrets(line) != line;
  logging = false;
  signing_in.join();
  EXPECT_EQ(changed, 0u);
  const std::string last = "access-token-" + std::to_string(sign_ins.load() - 1) + "-5b1d0c77e2a94f0f";
  EXPECT_EQ(redact_secrets("refresh with " + last), "refresh with <REDACTED>");
}

// A log line's JSON keeps its shape: the value under a sensitive name goes whole whatever it
// is, and members whose names redact alike all stay, each under a name of its own.
TEST(RedactJsonTest, TheLineTextReplacesEverySecretShapeAndKeepsEveryMember) {
  const std::pair<const char*, const char*> cases[] = {
      {R"j({"password":"S1secret"})j", R"j({"password":"<REDACTED>"})j"},
      {R"j({"password":{"value":"S2secret"}})j", R"j({"password":"<REDACTED>"})j"},
      {R"j({"token":["S3secret"]})j", R"j({"token":"<REDACTED>"})j"},
      {R"j({"password":12345678})j", R"j({"password":"<REDACTED>"})j"},
      {R"j({"secret":-0.5,"jwt":[],"api_key":{}})j", R"j({"secret":"<REDACTED>","jwt":"<REDACTED>","api_key":"<REDACTED>"})j"},
      {R"j({"f":[{"refresh_token":{"a":[1,"S4secret"]}}],"n":1})j", R"j({"f":[{"refresh_token":"<REDACTED>"}],"n":1})j"},
      // Null and true or false carry no secret: they say whether there is one.
      {R"j({"token":null,"password":false})j", R"j({"token":null,"password":false})j"},
      // A name that only holds a sensitive one keeps its value's shape.
      {R"j({"tokens":{"n":2},"password_hint":7})j", R"j({"tokens":{"n":2},"password_hint":7})j"},
      {R"j({"token=AAA":"first","token=BBB":"second"})j",
       R"j({"token=<REDACTED>":"first","token=<REDACTED> (2)":"second"})j"},
      {R"j({"a":{"token=AAA":1,"token=BBB":2,"token=CCC":3}})j",
       R"j({"a":{"token=<REDACTED>":1,"token=<REDACTED> (2)":2,"token=<REDACTED> (3)":3}})j"},
      // A name that needs no redaction keeps it; the renamed one takes the next free form.
      {R"j({"token=AAA":1,"token=<REDACTED>":2,"token=<REDACTED> (2)":3})j",
       R"j({"token=<REDACTED> (3)":1,"token=<REDACTED>":2,"token=<REDACTED> (2)":3})j"},
      {R"j({"x":1,"y":"token=AAA"})j", R"j({"x":1,"y":"token=<REDACTED>"})j"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redacted_json_text(nlohmann::ordered_json::parse(in)), out) << in;
}

TEST(RedactJsonTest, SensitiveMembersAtAnyDepth) {
  const auto in = nlohmann::ordered_json::parse(
      R"({"request":{"email":"a@b.c","password":"x","nested":[{"refreshToken":"y","api_key":"z"}]},"accessToken":null})");
  EXPECT_EQ(redact_json(in).dump(),
            R"({"request":{"email":"a@b.c","password":"<REDACTED>","nested":[{"refreshToken":"<REDACTED>","api_key":"<REDACTED>"}]},"accessToken":null})");
}

}  // namespace
}  // namespace marvolt::log
