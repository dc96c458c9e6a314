#include "log/redact.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <re2/re2.h>

#include "core/secret_string.hpp"
#include "log/remembered_secrets.hpp"

namespace marvolt::log {

namespace {

#define MV_SENSITIVE "password|token|refresh_token|access_token|jwt|api_key|secret"
// White space as Unicode defines it (RE2's \s is ASCII only).
#define MV_WS "[\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]"

struct Rule {
  RE2 pattern;
  std::string replacement;
  Rule(const char* p, const char* r) : pattern(p), replacement(r) {}
};

const std::array<Rule, 7>& rules() {
  // Compiled once, on first use, shared by every thread.
  static const std::array<Rule, 7> kRules{{
      {"Bearer" MV_WS "+[A-Za-z0-9._\\-]+", "Bearer <REDACTED>"},
      {"eyJ[A-Za-z0-9_\\-]+\\.[A-Za-z0-9_\\-]+\\.[A-Za-z0-9_\\-]+", "<JWT_REDACTED>"},
      {"\"(?P<field>" MV_SENSITIVE ")\"" MV_WS "*:" MV_WS "*\"[^\"]*\"", "\"\\1\":\"<REDACTED>\""},
      {"(?P<field>" MV_SENSITIVE ")=[A-Za-z0-9._\\-]+", "\\1=<REDACTED>"},
      // Debug output of records writes `password: "x"`, quoted fields `password="x"`; inside a
      // quoted value of a console line the quotes arrive escaped. An empty value stays empty.
      {"(?P<field>" MV_SENSITIVE ")(?P<sep>" MV_WS "*:" MV_WS "*|=)\"(?:[^\"\\\\]|\\\\.)+\"",
       "\\1\\2\"<REDACTED>\""},
      {"(?P<field>" MV_SENSITIVE ")(?P<sep>" MV_WS "*:" MV_WS "*|=)\\\\\"(?:[^\"\\\\]|\\\\[^\"])+\\\\\"",
       "\\1\\2\\\\\"<REDACTED>\\\\\""},
      // A JSON member quoted inside a quoted value: \"password\":\"x\".
      {"\\\\\"(?P<field>" MV_SENSITIVE ")\\\\\"" MV_WS "*:" MV_WS "*\\\\\"(?:[^\"\\\\]|\\\\[^\"])*\\\\\"",
       "\\\\\"\\1\\\\\":\\\\\"<REDACTED>\\\\\""},
  }};
  return kRules;
}

#undef MV_SENSITIVE
#undef MV_WS

constexpr std::array<std::string_view, 7> kSensitive = {"password", "token", "refresh_token", "access_token",
                                                         "jwt",      "api_key", "secret"};

constexpr std::string_view kRedactedValue = "<REDACTED>";

// The remembered values, each as written and as a JSON string writes it (when that differs).
// Read on every log line: a reader only copies the pointer to the current list under the lock.
using SecretList = std::vector<std::shared_ptr<const SecretString>>;

struct RememberedSecrets {
  std::mutex mutex;
  std::deque<std::shared_ptr<const SecretString>> recent;  // oldest first
  std::shared_ptr<const SecretList> current = std::make_shared<const SecretList>();
};

// Never destroyed: threads may log while the process ends.
RememberedSecrets& remembered_secrets() {
  static RememberedSecrets* const r = new RememberedSecrets;
  return *r;
}

std::shared_ptr<const SecretList> remembered_secrets_now() {
  RememberedSecrets& r = remembered_secrets();
  std::lock_guard lock(r.mutex);
  return r.current;
}

// The value as it stands inside a JSON string of a log line.
SecretString as_in_json_string(std::string_view value) {
  std::string quoted = nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  SecretString out(std::string_view(quoted).substr(1, quoted.size() - 2));
  wipe(quoted);
  return out;
}

void redact_value(std::string& text, std::string_view value) {
  for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + kRedactedValue.size()))
    text.replace(at, value.size(), kRedactedValue);
}

