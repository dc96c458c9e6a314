// Redaction of credentials from log text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marvolt::log {

// Replaces the program's own secrets by value wherever they appear (log/remembered_secrets.hpp),
// then bearer values, JSON Web Tokens and the values of sensitive fields (password, token,
// refresh_token, access_token, jwt, api_key, secret) in every form the logs write them: JSON
// members, name=value pairs, and the name: "value" and name="value" forms of debug output.
std::string redact_secrets(std::string_view text);

// The JSON text of a value (on one line, invalid UTF-8 replaced) redacted without a change to
// its structure: each string, member names included, is redacted as the text it holds, and the
// value of a member named by one of the sensitive names becomes "<REDACTED>" whole, whatever it
// is (a text, a number, an object, an array; null, true and false stay). So no rule runs past a
// string's closing quote, and an empty value after `token=` stays empty. Members whose names
// redact alike are all kept: the second and later take " (2)", " (3)", ... after the name.
std::string redacted_json_text(nlohmann::ordered_json value);

// True for a member name that names a secret: one of the sensitive names, or a name ending in
// "_" and one of them ("refresh_token", "client_secret").
bool is_sensitive_key(std::string_view key);

// A copy of the value with the value of every sensitive member replaced by "<REDACTED>", at
// any depth. Used for records that are logged as structured fields.
nlohmann::ordered_json redact_json(const nlohmann::ordered_json& value);

}  // namespace marvolt::log
