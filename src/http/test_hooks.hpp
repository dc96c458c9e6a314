// Doors for the tests alone. The program's entry opens them only in a build with test hooks
// (from MARVOLT_TEST_SERVER_URL and MARVOLT_TEST_CA_FILE); test programs call them directly.
// Each one only ever points the clients at the loopback interface.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "http/transport.hpp"

namespace marvolt::http {

struct TestOverrides {
  std::optional<std::string> server_url;    // replaces both environments' API origin
  std::optional<std::string> extra_ca_file;  // trusted beside the built-in anchors
  std::vector<std::string> connect_to;       // "host:port:127.0.0.1:port" routes to loopback
  std::optional<std::chrono::milliseconds> timeout;  // instead of 30 s
};

TestOverrides test_overrides();

// The URL must be http or https on 127.0.0.0/8, ::1 or localhost, with no path; plain http is
// allowed to it and nowhere else. Validation error otherwise.
Result<void> set_test_server_url(const std::string& url);
void set_test_ca_file(std::optional<std::string> path);
// Each entry's target (the third field) must be a loopback host. Validation error otherwise.
Result<void> set_test_connect_to(std::vector<std::string> entries);
void set_test_timeout(std::optional<std::chrono::milliseconds> timeout);
// Back to the built-in settings.
void clear_test_overrides();

// What every client of the program starts from: the user agent "Marvolt/<version>", the CA
// file's bundle as the only anchors, the time-out, and whatever the tests override. The error
// is the CA file's read failure (its message the text callers show).
Result<ClientSettings> program_client_settings(const std::string& ca_file, std::chrono::milliseconds timeout);

}  // namespace marvolt::http
