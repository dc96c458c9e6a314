// The administrator tools against their floors:
// - admin_request (settings built afresh, token and device identifier read from the keychain,
//   the request sent over TLS, the status checked) against bare libcurl sends of the same bytes
//   on one reused easy handle, taking turns with them, to a loopback TLS server (goal in
//   bench/goals.tsv).
// - the audio metadata extraction of a folder of 200 three-minute files against
//   generate_fingerprint and analyze mapped over the same files on the same pool. Target: 1.1x.
// - the media export of 500 images of 200 KB against bare libcurl GETs writing the same files,
//   both in the same iteration. Target: within 1.2x.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "admin/audio_tools.hpp"
#include "admin/media_export.hpp"
#include "admin/request.hpp"
#include "audio/analysis.hpp"
#include "audio/fingerprint.hpp"
#include "build_config.hpp"
#include "config/paths.hpp"
#include "http/client.hpp"
#include "http/test_hooks.hpp"
#include "import/folder_workers.hpp"
#include "import/scan_walk.hpp"
#include "paired.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "shell/app_handle.hpp"
#include "support/admin_session.hpp"
#include "support/audio_files.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace marvolt;

constexpr const char* kPath = "/api/admin/elencos/e1/danzas/d1";
constexpr std::string_view kReply = R"({"added":true})";

testing::FakeServer& admin_server() {
  static auto* s = [] {
    auto* srv = new testing::FakeServer({.tls = true, .keep_alive = true});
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
  (void)testing::record_admin_owner(*store);
  (void)store->set(build::APP_IDENTIFIER, security::DEVICE_ID, "11111111-2222-4333-8444-555555555555");
  platform::set_keychain_store(store);
}

void admin_add(benchmark::State& state) {
  auto r = admin::admin_request(admin::AdminMethod::post(json(nullptr)), kPath);
  if (!r) state.SkipWithError(r.error().display().c_str());
  auto value = admin::decode_admin_json(*r, "elenco add danza");
  benchmark::DoNotOptimize(value);
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

CURLcode share_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// The command's request sent by bare libcurl on one easy handle, kept with its connection.
class BareAdminPost {
 public:
  BareAdminPost()
      : anchors_(http::trust_anchors({build::API_CA_FILE, testing::FakeServer::ca_file().string()}).value()),
        url_(admin_server().origin() + kPath),
        agent_(std::string("User-Agent: Marvolt/") + build::VERSION) {
    headers_ = curl_slist_append(headers_, "Authorization: Bearer bench-admin-token");
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "X-Marvolt-Device-Id: 11111111-2222-4333-8444-555555555555");
    headers_ = curl_slist_append(headers_, agent_.c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    // The parsed store handed to each TLS context, as the client does, so no handshake parses the
    // bundle again.
    curl_easy_setopt(h_, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(h_, CURLOPT_SSL_CTX_FUNCTION, share_store);
    curl_easy_setopt(h_, CURLOPT_SSL_CTX_DATA, anchors_->store);
    curl_easy_setopt(h_, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, "null");
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(4));
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &reply_);
  }
  ~BareAdminPost() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(h_);
  }
  BareAdminPost(const BareAdminPost&) = delete;
  BareAdminPost& operator=(const BareAdminPost&) = delete;

  void send(benchmark::State& state) {
    reply_.clear();
    if (curl_easy_perform(h_) != CURLE_OK) state.SkipWithError("bare send failed");
    benchmark::DoNotOptimize(reply_);
  }

 private:
  std::shared_ptr<const http::TrustAnchors> anchors_;
  std::string url_, agent_;
  CURL* h_ = curl_easy_init();
  curl_slist* headers_ = nullptr;
  std::string reply_;
};

// The command and its floor take turns, each request timed, so that the load of the moment falls
// on both alike. Both send once untimed first, so that each times requests on a connection it
// already has, as a real server keeps it: the command's first request also parses the CA bundle
// (about 240 million instructions), which the floor does before it is timed; it is kept as the
// "cold_ms" counter.
void BM_AdminRequest(benchmark::State& state) {
  prepare_admin();
  testing::ScopedClientHooks hooks(admin_server());
  BareAdminPost bare;
  using Clock = std::chrono::steady_clock;
  const auto cold_start = Clock::now();
  admin_add(state);
  const double cold_ms = std::chrono::duration<double, std::milli>(Clock::now() - cold_start).count();
  bare.send(state);
  bench::paired(state, [&] { admin_add(state); }, [&] { bare.send(state); }, "bare_ms");
  state.counters["cold_ms"] = cold_ms;
}
BENCHMARK(BM_AdminRequest)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseManualTime();

// The floor alone, for its own time.
void BM_BareCurlReusedHandle(benchmark::State& state) {
  BareAdminPost bare;
  bare.send(state);
  for (auto _ : state) bare.send(state);
}
BENCHMARK(BM_BareCurlReusedHandle)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseRealTime();


// ---- audio metadata extraction --------------------------------------------------------------

