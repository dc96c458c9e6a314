// The product server's verdict on an OAuth identity, the records it travels in (flattened beside
// the reply's own keys) and the answer of the two OAuth sign-in commands.
#pragma once

#include <optional>
#include <string>

#include "core/json_codec.hpp"

namespace marvolt::session {

struct OAuthOutcome {
  enum class Status { LoginSuccess, NeedsLinking, NeedsRegistration };
  Status status = Status::LoginSuccess;
  std::string user_id;      // login_success
  std::string email;        // needs_linking, needs_registration
  std::string name;         // needs_registration
  std::string provider;     // needs_linking, needs_registration
  std::string oauth_token;  // needs_registration
};

struct OAuthResult {
  std::string status;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> provider;
  std::optional<std::string> oauth_token;
  bool device_owner_changed = false;
};

struct StartResponse {
  std::string session_id;
  std::string auth_url;
};

// The Apple poll: "ready", an optional token pair and, once finished, the outcome.
struct ApplePollResponse {
  bool ready = false;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<OAuthOutcome> outcome;
};

// The Google code exchange: an optional token pair and the outcome, which is required.
struct OAuthExchangeResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  OAuthOutcome outcome;
};

// The outcome from the members of `object` other than `taken`.
codec::ReadResult<OAuthOutcome> read_oauth_outcome(const json& object, std::initializer_list<std::string_view> taken);

OAuthResult oauth_result_from_outcome(OAuthOutcome outcome, bool owner_changed);

}  // namespace marvolt::session

MV_RECORD(marvolt::session::OAuthResult, status, user_id, email, name, provider, oauth_token,
          device_owner_changed);
MV_RECORD(marvolt::session::StartResponse, session_id, auth_url);

template <>
struct marvolt::codec::Codec<marvolt::session::ApplePollResponse> {
  static ReadResult<marvolt::session::ApplePollResponse> read(const json& v);
  static json write(const marvolt::session::ApplePollResponse&);
};
template <>
struct marvolt::codec::Codec<marvolt::session::OAuthExchangeResponse> {
  static ReadResult<marvolt::session::OAuthExchangeResponse> read(const json& v);
  static json write(const marvolt::session::OAuthExchangeResponse&);
};
