// A heavy user's diagnostic bundle: seven daily logs of 20 MB, the large generated catalogue and
// a full recent-request log. Building it (facts, archive) is measured against libzip archiving
// the same entries alone, and its upload to a loopback server against a bare libcurl multipart
// POST of the same file. Their goals are in goals.tsv.
#include <benchmark/benchmark.h>

#include <fstream>

#include <curl/curl.h>
#include <zip.h>

#include "bench_store.hpp"
#include "build_config.hpp"
#include "catalog_data.hpp"
#include "core/digest.hpp"
#include "diagnostic/bundle.hpp"
#include "diagnostic/http_recent.hpp"
#include "http/multipart.hpp"
#include "http/test_hooks.hpp"
#include "support/fake_server.hpp"

namespace {

using namespace marvolt;
namespace fs = std::filesystem;

// The shift makes this 20,971,520 bytes for one log, so the seven logs hold about 140 MiB.
constexpr size_t kLogBytes = 20u << 20;
constexpr int kLogDays = 7;

testing::FakeServer& diagnostic_server() {
  // Made at the first call and never deleted, so the benchmarks here share one server and no
  // static destructor stops it at exit.
  static auto* s = [] {
    auto* srv = new testing::FakeServer({.keep_alive = true});
    srv->route("GET", "/health", {testing::Reply::json(200, "{}")});
    srv->route("POST", "/upload", {testing::Reply::json(200, R"({"ok":true})")});
    return srv;
  }();
  return *s;
}

// The data directory with its logs, the catalogue and a full ring, made once.
struct HeavyUser {
  fs::path data;
  fs::path temp;
  std::unique_ptr<bench::BenchStore> store;

  HeavyUser() {
    std::string tmpl = (fs::temp_directory_path() / "mv-bench-diag-XXXXXX").string();
    // mkdtemp writes the generated name over the trailing XXXXXX in place, so tmpl has to be a
    // mutable string.
    data = fs::path(::mkdtemp(tmpl.data()));
    temp = data / "tmp";
    fs::create_directories(data / "logs");
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::owner_all);
    for (int day = 0; day < kLogDays; ++day) {
      const std::string name = day == 0 ? "marvolt.log" : fmt::format("marvolt.log.2026-12-{:02}", 1 + day);
      std::ofstream out(data / "logs" / name, std::ios::binary);
      size_t written = 0;
      // The size is tested before a line is added, so a log passes kLogBytes by less than one
      // line. Lines are never cut, and each stays a whole JSON record.
      for (uint64_t i = 0; written < kLogBytes; ++i) {
        const std::string line = fmt::format(
            R"({{"timestamp":"2026-12-{:02}T10:{:02}:{:02}.{:06}Z","level":"INFO","fields":{{"message":"command finished","ms":{},"request":"{}"}},"target":"marvolt_lib::commands::sesiones"}})"
            "\n",
            1 + day, (i / 60) % 60, i % 60, (i * 7919) % 1000000, i % 997, hex_lower(random_bytes(6).data(), 6));
        out << line;
        written += line.size();
      }
    }
    store = std::make_unique<bench::BenchStore>("");
    auto c = store->pool->get().value();
    bench::generate_catalog(*c).value();
    for (int i = 0; i < 200; ++i) diagnostic::record_http_request("POST", "/api/sync/pull", 200, 40 + i % 9, 512);
  }
};

// The first call writes the logs and fills the store, so the benchmarks reach it before their
// timed loops, directly or through archive(). Later calls return the same object.
HeavyUser& heavy() {
  static auto* h = new HeavyUser();
  return *h;
}

diagnostic::SendDiagnosticBundleArgs args() {
  diagnostic::SendDiagnosticBundleArgs a;
  a.os = "linux";
  a.os_version = "Debian 12";
  a.locale = "es-AR";
  a.note = "slow sync";
  return a;
}