class CountingApp final : public shell::AppHandle {
 public:
  void emit(std::string_view event, const shell::json&) override {
    if (event == admin::kAudioMetaComplete) done = true;
  }
  std::atomic<bool> done{false};
};

// One three-minute file and 199 hard links to it: 200 files to decode, one file on disk.
const testing::TempDir& audio_folder() {
  static auto* dir = [] {
    auto* d = new testing::TempDir();
    const auto first = d->path() / "track-000.wav";
    testing::write_wav(first, testing::tones(180.0, 22050, 1, 7), 22050, 1);
    for (int i = 1; i < 200; ++i)
      std::filesystem::create_hard_link(first, d->path() / fmt::format("track-{:03}.wav", i));
    return d;
  }();
  return *dir;
}

void BM_ExtractAudioMetadata(benchmark::State& state) {
  const std::string folder = audio_folder().path().string();
  for (auto _ : state) {
    auto app = std::make_shared<CountingApp>();
    if (auto r = admin::start_audio_metadata_extraction(app, folder); !r) state.SkipWithError(r.error().display().c_str());
    while (!app->done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
BENCHMARK(BM_ExtractAudioMetadata)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FingerprintAndAnalyzeOnThePool(benchmark::State& state) {
  const auto files = import::run_scan_phase(audio_folder().path().string()).value().audio_files;
  for (auto _ : state) {
    std::vector<bool> ok(files.size());
    import::for_each_parallel(files.size(), [&](size_t i) {
      auto fp = audio::generate_fingerprint(files[i].path);
      auto an = audio::analyze(files[i].path);
      ok[i] = fp && an;
    });
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_FingerprintAndAnalyzeOnThePool)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// ---- media export ---------------------------------------------------------------------------

constexpr int kImages = 500;

testing::FakeServer& image_server() {
  static auto* s = [] {
    auto* srv = new testing::FakeServer({.keep_alive = true});
    const std::string image(200 * 1024, 'i');
    for (int i = 0; i < kImages; ++i)
      srv->route("GET", fmt::format("/img/{}.jpg", i), {testing::Reply::text(200, image, "image/jpeg")});
    // One untimed pass over every image: the server's threads warm up over their first
    // thousand or so replies, which only the benchmark run first would otherwise pay.
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < kImages; ++i) {
        body.clear();
        const std::string url = srv->origin() + fmt::format("/img/{}.jpg", i);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        (void)curl_easy_perform(h);
      }
    curl_easy_cleanup(h);
    return srv;
  }();
  return *s;
}

admin::MediaIndex image_index() {
  admin::MediaIndex index;
  for (int i = 0; i < kImages; ++i)
    index.artistas.push_back({fmt::format("artista-{}", i), "x.jpg", "A", "s", std::nullopt,
                              image_server().origin() + fmt::format("/img/{}.jpg", i)});
  return index;
}

http::Client image_client() {
  auto settings = http::program_client_settings(testing::FakeServer::ca_file().string(), std::chrono::seconds(30)).value();
  return http::Client(std::move(settings));
}

// The floor of one export: a bare GET of every image on one kept handle, each written to its
// file in a new folder.
bool bare_image_gets(CURL* h, std::string& body) {
  testing::TempDir folder;
  std::filesystem::create_directories(folder.path() / "artistas");
  for (int i = 0; i < kImages; ++i) {
    body.clear();
    const std::string url = image_server().origin() + fmt::format("/img/{}.jpg", i);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(h) != CURLE_OK) return false;
    const auto path = folder.path() / "artistas" / fmt::format("artista-{}.jpg", i);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  return true;
}

CURL* bare_image_handle(std::string& body) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  return h;
}

// The export and its floor in the same iteration, so that both meet the disk and the server in
// the same state: run one after the other, whichever came second found the folder's files and
// the server warmer.
void BM_ExportMediaToFolder(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  testing::ScopedClientHooks hooks(image_server());
  const admin::MediaIndex index = image_index();
  const http::Client client = image_client();
  std::string body;
  CURL* h = bare_image_handle(body);
  double command_s = 0, floor_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      testing::TempDir folder;
      CountingApp app;
      auto r = admin::export_media_to_folder(app, folder.path().string(), index, client);
      if (!r || r->artistas_written != kImages) state.SkipWithError("export failed");
    }
    const auto t1 = Clock::now();
    if (!bare_image_gets(h, body)) state.SkipWithError("bare get failed");
    const auto t2 = Clock::now();
    command_s += std::chrono::duration<double>(t1 - t0).count();
    floor_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  curl_easy_cleanup(h);
  state.counters["floor_ms"] = floor_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = command_s / floor_s;
}
BENCHMARK(BM_ExportMediaToFolder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_BareCurlImageGets(benchmark::State& state) {
  image_server();
  std::string body;
  CURL* h = bare_image_handle(body);
  for (auto _ : state)
    if (!bare_image_gets(h, body)) state.SkipWithError("bare get failed");
  curl_easy_cleanup(h);
}
BENCHMARK(BM_BareCurlImageGets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
