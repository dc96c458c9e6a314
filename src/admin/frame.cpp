#include "admin/frame.hpp"

namespace marvolt::admin {

Result<std::string> admin_path(std::string_view tmpl, PathIds ids) {
  std::string out;
  size_t from = 0;
  for (const auto& [key, value] : ids) {
    const size_t at = tmpl.find("{}", from);
    out.append(tmpl.substr(from, at - from));
    out += MV_TRY(path_id(key, value));
    from = at + 2;
  }
  out.append(tmpl.substr(from));
  return out;
}

Result<json> free_reply(const AdminMethod& method, std::string_view path, std::string_view label) {
  const http::Response reply = MV_TRY(admin_request(method, path));
  return decode_admin_json(reply, label);
}

Result<void> no_result(const AdminMethod& method, std::string_view path) {
  MV_TRY(admin_request(method, path));
  return {};
}

Result<json> free_reply(const DirectRequest& request, std::string_view label) {
  const http::Response reply = MV_TRY(direct_admin_request(request));
  return decode_admin_json(reply, label);
}

}  // namespace marvolt::admin
