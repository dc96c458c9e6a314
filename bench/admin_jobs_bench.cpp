// The administrator's upload and song-list commands through the real program's headless host
// against their floors, to a loopback server:
// - an 8 MiB cover upload against parsing the same request line plus one bare libcurl multipart
//   POST of the bytes. Target: within 1.3x.
// - the songs for matching over 30 pages of 2,000 songs against 30 bare GETs of the same bodies,
//   each parsed once, and one dump of the whole list. Target: within 1.3x.
//
//   build/nopch/bench/marvolt_bench --benchmark_filter=AdminJobs
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_config.hpp"
#include "core/json_codec.hpp"
#include "headless_host.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/admin_session.hpp"
#include "support/fake_server.hpp"

namespace {

using marvolt::json;
namespace fs = std::filesystem;
namespace testing = marvolt::testing;
using Clock = std::chrono::steady_clock;

// Together these make 60,000 songs. The page bodies, the bare requests and the floor's loop all
// take their sizes from here, so a change to either moves the load of the command and of its
// floor.
constexpr int kPages = 30;
constexpr int kSongsPerPage = 2000;
constexpr size_t kImageBytes = 8u << 20;

// Numbers the songs on from page to page, counted from 0: page 1 holds 0 to 1999, page 2 starts at
// (2 - 1) * 2000 = 2000, and page 30 ends at 59999. No id or code comes twice in the list.
std::string page_body(int page) {
  json data = json::array();
  for (int i = 0; i < kSongsPerPage; ++i) {
    const int n = (page - 1) * kSongsPerPage + i;
    // The remainders make songs share artists and albums: song 700 has the artist of song 0 again.
    // The product in the fingerprint is unsigned and wraps at 32 bits; its multiplier is odd, so
    // different songs still get different values.
    data.push_back({{"id", fmt::format("c-{:06}", n)},
                    {"code", fmt::format("C{:06}", n)},
                    {"titulo", fmt::format("Canción número {}", n)},
                    {"artista", fmt::format("Artista {}", n % 700)},
                    {"album", fmt::format("Álbum {}", n % 1500)},
                    {"duracionSegundos", 180 + n % 240},
                    {"fingerprint", fmt::format("AQAA{:032x}", static_cast<unsigned>(n) * 2654435761u)}});
  }
  return json{{"data", data},
              {"pagination", {{"page", page}, {"pageSize", kSongsPerPage}, {"total", kPages * kSongsPerPage}, {"totalPages", kPages}}}}
      .dump();
}

// The fake server, the program signed in as the administrator, and the bodies it serves.
struct Fixture {
  testing::FakeServer server;
  fs::path home;
  std::vector<std::string> pages;
  std::unique_ptr<marvolt::bench::Host> host;

