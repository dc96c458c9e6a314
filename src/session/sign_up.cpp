/*
 * Checks sign-up input locally, sends it to the authentication endpoints, and signs the device in
 * when a verification reply allows it. Requests go out through post_auth_json, or a public GET for
 * the two lists, and failures come back as the Result's error. Both verification calls pass their
 * reply through hand_over_session, the one place here that touches the stored session.
 */
#include "session/sign_up.hpp"

#include <algorithm>
#include <array>

#include "security/account_turn.hpp"
#include "session/ignored_reply.hpp"
#include "session/sign_in.hpp"
#include "session/tokens.hpp"
#include "session/user_switch.hpp"
#include "core/text.hpp"
#include "http/client.hpp"

namespace marvolt::session {

namespace {

// Matched byte for byte, so "Student" is refused.
constexpr std::array<std::string_view, 4> kRoles{"student", "facilitator", "didact", "director"};

struct CountriesResponse {
  std::vector<CountryOption> countries;
};
struct SchoolsResponse {
  std::vector<SchoolOption> schools;
};
struct UserIdBody {
  std::string user_id;
};

// Trimming serves the test alone: "  " fails, while " Ana " passes and is sent with its spaces.
Result<void> require(std::string_view value, const char* message) {
  if (trim_unicode(value).empty()) return fail(AppError::validation(message));
  return {};
}

// The device signs in only on both verified with a whole pair; anything less changes nothing.
template <class Reply>
Result<void> hand_over_session(db::DbPool& pool, const Reply& reply) {
  if (!reply.both_verified || !reply.access_token || !reply.refresh_token) return {};
  // Taken after the server has answered, so no other account operation waits on that request; held
  // until the pair is adopted.
  const security::AccountTurn turn;
  MV_TRY(adopt_session_pair(turn, pool, *reply.access_token, *reply.refresh_token));
  return {};
}

}  // namespace

}  // namespace marvolt::session

MV_RECORD(marvolt::session::CountriesResponse, countries);
MV_RECORD(marvolt::session::SchoolsResponse, schools);
MV_RECORD(marvolt::session::UserIdBody, user_id);

namespace marvolt::session {

bool is_sign_up_role(std::string_view role) { return std::find(kRoles.begin(), kRoles.end(), role) != kRoles.end(); }

Result<void> check_register_request(const RegisterRequest& r) {
  MV_TRYV(require(r.email, "Email is required"));
  if (r.email.find('@') == std::string::npos || r.email.find('.') == std::string::npos)
    return fail(AppError::validation("Invalid email format"));
  if (r.password.size() < 8) return fail(AppError::validation("Password must be at least 8 characters"));
  MV_TRYV(require(r.name, "Name is required"));
  MV_TRYV(require(r.surname, "Surname is required"));
  MV_TRYV(require(r.phone, "Phone is required"));
  MV_TRYV(require(r.school, "School is required"));
  // Country and code are left unchecked here and go to the server as given.
  if (!is_sign_up_role(r.role)) return fail(AppError::validation("Invalid role"));
  return {};
}

Result<RegisterResponse> register_new_account(RegisterRequest request) {
  MV_TRYV(check_register_request(request));
  // The reply stays a Result instead of being unwrapped here, so the password copy is wiped after
  // a failed request too.
  auto reply = post_auth_json<RegisterResponse>("/api/auth/register", request);
  wipe(request.password);
  return reply;
}

Result<std::vector<CountryOption>> fetch_countries() {
  CountriesResponse r = MV_TRY(http::get_json_public<CountriesResponse>("/api/auth/countries"));
  return std::move(r.countries);
}

Result<std::vector<SchoolOption>> fetch_schools() {
  SchoolsResponse r = MV_TRY(http::get_json_public<SchoolsResponse>("/api/auth/schools"));
  return std::move(r.schools);
}

Result<VerificationResponse> verify_phone(db::DbPool& pool, VerifyPhoneRequest request) {
  // The code stays text, so leading zeros count: "012345" passes, "12345" and "12 456" fail before
  // any request.
  const bool six_digits = request.code.size() == 6 &&
                          std::all_of(request.code.begin(), request.code.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!six_digits) return fail(AppError::validation("SMS code must be exactly 6 digits"));
  VerificationResponse reply = MV_TRY(post_auth_json<VerificationResponse>("/api/auth/verify-sms", request));
  // A failure to adopt the pair replaces the reply, although the server has already accepted the
  // code.
  MV_TRYV(hand_over_session(pool, reply));
  return reply;
}

Result<void> resend_sms(ResendSmsRequest request) {
  if (request.user_id.empty()) return fail(AppError::validation("User ID is required"));
  // Only failure matters: the decoded object is dropped.
  MV_TRY(post_auth_json<AnyObjectReply>("/api/auth/resend-sms", request));
  return {};
}

Result<VerificationStatus> check_verification_status(db::DbPool& pool, std::string user_id) {
  if (user_id.empty()) return fail(AppError::validation("User ID is required"));
  VerificationStatus reply =
      MV_TRY(post_auth_json<VerificationStatus>("/api/auth/verification-status", UserIdBody{std::move(user_id)}));
  // This query can therefore change the stored session, not just report on it.
  MV_TRYV(hand_over_session(pool, reply));
  return reply;
}

}  // namespace marvolt::session
