// Creating an account (the sign-up form and its two lists) and verifying it by SMS code. The
// verification signs the device in once the server reports both e-mail and phone verified and
// hands over a token pair.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::session {

struct RegisterRequest {
  std::string email;
  std::string password;
  std::string name;
  std::string surname;
  std::string phone;
  std::string school;
  std::string role;
  std::string country;
  std::optional<std::string> code;
};

struct RegisterResponse {
  std::string user_id;
  bool email_verification_sent = false;
  bool sms_verification_sent = false;
};

struct CountryOption {
  std::string code;
  std::string name;
};

struct SchoolOption {
  std::string id;
  std::string name;
  std::string country;
  std::string city;
  bool active = false;
};

struct VerifyPhoneRequest {
  std::string user_id;
  std::string code;
};

struct ResendSmsRequest {
  std::string user_id;
};

struct VerificationResponse {
  bool verified = false;
  bool both_verified = false;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};

struct VerificationStatus {
  bool email_verified = false;
  bool phone_verified = false;
  bool both_verified = false;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};

// The roles a new account may take, compared exactly.
bool is_sign_up_role(std::string_view role);

// The local checks, in order; the first failure is the Validation error.
Result<void> check_register_request(const RegisterRequest& r);

Result<RegisterResponse> register_new_account(RegisterRequest request);
Result<std::vector<CountryOption>> fetch_countries();
Result<std::vector<SchoolOption>> fetch_schools();

Result<VerificationResponse> verify_phone(db::DbPool& pool, VerifyPhoneRequest request);
Result<void> resend_sms(ResendSmsRequest request);
Result<VerificationStatus> check_verification_status(db::DbPool& pool, std::string user_id);

}  // namespace marvolt::session

MV_RECORD(marvolt::session::RegisterRequest, email, password, name, surname, phone, school, role, country, code);
MV_RECORD(marvolt::session::RegisterResponse, user_id, email_verification_sent, sms_verification_sent);
MV_RECORD(marvolt::session::CountryOption, code, name);
MV_RECORD(marvolt::session::SchoolOption, id, name, country, city, active);
MV_RECORD(marvolt::session::VerifyPhoneRequest, user_id, code);
MV_RECORD(marvolt::session::ResendSmsRequest, user_id);
MV_RECORD(marvolt::session::VerificationResponse, verified, both_verified, access_token, refresh_token);
MV_RECORD(marvolt::session::VerificationStatus, email_verified, phone_verified, both_verified, access_token,
          refresh_token);
