/*
 * Runs the Apple and Google sign-ins and the two follow-ups that finish an identity the server
 * could not sign in directly. Both sign-ins open a browser page and wait, Apple by polling the
 * server and Google by listening for the redirect, and then pass verdict and tokens to
 * adopt_outcome. The follow-ups check the user's input, post it and end in sign_in_with_reply. The
 * timing settings are the state shared between calls; each sign-in copies them once at its start.
 */
#include "session/oauth_sign_in.hpp"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "build_config.hpp"
#include "security/account_turn.hpp"
#include "session/password_sign_in.hpp"
#include "session/sign_in.hpp"
#include "session/sign_up.hpp"
#include "session/tokens.hpp"
#include "session/user_switch.hpp"
#include "core/digest.hpp"
#include "core/secret_string.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/browser_launch.hpp"
#include "platform/loopback_receiver.hpp"
#include "runtime/runtime.hpp"
#include "security/keychain.hpp"

namespace marvolt::session {

namespace {

std::mutex g_timing_mutex;
// Guarded by g_timing_mutex; empty means the defaults of OAuthTiming.
std::optional<OAuthTiming> g_timing;

OAuthTiming timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing.value_or(OAuthTiming{});
}

struct AppleStartBody {
  std::string device_id;
};
struct ApplePollBody {
  std::string session_id;
  std::string device_id;
};
struct ExchangeBody {
  std::string code;
  std::string redirect_uri;
  std::string device_id;
  std::string provider;
};
struct LinkBody {
  std::string email;
  std::string password;
  std::string provider;
  std::string oauth_token;
  std::string device_id;
};
struct CompleteRegistrationBody {
  std::string oauth_token;
  std::string phone;
  std::string school;
  std::string role;
  std::string device_id;
};

// The page the browser is sent through names the attempt's state; it is kept until the
// attempt ends, so that a browser slow to start still finds it.
Result<platform::BrowserPage> open_browser(const std::string& url) {
  auto opened = platform::open_in_browser(url);
  if (!opened) return fail(AppError::network(fmt::format("Failed to open browser: {}", opened.error().message())));
  return std::move(*opened);
}

// The verdict's token pair, taken over like a password sign-in's: a "login_success" needs both
// tokens; a pair is checked and the store handed over before it is stored. Without a pair the
// stored session decides the flag.
Result<OAuthResult> adopt_outcome(db::DbPool& pool, OAuthOutcome outcome, std::optional<std::string> access,
                                  std::optional<std::string> refresh, std::string_view what) {
  // Refers to the two by-value parameters, which outlive it, and clears them on every way out,
  // including the early returns below.
  struct Wiper {
    std::optional<std::string>& a;
    std::optional<std::string>& r;
    ~Wiper() {
      if (a) wipe(*a);
      if (r) wipe(*r);
    }
  } wiper{access, refresh};
  // Checked before the turn is taken, so a malformed login reply leaves the stored session as it
  // was.
  if (outcome.status == OAuthOutcome::Status::LoginSuccess) {
    if (!access) return fail(AppError::network(fmt::format("Malformed {} response (missing access_token)", what)));
    if (!refresh) return fail(AppError::network(fmt::format("Malformed {} response (missing refresh_token)", what)));
  }
  // Held until the function returns, across the user switch and the storing of the pair.
  const security::AccountTurn turn;
  bool owner_changed = false;
  // A single token can reach this point only with a verdict other than login_success; it is then
  // not stored, just wiped.
  if (access && refresh) {
    owner_changed = MV_TRY(adopt_session_pair(turn, pool, *access, *refresh));
  } else {
    owner_changed = MV_TRY(switch_user_on_sign_in(pool));
  }
  return oauth_result_from_outcome(std::move(outcome), owner_changed);
}

// 32 bytes give 64 hex digits, which percent-encoding leaves unchanged.
std::string random_state() {
  const auto bytes = random_bytes(32);
  return hex_lower(bytes.data(), bytes.size());
}

}  // namespace

}  // namespace marvolt::session

MV_RECORD(marvolt::session::AppleStartBody, device_id);
MV_RECORD(marvolt::session::ApplePollBody, session_id, device_id);
MV_RECORD(marvolt::session::ExchangeBody, code, redirect_uri, device_id, provider);
MV_RECORD(marvolt::session::LinkBody, email, password, provider, oauth_token, device_id);
MV_RECORD(marvolt::session::CompleteRegistrationBody, oauth_token, phone, school, role, device_id);

