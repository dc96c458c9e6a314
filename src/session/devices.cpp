/*
 * Lists the account's devices and disconnects one or all of them through authenticated server
 * calls. Each operation first gets this device's own id, and a failure there ends it before a
 * request is sent. That id marks the current entry in the list, bars this device as a single
 * target and goes along with the bulk disconnect.
 */
#include "session/devices.hpp"

#include "session/authed_requests.hpp"
#include "session/ignored_reply.hpp"
#include "security/keychain.hpp"

namespace marvolt::session {

namespace {

struct DevicesBody {
  std::string device_id;
};
struct DisconnectBody {
  std::string target_device_id;
};
struct DisconnectAllBody {
  std::string current_device_id;
};

}  // namespace

}  // namespace marvolt::session

MV_RECORD(marvolt::session::DevicesBody, device_id);
MV_RECORD(marvolt::session::DisconnectBody, target_device_id);
MV_RECORD(marvolt::session::DisconnectAllBody, current_device_id);

namespace marvolt::session {

Result<std::vector<DeviceInfo>> get_devices(shell::AppHandle& app, db::DbPool& pool) {
  const std::string me = MV_TRY(security::get_or_create_device_id());
  std::vector<DeviceInfo> devices =
      MV_TRY(authed_query<std::vector<DeviceInfo>>(app, pool, "/api/auth/devices", DevicesBody{me}));
  // Decided by id alone: if the server lists no entry with the local id, none ends up current.
  for (DeviceInfo& d : devices) d.is_current = d.device_id == me;
  return devices;
}

Result<void> disconnect_device(shell::AppHandle& app, db::DbPool& pool, std::string target_device_id) {
  const std::string me = MV_TRY(security::get_or_create_device_id());
  // Refused locally, before the server is contacted.
  if (target_device_id == me)
    return fail(AppError::validation("Cannot disconnect current device — use logout instead"));
  MV_TRY(authed_post<EmptyResponse>(app, pool, "/api/auth/devices/disconnect", DisconnectBody{std::move(target_device_id)}));
  return {};
}

Result<void> disconnect_all_devices(shell::AppHandle& app, db::DbPool& pool) {
  const std::string me = MV_TRY(security::get_or_create_device_id());
  MV_TRY(authed_post<EmptyResponse>(app, pool, "/api/auth/devices/disconnect-all", DisconnectAllBody{me}));
  return {};
}

}  // namespace marvolt::session
