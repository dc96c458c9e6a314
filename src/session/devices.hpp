// The account's devices as the server knows them, and signing other devices out remotely.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::session {

struct DeviceInfo {
  std::string device_id;
  std::string name;
  std::string device_type;
  std::string category;
  std::string last_activity;
  std::string status;
  bool is_current = false;  // recomputed here, whatever the server sent
};

Result<std::vector<DeviceInfo>> get_devices(shell::AppHandle& app, db::DbPool& pool);
// This device leaves only through sign-out.
Result<void> disconnect_device(shell::AppHandle& app, db::DbPool& pool, std::string target_device_id);
Result<void> disconnect_all_devices(shell::AppHandle& app, db::DbPool& pool);

}  // namespace marvolt::session

MV_RECORD(marvolt::session::DeviceInfo, device_id, name, device_type, category, last_activity, status,
          is_current);