namespace marvolt::session {

// An empty value brings the defaults back. A sign-in already under way keeps the copy it took.
void set_oauth_timing(std::optional<OAuthTiming> t) {
  std::lock_guard lock(g_timing_mutex);
  g_timing = t;
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // Works on bytes, not characters: "é" in UTF-8 becomes "%C3%A9" and a space "%20". The cast
    // keeps bytes above 7F from being negative where char is signed.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep)
      out += ch;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Encoding keeps a value from breaking the query: the scope's spaces become "%20", and ":" and "/"
// in the redirect "%3A" and "%2F". Offline access with forced consent is how Google is asked for a
// refresh token.
std::string google_authorization_url(const std::string& redirect_uri, const std::string& state) {
  return fmt::format("{}?client_id={}&redirect_uri={}&response_type=code&scope={}&access_type=offline&prompt=consent&state={}",
                     build::GOOGLE_AUTH_ENDPOINT, percent_encode_component(build::GOOGLE_OAUTH_CLIENT_ID),
                     percent_encode_component(redirect_uri), percent_encode_component("openid email profile"),
                     percent_encode_component(state));
}

Result<OAuthResult> start_oauth_apple(db::DbPool& pool) {
  const OAuthTiming t = timing();
  const std::string device_id = MV_TRY(security::get_or_create_device_id());
  // Called for its error alone: if no client can be built, the flow stops before the first
  // request.
  MV_TRY(http::build_api_client());
  const StartResponse start = MV_TRY(post_auth_json<StartResponse>("/api/auth/apple/start", AppleStartBody{device_id}));
  // The address comes from the server: only a web page is opened, never a file or another
  // program's scheme.
  if (!start.auth_url.starts_with("https://"))
    return fail(AppError::network("Failed to open browser: the sign-in page is not an https address"));
  const auto page = MV_TRY(open_browser(start.auth_url));
  // Each round sleeps first, so with the defaults 150 polls of 2000 ms make 300 seconds, plus the
  // time the requests take. A limit of 0 fails at once.
  for (int polls = 0;; ++polls) {
    if (polls >= t.apple_max_polls) return fail(AppError::network("Apple OAuth timeout — no response within 5 minutes"));
    {
      runtime::BlockingScope waiting;
      std::this_thread::sleep_for(t.apple_poll_interval);
    }
    // A request that fails ends the sign-in; only an unfinished answer leads to another round.
    ApplePollResponse poll =
        MV_TRY(post_auth_json<ApplePollResponse>("/api/auth/apple/poll", ApplePollBody{start.session_id, device_id}));
    if (!poll.ready || !poll.outcome) continue;
    return adopt_outcome(pool, std::move(*poll.outcome), std::move(poll.access_token), std::move(poll.refresh_token),
                         "Apple OAuth");
  }
}

Result<OAuthResult> start_oauth_google(db::DbPool& pool) {
  const OAuthTiming t = timing();
  const std::string state = random_state();
  // Listening starts before the browser opens, so the redirect cannot arrive too early, and the
  // port is known for the redirect address. The receiver gets the same state as the page.
  auto receiver = MV_TRY(platform::LoopbackReceiver::start(state));
  // Built once and used twice: OAuth wants the exchange to name the same redirect as the
  // authorization request.
  const std::string redirect_uri = fmt::format("http://localhost:{}/callback", receiver->port());
  std::optional<Result<std::string>> got;
  {
    const auto page = MV_TRY(open_browser(google_authorization_url(redirect_uri, state)));
    runtime::BlockingScope waiting;
    got = receiver->wait(t.google_wait);
  }
  receiver.reset();  // one code per flow: the listener closes now
  // Two layers: an empty `got` is a timeout, while a filled one holds either the receiver's error
  // or the code.
  if (!got) return fail(AppError::network("OAuth timeout — no response within 5 minutes"));
  if (!*got) return fail(std::move(*got).error());
  ExchangeBody body{std::move(**got), redirect_uri, MV_TRY(security::get_or_create_device_id()), "google"};
  MV_TRY(http::build_api_client());
  // The result is kept rather than unwrapped at once, so that the code is wiped before a failure
  // returns.
  auto reply = post_auth_json<OAuthExchangeResponse>("/api/auth/oauth/exchange", body);
  wipe(body.code);
  if (!reply) return fail(std::move(reply).error());
  return adopt_outcome(pool, std::move(reply->outcome), std::move(reply->access_token), std::move(reply->refresh_token),
                       "OAuth exchange");
}

Result<SessionStatus> oauth_link_account(shell::AppHandle& app, db::DbPool& pool, OAuthLinkRequest request) {
  // Trimming serves the check only; the email is sent as typed. The password is not trimmed, so
  // one made of spaces passes.
  if (trim_unicode(request.email).empty() || request.password.empty())
    return fail(AppError::validation("Email and password are required"));
  LinkBody body{request.email, request.password, request.provider, request.oauth_token,
                MV_TRY(security::get_or_create_device_id())};
  // `body` holds its own copy, which is wiped separately after the request.
  wipe(request.password);
  MV_TRY(http::build_api_client());
  // Read right before the request, since take_server_time needs the device's clock from the time
  // of sending.
  const auto sent = device_clock_now();
  auto reply = post_auth_json<LoginResponse>("/api/auth/oauth/link", body);
  wipe(body.password);
  if (!reply) return fail(std::move(reply).error());
  take_server_time(*reply, sent);
  return sign_in_with_reply(app, pool, std::move(*reply), "OAuth link");
}

Result<SessionStatus> oauth_complete_registration(shell::AppHandle& app, db::DbPool& pool,
                                                  OAuthCompleteRegistrationRequest request) {
  // The first failing check decides the message, and nothing is sent. Phone and school go out
  // untrimmed.
  if (trim_unicode(request.phone).empty()) return fail(AppError::validation("Phone is required"));
  if (trim_unicode(request.school).empty()) return fail(AppError::validation("School is required"));
  if (!is_sign_up_role(request.role)) return fail(AppError::validation("Invalid role"));
  CompleteRegistrationBody body{request.oauth_token, request.phone, request.school, request.role,
                                MV_TRY(security::get_or_create_device_id())};
  MV_TRY(http::build_api_client());
  const auto sent = device_clock_now();
  LoginResponse reply = MV_TRY(post_auth_json<LoginResponse>("/api/auth/oauth/complete-registration", body));
  take_server_time(reply, sent);
  return sign_in_with_reply(app, pool, std::move(reply), "OAuth completion");
}

}  // namespace marvolt::session
