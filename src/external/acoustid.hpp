// Recording ids for an audio fingerprint, asked of AcoustID through the product server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "external/rate_limiter.hpp"
#include "http/transport.hpp"

namespace marvolt::external {

inline constexpr const char* ACOUSTID_LOOKUP_PATH = "/api/acoustid/lookup";
inline constexpr double kMinAcoustIdScore = 0.5;

struct AcoustIdRecording {
  std::string id;
};
struct AcoustIdResult {
  double score = 0;
  std::vector<AcoustIdRecording> recordings;  // missing reads as empty
};
struct AcoustIdResponse {
  std::string status;  // required, not looked at
  std::vector<AcoustIdResult> results;  // missing reads as empty
};

// The request body: {"duration": <number or null when not finite>, "fingerprint": <text>}.
std::string acoustid_request_body(std::string_view fingerprint, double duration);

// The recording ids of results scored 0.5 or more, in answer order, each once. The session's
// token goes along when one is stored. Network "AcoustID proxy request failed: {}",
// "AcoustID proxy error ({status}): {body}", "AcoustID proxy parse error: {}".
Result<std::vector<std::string>> acoustid_lookup(const http::Client& client, const RateLimiter& limiter,
                                                 std::string_view fingerprint, double duration);

}  // namespace marvolt::external

MV_RECORD(marvolt::external::AcoustIdRecording, id);
MV_RECORD(marvolt::external::AcoustIdResult, score, (recordings, kDefault));
MV_RECORD(marvolt::external::AcoustIdResponse, status, (results, kDefault));
