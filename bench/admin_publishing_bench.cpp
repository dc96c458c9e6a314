// The publication history against its floor: 1,000 pages of 100 entries (each summary a 2 KB
// object) read by admin_remote_list_publicaciones over TLS (token and device id from the
// keychain, the reply read strictly, the summaries' keys sorted, the answer written as the
// front end receives it) against bare libcurl GETs of the same bytes on one reused handle,
// parsed by nlohmann alone. Target: within 1.3x. Both run in the same iteration.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>

#include <fmt/format.h>

#include "admin_bench_support.hpp"
#include "build_config.hpp"
#include "commands/admin_publishing.hpp"
#include "http/client.hpp"
#include "support/fake_server.hpp"

namespace {

using namespace marvolt;

constexpr const char* kPath = "/api/admin/publicacion/historial";

// A page of 100 entries whose summaries are objects of about 2 KB, keys out of order.
std::string history_page() {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (int i = 0; i < 100; ++i) {
    nlohmann::ordered_json resumen = nlohmann::ordered_json::object();
    for (int k = 39; k >= 0; --k)
      resumen[fmt::format("tabla_{:02}", k)] = {{"creados", k * 3}, {"modificados", i}, {"nota", "sin cambios"}};
    data.push_back({{"resumen", resumen}, {"creadoPor", "ada@example.org"}, {"payloadHash", std::string(64, 'a')},
                    {"fecha", "2026-12-16T01:00:00Z"}, {"version", 1000 - i}, {"id", fmt::format("pub-{}", i)}});
  }
  return nlohmann::ordered_json{{"data", data}, {"pagination", {{"page", 1}, {"limit", 100}, {"total", 100000}}}}.dump();
}

testing::FakeServer& publishing_server() {
  static auto* s = [] {
    auto* srv = new testing::FakeServer({.tls = true});
    srv->route("GET", kPath, {testing::Reply::json(200, history_page())});
    return srv;
  }();
  return *s;
}



CURLcode share_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

void BM_ListPublicacionesPages(benchmark::State& state) {
  bench::sign_in_bench_admin();
  testing::ScopedClientHooks hooks(publishing_server());
  const auto anchors = http::trust_anchors({build::API_CA_FILE, testing::FakeServer::ca_file().string()}).value();
  const std::string url = publishing_server().origin() + kPath + "?page=1&limit=100";
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: Bearer bench-admin-token");
  headers = curl_slist_append(headers, "X-Marvolt-Device-Id: 11111111-2222-4333-8444-555555555555");
  std::string reply;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, share_store);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, anchors->store);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, bench::collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

  using Clock = std::chrono::steady_clock;
  double command_s = 0, bare_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto page = commands::admin_publishing::list_publicaciones(1, 100);
    if (!page) state.SkipWithError(page.error().display().c_str());
    // The answer's text as the command table writes it for the hosts.
    const std::string answer = codec::to_text(*page, json::error_handler_t::replace);
    benchmark::DoNotOptimize(answer);
    const auto t1 = Clock::now();
    reply.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("bare send failed");
    auto parsed = nlohmann::json::parse(reply);
    benchmark::DoNotOptimize(parsed);
    const auto t2 = Clock::now();
    const double c = std::chrono::duration<double>(t1 - t0).count();
    command_s += c;
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(c);
  }
  state.counters["bare_ms"] = bare_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = command_s / bare_s;
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}
BENCHMARK(BM_ListPublicacionesPages)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseManualTime();

}  // namespace
