// The product-server client's cost per request: post_json (a client built, the request sent
// over TLS, recorded and decoded) against bare libcurl sends of the same bytes with a fresh easy
// handle each, both to a loopback TLS server trusting the same bundle. Target: within 1.15x of
// the bare sends, and of bare sends that share the parsed certificate store as the client does.
// And 1,000 post_json calls 16 in flight against 16 bare handles each kept for its thread, so
// that connections the client does not keep show as handshakes.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "admin_bench_support.hpp"
#include "build_config.hpp"
#include "http/client.hpp"
#include "support/fake_server.hpp"

namespace {

using namespace marvolt;

constexpr std::string_view kBody = R"({"buckets":[{"entity_type":"sesion","last_sync_version":41}]})";
constexpr std::string_view kReply = R"({"buckets":[{"entity_type":"sesion","entities":[],"has_more":false}]})";

testing::FakeServer& http_server() {
  static auto* s = [] {
    auto* srv = new testing::FakeServer({.tls = true, .keep_alive = true});
    srv->route("POST", "/api/sync/pull", {testing::Reply::json(200, std::string(kReply))});
    return srv;
  }();
  return *s;
}

void BM_PostJson(benchmark::State& state) {
  testing::ScopedClientHooks hooks(http_server());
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

CURLcode share_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// shared_store: the parsed store handed to each TLS context, as the client does; otherwise the
// PEM bundle, which libcurl parses on every handshake.
void bare_posts(benchmark::State& state, bool shared_store) {
  const auto anchors = http::trust_anchors({build::API_CA_FILE, testing::FakeServer::ca_file().string()}).value();
  const std::string& bundle = anchors->pem;
  const std::string url = http_server().origin() + "/api/sync/pull";
  const std::string agent = std::string("User-Agent: Marvolt/") + build::VERSION;
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
    headers = curl_slist_append(headers, "content-type: application/json");
    headers = curl_slist_append(headers, agent.c_str());
    std::string reply;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (shared_store) {
      curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, share_store);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, anchors->store);
    } else {
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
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
void BM_BareCurlPost(benchmark::State& state) { bare_posts(state, false); }
BENCHMARK(BM_BareCurlPost)->Unit(benchmark::kMillisecond)->Iterations(1000);

void BM_BareCurlPostSharedStore(benchmark::State& state) { bare_posts(state, true); }
BENCHMARK(BM_BareCurlPostSharedStore)->Unit(benchmark::kMillisecond)->Iterations(1000);

// A bare POST handle kept by one thread between its sends, trusting the parsed store.
CURL* kept_bare_post(const std::string& url, const http::TrustAnchors& anchors, curl_slist* headers, std::string& reply) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, share_store);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, anchors.store);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBody.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  return h;
}

void BM_PostJson16InFlight(benchmark::State& state) {
  testing::ScopedClientHooks hooks(http_server());
  const auto anchors = http::trust_anchors({build::API_CA_FILE, testing::FakeServer::ca_file().string()}).value();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
  headers = curl_slist_append(headers, "content-type: application/json");
  std::vector<std::string> replies(16);
  std::vector<CURL*> bare;
  for (auto& reply : replies) bare.push_back(kept_bare_post(http_server().origin() + "/api/sync/pull", *anchors, headers, reply));
  double command_s = 0, bare_s = 0;
  for (auto _ : state) {
    const double c = bench::sixteen_in_flight(1000, [](int) {
      if (!http::post_json<json>("/api/sync/pull", "bench-token", kBody)) std::abort();
    });
    command_s += c;
    state.SetIterationTime(c);
    bare_s += bench::sixteen_in_flight(1000, [&](int t) {
      replies[static_cast<size_t>(t)].clear();
      if (curl_easy_perform(bare[static_cast<size_t>(t)]) != CURLE_OK) std::abort();
    });
  }
  for (CURL* h : bare) curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  state.counters["bare_ms"] = bare_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = command_s / bare_s;
}
BENCHMARK(BM_PostJson16InFlight)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
