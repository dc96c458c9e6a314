// What the tests of several devices of one user read and send: commands through one start of a
// device's program, and the rows its database holds, one text per row.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/headless.hpp"

namespace marvolt::testing {

// Sends the commands as requests 1, 2, … through one start of the program and answers each one's
// "ok" (null, and a test failure naming the command, for a reply without one). The host runs the
// commands of its main thread in the order they come, so a sync sent last starts after the edits
// sent before it have been made.
std::vector<json> device_calls(const HeadlessApp& device, const std::map<std::string, std::string>& env,
                               const std::vector<std::pair<std::string, json>>& commands);

// The rows the query finds in the device's database, each as its columns' values joined by "|"
// (NULL for null, "?" for a blob).
std::vector<std::string> device_rows(const HeadlessApp& device, const std::string& sql);

}  // namespace marvolt::testing
