// The product-server client's cost per request: post_json (a client built, the request sent
// over TLS, recorded and decoded) against bare libcurl sends of the same bytes with a fresh easy
// handle each, both to a loopback TLS server trusting the same bundle. Target: within 1.15x.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include "build_config.hpp"
#include "http/client.hpp"
#include "support/fake_server.hpp"

namespace {

using namespace marvolt;

constexpr std::string_view kBody = R"({"buckets":[{"entity_type":"sesion","last_sync_version":41}]})";
constexpr std::string_view kReply = R"({"buckets":[{"entity_type":"sesion","entities":[],"has_more":false}]})";

testing::FakeServer& server() {
  static auto* s = [] {
    auto* srv = new testing::FakeServer({.tls = true});
    srv->route("POST", "/api/sync/pull", {testing::Reply::json(200, std::string(kReply))});
    return srv;
  }();
  return *s;
}

void BM_PostJson(benchmark::State& state) {
  testing::ScopedClientHooks hooks(server());
  for (auto _ : state) {
    auto r = http::post_json<json>("/api/sync/pull", "bench-token", kBody);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PostJson)->Unit(benchmark::kMillisecond)->Iterations(1000);

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void BM_BareCurlPost(benchmark::State& state) {
  const auto bundle = http::trust_bundle({build::API_CA_FILE, testing::FakeServer::ca_file().string()}).value();
  const std::string url = server().origin() + "/api/sync/pull";
  const std::string agent = std::string("User-Agent: Marvolt/") + build::VERSION;
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
    headers = curl_slist_append(headers, "content-type: application/json");
    headers = curl_slist_append(headers, agent.c_str());
    std::string reply;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBody.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("bare send failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_BareCurlPost)->Unit(benchmark::kMillisecond)->Iterations(1000);

}  // namespace
