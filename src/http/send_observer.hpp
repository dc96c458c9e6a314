// Where each send to the product server is reported, as soon as the reply head arrived or the
// send failed. The recent-request log registers itself here when the program loads, so that
// http/ knows nothing of who keeps the record; with no observer a send is reported nowhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace marvolt::http {

using SendObserver = void (*)(std::string_view method, std::string_view path, std::optional<uint16_t> status,
                              uint64_t duration_ms, uint64_t size_bytes);

// Constant-initialised, so a registration from another file's static initialiser is never lost.
inline constinit std::atomic<SendObserver> SEND_OBSERVER{nullptr};

}  // namespace marvolt::http
