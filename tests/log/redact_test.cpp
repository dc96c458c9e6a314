#include <gtest/gtest.h>

#include "log/redact.hpp"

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
      // The same inside a JSON log line, where quotes arrive escaped.
      {R"({"fields":{"message":"req LoginRequest { password: \"hunter2\" }"}})",
       R"({"fields":{"message":"req LoginRequest { password: \"<REDACTED>\" }"}})"},
      {R"({"m":"body {\"password\":\"hunter2\"}"})", R"({"m":"body {\"password\":\"<REDACTED>\"}"})"},
      {"nothing secret here", "nothing secret here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_secrets(in), out) << in;
}

TEST(RedactJsonTest, SensitiveMembersAtAnyDepth) {
  const auto in = nlohmann::ordered_json::parse(
      R"({"request":{"email":"a@b.c","password":"x","nested":[{"refreshToken":"y","api_key":"z"}]},"accessToken":null})");
  EXPECT_EQ(redact_json(in).dump(),
            R"({"request":{"email":"a@b.c","password":"<REDACTED>","nested":[{"refreshToken":"<REDACTED>","api_key":"<REDACTED>"}]},"accessToken":null})");
}

}  // namespace
}  // namespace marvolt::log