void BM_BundleBuild(benchmark::State& state) {
  HeavyUser& h = heavy();
  testing::ScopedClientHooks hooks(diagnostic_server());
  const diagnostic::BundlePlaces places{h.data, h.temp, std::chrono::milliseconds(5000)};
  for (auto _ : state) {
    auto bundle = diagnostic::collect_bundle(args(), *h.store->pool, places, diagnostic::generate_bundle_id());
    if (!bundle) state.SkipWithError(bundle.error().display().c_str());
    auto path = diagnostic::write_bundle_zip(bundle->facts);
    if (!path) state.SkipWithError(path.error().display().c_str());
    // Removing the archive is kept off the clock. It also stops finished archives from piling up
    // on disk between passes.
    state.PauseTiming();
    fs::remove(*path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BundleBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// libzip alone: the same five JSON texts and log files, deflated into a file.
void BM_LibzipAlone(benchmark::State& state) {
  HeavyUser& h = heavy();
  testing::ScopedClientHooks hooks(diagnostic_server());
  // The facts are collected once, before the loop, so that only libzip's work is timed. The
  // strings in facts must outlive every zip_close below, because the sources point into them.
  auto facts = diagnostic::collect_bundle(args(), *h.store->pool, {h.data, h.temp, std::chrono::milliseconds(5000)},
                                          "BUNDLE-BENCH0")
                   .value()
                   .facts;
  const std::string meta(600, 'm');
  const fs::path out = h.temp / "plain.zip";
  for (auto _ : state) {
    int error = 0;
    zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::pair<const char*, const std::string*> texts[] = {{"meta.json", &meta},
                                                                {"app-state.json", &facts.app_state_json},
                                                                {"db-stats.json", &facts.db_stats_json},
                                                                {"http-recent.json", &facts.http_recent_json},
                                                                {"network.json", &facts.network_json}};
    // The last argument 0 leaves the buffers with the caller: libzip neither copies nor frees
    // them, and reads them only when the archive is closed.
    for (const auto& [name, text] : texts)
      zip_file_add(za, name, zip_source_buffer(za, text->data(), text->size(), 0), ZIP_FL_ENC_UTF_8);
    for (const auto& e : fs::directory_iterator(h.data / "logs"))
      zip_file_add(za, ("logs/" + e.path().filename().string()).c_str(), zip_source_file(za, e.path().c_str(), 0, -1),
                   ZIP_FL_ENC_UTF_8);
    // Until here the entries were only registered. Reading, deflating and writing all happen in
    // zip_close, so nearly all the measured time is spent in this call.
    if (zip_close(za) < 0) state.SkipWithError("zip_close");
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LibzipAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// Builds the archive at the first call and hands out the same path afterwards, so both upload
// benchmarks send the same bytes.
fs::path archive() {
  static const fs::path path = [] {
    HeavyUser& h = heavy();
    testing::ScopedClientHooks hooks(diagnostic_server());
    auto bundle = diagnostic::collect_bundle(args(), *h.store->pool, {h.data, h.temp, std::chrono::milliseconds(5000)},
                                             diagnostic::generate_bundle_id())
                      .value();
    return diagnostic::write_bundle_zip(bundle.facts).value();
  }();
  return path;
}

// The upload's own path: the archive read whole, the form built, one send on a fresh client.
void BM_BundleUpload(benchmark::State& state) {
  const fs::path path = archive();
  testing::ScopedClientHooks hooks(diagnostic_server());
  for (auto _ : state) {
    const std::string bytes = diagnostic::read_whole_file(path).value();
    auto settings = http::program_client_settings(build::API_CA_FILE, std::chrono::milliseconds(120'000)).value();
    // A new client in each pass corresponds to the new easy handle of the bare curl benchmark.
    const http::Client client(std::move(settings));
    http::Request request;
    request.method = "POST";
    request.url = diagnostic_server().origin() + "/upload";
    http::with_bearer(request, "bench-token");
    http::with_form(request, http::multipart_form({{"bundleId", "BUNDLE-BENCH0", "", ""},
                                                   {"bundle", bytes, "BUNDLE-BENCH0.zip", "application/zip"}}));
    auto reply = client.send(std::move(request));
    if (!reply || reply->status != 200) state.SkipWithError("upload failed");
  }
  // The size of the archive, not a rate: 1 << 20 bytes count as one, so a file of 31,457,280 bytes
  // shows as 30.
  state.counters["MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_BundleUpload)->Unit(benchmark::kMillisecond)->Iterations(10);

// Returning the full byte count tells libcurl the data was consumed; a smaller count would abort
// the transfer. Without a write callback libcurl would print the reply to stdout.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_BareCurlMimeUpload(benchmark::State& state) {
  const fs::path path = archive();
  const std::string url = diagnostic_server().origin() + "/upload";
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_mime* mime = curl_mime_init(h);
    curl_mimepart* id = curl_mime_addpart(mime);
    curl_mime_name(id, "bundleId");
    curl_mime_data(id, "BUNDLE-BENCH0", CURL_ZERO_TERMINATED);
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_name(file, "bundle");
    // libcurl reads the file from disk during the transfer. This call also sets the part's file
    // name to the base name of the path, so curl_mime_filename has to come after it.
    curl_mime_filedata(file, path.c_str());
    curl_mime_filename(file, "BUNDLE-BENCH0.zip");
    curl_mime_type(file, "application/zip");
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    // The asterisk turns off proxies for all hosts, including one set in the environment, so the
    // request goes straight to the loopback server.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl");
    // libcurl keeps only pointers to the header list and the form, so they can be freed only after
    // the transfer has ended.
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    curl_easy_cleanup(h);
  }
}
BENCHMARK(BM_BareCurlMimeUpload)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
