// The administration routine's cost per request: admin_request (settings built afresh, the
// token and device identifier read from the keychain, the request sent over TLS and the status
// checked) against bare libcurl sends of the same bytes on one reused easy handle, both to a
// loopback TLS server. Target: within 1.2x of the bare sends.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include "admin/request.hpp"
#include "build_config.hpp"
#include "config/paths.hpp"
#include "http/client.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace marvolt;

constexpr const char* kPath = "/api/admin/elencos/e1/danzas/d1";
constexpr std::string_view kReply = R"({"added":true})";

testing::FakeServer& server() {
  static auto* s = [] {
    auto* srv = new testing::FakeServer({.tls = true});
    srv->route("POST", kPath, {testing::Reply::json(200, std::string(kReply))});
    return srv;
  }();
  return *s;
}

void prepare_admin() {
  static testing::TempDir root;
  config::APP_ROOT_DIR.set(root.path());
  auto store = std::make_shared<platform::MemoryKeychainStore>();
  (void)store->set(build::APP_IDENTIFIER, security::ADMIN_ACCESS_TOKEN, "bench-admin-token");
  (void)store->set(build::APP_IDENTIFIER, security::DEVICE_ID, "11111111-2222-4333-8444-555555555555");
  platform::set_keychain_store(store);
}

void BM_AdminRequest(benchmark::State& state) {
  prepare_admin();
  testing::ScopedClientHooks hooks(server());
  for (auto _ : state) {
    auto r = admin::admin_request(admin::AdminMethod::post(json(nullptr)), kPath);
    if (!r) state.SkipWithError(r.error().display().c_str());
    auto value = admin::decode_admin_json(*r, "elenco add danza");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_AdminRequest)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseRealTime();

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void BM_BareCurlReusedHandle(benchmark::State& state) {
  const auto anchors = http::trust_anchors({build::API_CA_FILE, testing::FakeServer::ca_file().string()}).value();
  const std::string& bundle = anchors->pem;
  const std::string url = server().origin() + kPath;
  const std::string agent = std::string("User-Agent: Marvolt/") + build::VERSION;
  CURL* h = curl_easy_init();
  curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: Bearer bench-admin-token");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "X-Marvolt-Device-Id: 11111111-2222-4333-8444-555555555555");
  headers = curl_slist_append(headers, agent.c_str());
  std::string reply;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, "null");
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(4));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  for (auto _ : state) {
    reply.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("bare send failed");
    benchmark::DoNotOptimize(reply);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}
BENCHMARK(BM_BareCurlReusedHandle)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseRealTime();

}  // namespace