  Fixture() {
    // Rendered once here, so that answering a page request costs the server no JSON work while the
    // benchmarks are timing.
    for (int p = 1; p <= kPages; ++p) pages.push_back(page_body(p));
    server.route("POST", "/api/admin/media/cover/c1", {testing::Reply::json(200, R"({"url":"https://cdn/c1.jpg"})")});
    server.route("GET", "/api/admin/catalog/songs-for-matching", [this](const testing::LoggedRequest& r) {
      // The search stops at the page number even with a page size in the query, since "pageSize="
      // does not contain "page=". atoi ends at the next "&", so "page=2&pageSize=2000" gives 2 and
      // the body at index 1.
      const size_t at = r.path.find("page=");
      const int page = std::atoi(r.path.c_str() + at + 5);
      return testing::Reply::json(200, pages.at(static_cast<size_t>(page - 1)));
    });
    // mkdtemp writes the name it chose over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/mv-bench-jobs-XXXXXX";
    home = mkdtemp(tmpl);
    // Set before either Host is built, so that both start with the loopback server's origin in the
    // environment.
    setenv("MARVOLT_TEST_SERVER_URL", server.origin().c_str(), 1);
    { marvolt::bench::Host first(home); }
    // The credentials are written between the two hosts: the first has gone by now, and the one
    // kept for the benchmarks starts with them in place.
    marvolt::platform::FileKeychainStore keyring(home / (std::string(marvolt::build::APP_IDENTIFIER) + "-keyring"));
    (void)keyring.set(marvolt::build::APP_IDENTIFIER, marvolt::security::ADMIN_ACCESS_TOKEN, "bench-admin-token");
    (void)marvolt::testing::record_admin_owner(keyring);
    (void)keyring.set(marvolt::build::APP_IDENTIFIER, marvolt::security::DEVICE_ID, "11111111-2222-4333-8444-555555555555");
    host = std::make_unique<marvolt::bench::Host>(home);
    (void)host->call("get_current_environment", json::object());  // waits for start-up
  }
  ~Fixture() {
    // The host goes before the folder it was given. The error_code overload keeps a failed removal
    // from throwing out of the destructor.
    host.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

Fixture& fixture() {
  // Built on first use and shared by both benchmarks, outside their timed loops.
  static auto* f = new Fixture();
  return *f;
}

// libcurl may deliver a body in several pieces, hence the append; returning any other count than
// it passed would fail the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// libcurl copies the URL but keeps pointers to the reply and the header list, so both must outlive
// the handle. The caller frees the handle and the list.
CURL* bare_handle(const std::string& url, std::string& reply, curl_slist* headers) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  return h;
}

void BM_AdminJobsCoverUpload8MiB(benchmark::State& state) {
  Fixture& f = fixture();
  std::string bytes(kImageBytes, '\0');
  std::string args = R"({"cancionCode":"c1","mimetype":"image/jpeg","bytes":[)";
  // Four characters a byte is the most the array needs: up to three digits and a comma, as in
  // "255,".
  args.reserve(kImageBytes * 4);
  for (size_t i = 0; i < kImageBytes; ++i) {
    // The shift alters the pattern every 512 bytes, where the product alone would repeat every
    // 256: byte 0 is 0, byte 512 is 0 ^ 1 = 1.
    const auto b = static_cast<unsigned char>((i * 131) ^ (i >> 9));
    bytes[i] = static_cast<char>(b);
    if (i) args += ',';
    args += std::to_string(b);
  }
  args += "]}";
  const std::string line = R"({"id":1,"cmd":"admin_remote_media_cover_upload","args":)" + args + "}";
  const std::string url = f.server.origin() + "/api/admin/media/cover/c1";
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-admin-token");
  // An empty value removes the header, so libcurl doesn't hold back the large body waiting for a
  // 100 Continue.
  headers = curl_slist_append(headers, "Expect:");
  std::string reply;
  CURL* h = bare_handle(url, reply, headers);
  double command_s = 0, floor_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The arguments are already text, so writing out eight million numbers is not charged to the
    // command.
    const std::string answer = f.host->call_text("admin_remote_media_cover_upload", args);
    const auto t1 = Clock::now();
    if (answer.find(R"("ok")") == std::string::npos) state.SkipWithError(answer.substr(0, 200).c_str());
    auto parsed = json::parse(line);
    std::vector<uint8_t> image = parsed["args"]["bytes"].get<std::vector<uint8_t>>();
    // The form is built anew in each iteration, within the floor's time, and has to live until the
    // transfer ends.
    curl_mime* mime = curl_mime_init(h);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "file");
    curl_mime_filename(part, "upload");
    curl_mime_type(part, "image/jpeg");
    curl_mime_data(part, reinterpret_cast<const char*>(image.data()), image.size());
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    reply.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("bare upload failed");
    curl_mime_free(mime);
    const auto t2 = Clock::now();
    command_s += std::chrono::duration<double>(t1 - t0).count();
    floor_s += std::chrono::duration<double>(t2 - t1).count();
    // Only the command's time is reported; the floor shows in the counters.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  state.counters["floor_ms"] = floor_s * 1000 / static_cast<double>(state.iterations());
  // A ratio of the totals: 6 s of commands over 5 s of floors gives 1.2.
  state.counters["ratio"] = command_s / floor_s;
}
BENCHMARK(BM_AdminJobsCoverUpload8MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_AdminJobsSongsForMatching(benchmark::State& state) {
  Fixture& f = fixture();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-admin-token");
  std::string reply;
  // The origin only fills the URL for now; the loop sets each page's own before sending.
  CURL* h = bare_handle(f.server.origin(), reply, headers);
  double command_s = 0, floor_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::string answer = f.host->call("admin_remote_get_catalog_songs_for_matching", json::object());
    const auto t1 = Clock::now();
    // The full list is far longer than this, so a short answer is taken for an error and becomes
    // the message.
    if (answer.size() < 1000) state.SkipWithError(answer.c_str());
    json songs = json::array();
    for (int p = 1; p <= kPages; ++p) {
      const std::string url =
          fmt::format("{}/api/admin/catalog/songs-for-matching?page={}&pageSize={}", f.server.origin(), p, kSongsPerPage);
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      reply.clear();
      if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("bare get failed");
      json page = json::parse(reply);
      // Moved, not copied, so the floor pays for one parse a page and the final dump, with no
      // second copy of the songs.
      for (auto& song : page["data"]) songs.push_back(std::move(song));
    }
    const std::string dumped = songs.dump();
    benchmark::DoNotOptimize(dumped);
    const auto t2 = Clock::now();
    command_s += std::chrono::duration<double>(t1 - t0).count();
    floor_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  state.counters["floor_ms"] = floor_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = command_s / floor_s;
}
BENCHMARK(BM_AdminJobsSongsForMatching)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
