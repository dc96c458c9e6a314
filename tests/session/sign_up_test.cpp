// Registration, its lists and the SMS verification with its session hand-over.
#include "session/sign_up.hpp"
#include "support/account_fixture.hpp"

namespace marvolt::session {
namespace {

using testing::Reply;

// The user the hand-over test's tokens are issued for, told apart from the "u" its requests ask
// with.
constexpr const char* kNew = "dddddddd-0000-4000-8000-00000000000d";

class SignUpTest : public testing::AccountTest {};

// A form that passes the checks as it stands, with spaces around the email, so a refused case
// below fails for the field it changes.
RegisterRequest valid() { return {" a.b@c ", "12345678", "Ana", "Sur", "600", "esc", "director", "", std::nullopt}; }

TEST_F(SignUpTest, RegistrationChecksInOrderAndSendsTheFormUnchanged) {
  struct Case {
    std::function<void(RegisterRequest&)> change;
    std::string message;
  };
  // The name case breaks the role too and still reports the name, which fixes the order of the two
  // checks. A blank name or phone counts as missing, while the role is compared exactly:
  // "director" passes, "Director" and " director" do not.
  const std::vector<Case> cases = {
      {[](RegisterRequest& r) { r.email = "   "; }, "Email is required"},
      {[](RegisterRequest& r) { r.email = "a@bc"; }, "Invalid email format"},
      {[](RegisterRequest& r) { r.password = "1234567"; }, "Password must be at least 8 characters"},
      {[](RegisterRequest& r) { r.name = " "; r.role = "x"; }, "Name is required"},
      {[](RegisterRequest& r) { r.surname = ""; }, "Surname is required"},
      {[](RegisterRequest& r) { r.phone = "\t"; }, "Phone is required"},
      {[](RegisterRequest& r) { r.school = ""; }, "School is required"},
      {[](RegisterRequest& r) { r.role = "Director"; }, "Invalid role"},
      {[](RegisterRequest& r) { r.role = " director"; }, "Invalid role"},
  };
  for (const Case& c : cases) {
    RegisterRequest r = valid();
    c.change(r);
    EXPECT_EQ(register_new_account(r).error(), AppError::validation(c.message)) << c.message;
  }
  EXPECT_EQ(server.count("/api/auth/register"), 0u);

  server.route("POST", "/api/auth/register",
               {Reply::json(200, R"({"user_id":"u9","email_verification_sent":true,"sms_verification_sent":false})")});
  RegisterRequest ok = valid();
  ok.email = "a.b@c";
  // The minimum is counted in UTF-8 bytes: 4 x 2 = 8 passes, where a count of characters would
  // refuse this password.
  ok.password = "ñññ" "ñ";  // four two-byte characters: eight bytes
  const RegisterResponse reply = register_new_account(ok).value();
  EXPECT_EQ(reply.user_id, "u9");
  // The body is compared as text, so field order counts too: an empty country goes out as "" and a
  // missing code as null.
  EXPECT_EQ(server.requests("/api/auth/register").back().body,
            R"({"email":"a.b@c","password":"ññññ","name":"Ana","surname":"Sur","phone":"600","school":"esc","role":"director","country":"","code":null})");

  // The padded email gets past the local checks, and the server's own wording, "email taken", is
  // replaced by the EmailExists conflict.
  server.route("POST", "/api/auth/register", {Reply::json(409, R"({"error":"email taken"})")});
  EXPECT_EQ(register_new_account(valid()).error().to_json().dump(), R"({"type":"Conflict","message":"EmailExists"})");
}

TEST_F(SignUpTest, ListsComeAsTheServerSentThem) {
  server.route("GET", "/api/auth/countries", {Reply::json(200, R"({"countries":[{"code":"ES","name":"España"}]})")});
  EXPECT_EQ(fetch_countries().value().size(), 1u);
  server.route("GET", "/api/auth/schools",
               {Reply::json(200, R"({"schools":[{"id":"1","name":"n","country":"c","city":"x","active":false}]})")});
  // An inactive school stays in the list; leaving it out is up to the caller.
  EXPECT_FALSE(fetch_schools().value()[0].active);
  // Without a session to lose, a 401 is reported here as a Network error with method, path, status
  // and body, not as Unauthorized.
  server.route("GET", "/api/auth/schools", {Reply::json(401, "no")});
  EXPECT_EQ(fetch_schools().error(), AppError::network("GET /api/auth/schools returned 401 Unauthorized: no"));
  // One null city fails the whole list instead of dropping that school.
  server.route("GET", "/api/auth/schools", {Reply::json(200, R"({"schools":[{"id":"1","name":"n","country":"c","city":null,"active":true}]})")});
  EXPECT_TRUE(fetch_schools().error().message().starts_with("Failed to parse GET /api/auth/schools response: "));
}

TEST_F(SignUpTest, VerificationCodeChecks) {
  // Nothing is trimmed or converted: the leading space makes seven characters, and the full-width
  // digits are not ASCII digits.
  for (const char* code : {"12345", " 123456", "１２３４５６", "12345a", "1234567"})
    EXPECT_EQ(verify_phone(db.pool(), {"u", code}).error(), AppError::validation("SMS code must be exactly 6 digits"))
        << code;
  // Only an empty id is refused; the " " sent further down passes, as ids are not trimmed.
  EXPECT_EQ(resend_sms({""}).error(), AppError::validation("User ID is required"));
  EXPECT_EQ(check_verification_status(db.pool(), "").error(), AppError::validation("User ID is required"));
  EXPECT_EQ(server.requests().size(), 0u);
  // An empty 200 body counts as success, but a body that is there must be JSON.
  server.route("POST", "/api/auth/resend-sms", {Reply::json(200, "")});
  EXPECT_TRUE(resend_sms({" "}));
  server.route("POST", "/api/auth/resend-sms", {Reply::json(200, "not json")});
  EXPECT_FALSE(resend_sms({" "}));
}

TEST_F(SignUpTest, SessionIsHandedOverOnlyWithBothVerifiedAndAWholePair) {
  const auto before = stored(security::SESSION_ACCESS);
  server.route("POST", "/api/auth/verify-sms",
               {Reply::json(200, json{{"verified", true}, {"both_verified", true}, {"access_token", token_of(kNew)},
                                      {"refresh_token", nullptr}}.dump())});
  // Both are verified but the refresh token is null: the caller still gets the access token, and
  // the stored one stays as it was.
  const auto half = verify_phone(db.pool(), {"u", "123456"}).value();
  EXPECT_TRUE(half.access_token);
  EXPECT_EQ(stored(security::SESSION_ACCESS), before);

  // The reverse case: a whole pair, but the phone is not verified yet, so the pair is returned
  // without being stored.
  server.route("POST", "/api/auth/verification-status",
               {Reply::json(200, json{{"email_verified", true}, {"phone_verified", false}, {"both_verified", false},
                                      {"access_token", token_of(kNew)}, {"refresh_token", "r"}}.dump())});
  EXPECT_TRUE(check_verification_status(db.pool(), "u").value().refresh_token);
  EXPECT_EQ(stored(security::SESSION_ACCESS), before);
  EXPECT_EQ(server.requests("/api/auth/verification-status").back().body, R"({"user_id":"u"})");

  server.route("POST", "/api/auth/verification-status",
               {Reply::json(200, json{{"email_verified", true}, {"phone_verified", true}, {"both_verified", true},
                                      {"access_token", token_of(kNew)}, {"refresh_token", "r-new"}}.dump())});
  ASSERT_TRUE(check_verification_status(db.pool(), "u"));
  EXPECT_EQ(stored(security::SESSION_ACCESS), token_of(kNew));
  EXPECT_EQ(stored(security::SESSION_REFRESH), "r-new");
  // The owner recorded is the token's user, not the "u" the status was asked for.
  EXPECT_EQ(config_value("last_user_id"), kNew);
}

}  // namespace
}  // namespace marvolt::session
