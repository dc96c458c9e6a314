/*
 * Decodes the server's OAuth replies and turns a verdict into the answer of the sign-in commands.
 * A reply's members are first grouped by key, so that the text readers can refuse a key given
 * twice. The poll and exchange codecs read their own keys and then hand the same object to
 * read_oauth_outcome, naming those keys as taken. They differ in strictness: a verdict that cannot
 * be read leaves the poll without an outcome but fails the exchange. oauth_result_from_outcome is
 * the last step, once the caller knows whether the device's owner changed.
 */
#include "session/oauth_outcome.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

// Propagates a decoding failure out of a reader.
#define MV_TRY_READ(expr)                                                        \
  ({                                                                             \
    auto&& mv_read_ = (expr);                                                    \
    if (!mv_read_) return std::unexpected(std::move(mv_read_).error());          \
    std::move(*mv_read_);                                                        \
  })

namespace marvolt::session {

namespace {

using Status = OAuthOutcome::Status;

bool is_taken(std::string_view key, std::initializer_list<std::string_view> taken) {
  return std::find(taken.begin(), taken.end(), key) != taken.end();
}

// The members of the object by key, each key's values in order (a key given twice has two).
std::map<std::string, std::vector<const json*>, std::less<>> members(const json& object) {
  // The map points into `object`, which must outlive it unchanged. The transparent comparator lets
  // a string_view be looked up without building a string.
  std::map<std::string, std::vector<const json*>, std::less<>> out;
  for (auto it = object.begin(); it != object.end(); ++it) out[it.key()].push_back(&it.value());
  return out;
}

// A missing key and a null both read as no value, while an empty string stays a value. Duplicates
// are refused before the type is looked at, so even two nulls are an error.
codec::ReadResult<std::optional<std::string>> optional_text(
    const std::map<std::string, std::vector<const json*>, std::less<>>& m, std::string_view key) {
  const auto it = m.find(key);
  if (it == m.end()) return std::optional<std::string>();
  if (it->second.size() > 1) return std::unexpected(fmt::format("duplicate field `{}`", key));
  const json& v = *it->second[0];
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return std::optional<std::string>(v.get<std::string>());
}

// Stricter than optional_text: a missing key is an error, and null fails as a wrong type. An empty
// string still passes.
codec::ReadResult<std::string> required_text(const std::map<std::string, std::vector<const json*>, std::less<>>& m,
                                             std::string_view key) {
  const auto it = m.find(key);
  if (it == m.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (it->second.size() > 1) return std::unexpected(fmt::format("duplicate field `{}`", key));
  if (!it->second[0]->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return it->second[0]->get<std::string>();
}

}  // namespace

codec::ReadResult<OAuthOutcome> read_oauth_outcome(const json& object, std::initializer_list<std::string_view> taken) {
  if (!object.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  std::map<std::string, std::vector<const json*>, std::less<>> rest;
  // The value lists are moved out of the temporary map; their pointers stay good because they lead
  // into `object`.
  for (auto& [key, values] : members(object))
    if (!is_taken(key, taken)) rest.emplace(key, std::move(values));
  // The status selects which members must be there. Others are not looked at: with
  // "needs_linking", a `name` of 5 or an extra key does no harm, but a missing `provider` fails
  // the read.
  const std::string status = MV_TRY_READ(required_text(rest, "status"));
  OAuthOutcome o;
  if (status == "login_success") {
    o.status = Status::LoginSuccess;
    o.user_id = MV_TRY_READ(required_text(rest, "user_id"));
  } else if (status == "needs_linking") {
    o.status = Status::NeedsLinking;
    o.email = MV_TRY_READ(required_text(rest, "email"));
    o.provider = MV_TRY_READ(required_text(rest, "provider"));
  } else if (status == "needs_registration") {
    o.status = Status::NeedsRegistration;
    o.email = MV_TRY_READ(required_text(rest, "email"));
    o.name = MV_TRY_READ(required_text(rest, "name"));
    o.provider = MV_TRY_READ(required_text(rest, "provider"));
    o.oauth_token = MV_TRY_READ(required_text(rest, "oauth_token"));
  } else {
    return std::unexpected(fmt::format("unknown variant `{}`", status));
  }
  return o;
}

// Fills just the members that belong to the status; the rest stay empty. `owner_changed` is passed
// on for a login alone, so the other two answers report false even when it is true.
OAuthResult oauth_result_from_outcome(OAuthOutcome o, bool owner_changed) {
  OAuthResult r;
  switch (o.status) {
    case Status::LoginSuccess:
      r.status = "login_success";
      r.user_id = std::move(o.user_id);
      r.device_owner_changed = owner_changed;
      break;
    case Status::NeedsLinking:
      r.status = "needs_linking";
      r.email = std::move(o.email);
      r.provider = std::move(o.provider);
      break;
    case Status::NeedsRegistration:
      r.status = "needs_registration";
      r.email = std::move(o.email);
      r.name = std::move(o.name);
      r.provider = std::move(o.provider);
      r.oauth_token = std::move(o.oauth_token);
      break;
  }
  return r;
}

}  // namespace marvolt::session

namespace marvolt::codec {

using session::ApplePollResponse;
using session::OAuthExchangeResponse;

// `ready` must be present once and be a boolean, and a token of the wrong type fails the whole
// reply. A bad verdict does not: {"ready": true} reads as ready without an outcome, which
// start_oauth_apple takes as a reason to poll again.
ReadResult<ApplePollResponse> Codec<ApplePollResponse>::read(const json& v) {
  if (!v.is_object()) return std::unexpected(std::string("invalid type: expected struct ApplePollResponse"));
  const auto m = session::members(v);
  ApplePollResponse r;
  const auto ready = m.find("ready");
  if (ready == m.end()) return std::unexpected(std::string("missing field `ready`"));
  if (ready->second.size() > 1) return std::unexpected(std::string("duplicate field `ready`"));
  if (!ready->second[0]->is_boolean()) return std::unexpected(std::string("invalid type for `ready`: expected a boolean"));
  r.ready = ready->second[0]->get<bool>();
  r.access_token = MV_TRY_READ(session::optional_text(m, "access_token"));
  r.refresh_token = MV_TRY_READ(session::optional_text(m, "refresh_token"));
  // A reply without a finished verdict simply has none.
  if (auto o = session::read_oauth_outcome(v, {"ready", "access_token", "refresh_token"})) r.outcome = std::move(*o);
  return r;
}

// Tokens and verdict are left out, so writing and reading back does not restore the record.
json Codec<ApplePollResponse>::write(const ApplePollResponse& r) {
  return json{{"ready", r.ready}};
}

ReadResult<OAuthExchangeResponse> Codec<OAuthExchangeResponse>::read(const json& v) {
  if (!v.is_object()) return std::unexpected(std::string("invalid type: expected struct OAuthExchangeResponse"));
  const auto m = session::members(v);
  OAuthExchangeResponse r;
  r.access_token = MV_TRY_READ(session::optional_text(m, "access_token"));
  r.refresh_token = MV_TRY_READ(session::optional_text(m, "refresh_token"));
  // The error is passed on here: without a readable verdict the exchange has no result to adopt.
  r.outcome = MV_TRY_READ(session::read_oauth_outcome(v, {"access_token", "refresh_token"}));
  return r;
}

// The empty object cannot be read back, since `read` requires a `status`.
json Codec<OAuthExchangeResponse>::write(const OAuthExchangeResponse&) { return json::object(); }

}  // namespace marvolt::codec