// Whether a rule could match: each needs "Bearer", "eyJ" or a sensitive name in the text, and
// no replacement brings one in.
bool may_match_a_rule(std::string_view text) {
  for (std::string_view word : {"Bearer", "eyJ", "password", "token", "jwt", "api_key", "secret"})
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

// Whether redaction could change a text: a remembered value or a rule's word stands in it.
bool may_redact(std::string_view text) {
  const std::shared_ptr<const SecretList> secrets = remembered_secrets_now();
  for (const auto& secret : *secrets)
    if (text.find(secret->view()) != std::string_view::npos) return true;
  return may_match_a_rule(text);
}

bool is_sensitive_name(std::string_view name) {
  return std::find(kSensitive.begin(), kSensitive.end(), name) != kSensitive.end();
}

// Whether a value under a sensitive name could carry a secret: anything but null and a bare
// true or false, which say only whether there is one.
bool may_hold_a_secret(const nlohmann::ordered_json& value) { return !value.is_null() && !value.is_boolean(); }

// A member name not yet among `taken`: the name itself, else the name with " (2)", " (3)", ...
// after it, the first that is free. Members whose names redact alike so all stay, in order.
std::string free_member_name(std::string name, const std::set<std::string, std::less<>>& taken) {
  if (!taken.contains(name)) return name;
  for (size_t n = 2;; ++n) {
    std::string numbered = name + " (" + std::to_string(n) + ")";
    if (!taken.contains(numbered)) return numbered;
  }
}

// Each string as the text it holds, and the value of a sensitive member whole, whatever its
// shape (a text, a number, an object, an array).
void redact_strings(nlohmann::ordered_json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    text = redact_secrets(text);
  } else if (value.is_array()) {
    for (auto& item : value) redact_strings(item);
  } else if (value.is_object()) {
    bool renamed = false;
    for (auto& member : value.items()) {
      if (is_sensitive_name(member.key()) && may_hold_a_secret(member.value())) member.value() = kRedactedValue;
      else redact_strings(member.value());
      renamed = renamed || redact_secrets(member.key()) != member.key();
    }
    if (!renamed) return;
    // A member whose name stays keeps it; a renamed one takes the first free form of its new
    // name, in member order.
    std::vector<std::string> names;
    std::set<std::string, std::less<>> taken;
    for (auto& member : value.items()) {
      names.push_back(redact_secrets(member.key()));
      if (names.back() == member.key()) taken.insert(names.back());
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    size_t i = 0;
    for (auto& member : value.items()) {
      std::string name = std::move(names[i++]);
      if (name != member.key()) {
        name = free_member_name(std::move(name), taken);
        taken.insert(name);
      }
      out[std::move(name)] = std::move(member.value());
    }
    value = std::move(out);
  }
}

}  // namespace

void remember_secret(std::string_view value) {
  if (value.size() < kMinRememberedSecret) return;
  RememberedSecrets& r = remembered_secrets();
  std::lock_guard lock(r.mutex);
  for (const auto& known : r.recent)
    if (known->view() == value) return;
  r.recent.push_back(std::make_shared<const SecretString>(value));
  SecretString escaped = as_in_json_string(value);
  if (escaped.view() != value) r.recent.push_back(std::make_shared<const SecretString>(std::move(escaped)));
  while (r.recent.size() > 2 * kMaxRememberedSecrets) r.recent.pop_front();
  // Longest first, so that a value holding another is replaced whole.
  auto list = std::make_shared<SecretList>(r.recent.begin(), r.recent.end());
  std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a->size() > b->size(); });
  r.current = std::move(list);
}

std::string redact_secrets(std::string_view text) {
  std::string out(text);
  // The list is held for the loop: remember_secret may replace it meanwhile.
  const std::shared_ptr<const SecretList> secrets = remembered_secrets_now();
  for (const auto& secret : *secrets) redact_value(out, secret->view());
  if (!may_match_a_rule(out)) return out;
  for (const Rule& rule : rules()) {
    if (!rule.pattern.ok()) continue;
    RE2::GlobalReplace(&out, rule.pattern, rule.replacement);
  }
  return out;
}

std::string redacted_json_text(nlohmann::ordered_json value) {
  constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
  std::string text = value.dump(-1, ' ', false, kReplace);
  if (!may_redact(text)) return text;
  redact_strings(value);
  return value.dump(-1, ' ', false, kReplace);
}

bool is_sensitive_key(std::string_view key) {
  for (std::string_view name : kSensitive) {
    if (key == name) return true;
    if (key.size() > name.size() + 1 && key.substr(key.size() - name.size()) == name &&
        key[key.size() - name.size() - 1] == '_')
      return true;
  }
  // Camel-case argument keys: accessToken, refreshToken, apiKey, clientSecret.
  for (std::string_view name : {"Password", "Token", "Secret", "ApiKey", "Jwt"}) {
    if (key.size() > name.size() && key.substr(key.size() - name.size()) == name) return true;
  }
  return false;
}

nlohmann::ordered_json redact_json(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [k, v] : value.items()) {
      out[k] = (is_sensitive_key(k) && !v.is_null()) ? nlohmann::ordered_json("<REDACTED>") : redact_json(v);
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& v : value) out.push_back(redact_json(v));
    return out;
  }
  return value;
}

}  // namespace marvolt::log
