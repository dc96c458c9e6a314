/*
 * Finds, verifies and installs updates. A check fetches the manifest and its separate signature,
 * verifies the one with the other and compares versions; an install downloads the file the
 * manifest names, verifies it with the signature inside the manifest and replaces the executable.
 * download_and_install does not verify the manifest it is given, so that manifest must come from
 * check. The operations are registered as blocking because an HTTP request holds its thread until
 * it ends.
 */
#include "shell/plugins/updater.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "build_config.hpp"
#include "core/durable.hpp"
#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "log/log.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/plugins/process_plugin.hpp"

namespace marvolt::shell::plugins {

namespace fs = std::filesystem;

namespace {

// 1 MiB for a manifest and 1 GiB for an update. Replies are collected in memory, so these limits
// also bound what a host can make the process hold.
constexpr size_t kMaxManifestBytes = 1 << 20;
constexpr size_t kMaxUpdateBytes = size_t{1} << 30;

// Collects one reply. The overflowed flag lets http_get tell a stop caused by the limit from
// another write error.
struct Body {
  std::string bytes;
  size_t limit;
  bool overflowed = false;
};

// libcurl calls this for each chunk that arrives, and a return value below the chunk's size makes
// the transfer fail with CURLE_WRITE_ERROR. A body of exactly limit bytes passes: with a limit of
// 4096 and 4000 bytes held, a chunk of 96 is taken and one of 97 ends the transfer.
size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  if (body->bytes.size() + size * n > body->limit) {
    body->overflowed = true;
    return 0;  // aborts the transfer
  }
  body->bytes.append(data, size * n);
  return size * n;
}

struct Fetched {
  std::string bytes;
  std::string content_type;  // empty when the reply named none
};

// GET of the address, whole within `time_limit` and at most `limit` bytes long.
Result<Fetched> http_get(const std::string& url, size_t limit, std::chrono::milliseconds time_limit) {
  static std::once_flag once;
  // Requests can start on several pool threads, and call_once makes the library's global setup
  // happen once, before the first handle.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail(AppError::network("cannot start an HTTP request"));
  Body body{{}, limit};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // The configured address may be plain http, but a redirect is followed only to https, and at
  // most five in a row.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  // A host that keeps sending a little is cut off by the whole request's limit; the floor ends
  // a silent one sooner on a long download.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  // Less than 1 byte a second for 60 seconds ends the transfer. With the default 30 seconds for a
  // check, the whole request's limit strikes first.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps libcurl from using signals for time-outs, which does not go together with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const std::string user_agent = fmt::format("{}/{}", build::PRODUCT_NAME, build::VERSION);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  char curl_error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const char* content_type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
  // The content type's text belongs to the curl handle, so it has to be copied before the cleanup
  // below frees it.
  Fetched fetched{std::move(body.bytes), content_type ? content_type : ""};
  curl_easy_cleanup(curl);
  // Tested before the general curl error, so that the message names the size limit and not just a
  // failed write.
  if (rc == CURLE_WRITE_ERROR && body.overflowed)
    return fail(AppError::network(fmt::format("{}: reply larger than {} bytes", url, limit)));
  // The whole request's limit, not the connect time-out or the low-speed floor.
  if (rc == CURLE_OPERATION_TIMEDOUT && std::string_view(curl_error).starts_with("Operation timed out"))
    return fail(AppError::network(fmt::format(
        "{}: no complete reply within {:g} s", url, std::chrono::duration<double>(time_limit).count())));
  if (rc != CURLE_OK) return fail(AppError::network(std::string(url) + ": " + curl_easy_strerror(rc)));
  // Redirects have been followed by now, so this is the last reply's status. Other success codes,
  // such as 204, are errors too.
  if (status != 200) return fail(AppError::network(url + ": HTTP status " + std::to_string(status)));
  return fetched;
}

// The manifest the reply holds. Read before its signature is checked only to tell a reply that
// is no manifest at all (a captive portal's page, an error page) from a manifest that does not
// verify; nothing of it is used until it has verified.
Result<UpdateManifest> read_manifest(const std::string& url, const Fetched& reply) {
  auto doc = parse_json(reply.bytes);
  if (!doc)
    return fail(AppError::validation(fmt::format("not an update manifest: the reply from {} is not JSON ({})", url,
                                                 reply.content_type.empty() ? "no content type" : reply.content_type)));
  auto manifest = codec::read<UpdateManifest>(*doc);
  if (!manifest) return fail(AppError::validation("not an update manifest: " + manifest.error()));
  return std::move(*manifest);
}

// The search goes on behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty, since an empty one is found at every
// position.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The pre-release identifiers are views into the parsed text, so a Version must not outlive that
// text.
struct Version {
  uint64_t core[3];
  std::vector<std::string_view> pre;
};

// Build metadata is cut off first and the pre-release second, so that their dots and dashes never
// reach the number loop. "1.2.3-beta.1+x-7" gives the numbers 1, 2, 3 and the identifiers "beta"
// and "1".
std::optional<Version> parse_version(std::string_view s) {
  if (const auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view pre;
  if (const auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
  }
  Version v{};
  for (int i = 0; i < 3; ++i) {
    const auto dot = s.find('.');
    const std::string_view part = i < 2 ? s.substr(0, dot) : s;
    if (part.empty() || (i < 2 && dot == std::string_view::npos)) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v.core[i]);
    // This also refuses a number too large for 64 bits, which from_chars reports as out of range.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if (i < 2) s = s.substr(dot + 1);
  }
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    v.pre.push_back(pre.substr(0, dot));
    if (dot == std::string_view::npos) break;
    pre = pre.substr(dot + 1);
  }
  return v;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Numeric identifiers rank below text. Two numbers are compared by length and then digit by digit,
// which needs no conversion and so cannot overflow: "9" is below "10" because it is shorter. This
// relies on numbers without leading zeros, as semantic versioning has them.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Replaces the target whole and durably (core/durable.hpp), with the target's mode, so that the
// executable is never half written and the new one is the one found after a power cut.
Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  struct stat st {};
  // The mask keeps the permission bits and drops the file type. 0755 is used when stat fails, for
  // instance because there is no such file.
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  if (auto replaced = durable::replace_file(target, bytes, mode, MissingFolders::refuse); !replaced)
    return fail(AppError::io(target.string() + ": " + replaced.error().message()));
  // The mode as it was, whatever the umask took from the new file's.
  if (::chmod(target.c_str(), mode) != 0) return fail(AppError::io(target.string() + ": " + std::strerror(errno)));
  return {};
}

}  // namespace

bool verify_ed25519(std::string_view public_key_b64, std::string_view message, std::string_view signature_b64) {
  auto key = base64_decode(public_key_b64);
  auto sig = base64_decode(signature_b64);
  // A raw Ed25519 key has 32 bytes and a signature 64. Undecodable text or a wrong length gives
  // the same false as a signature that does not match.
  if (!key || !sig || key->size() != 32 || sig->size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(key->data()), key->size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest argument has to be null and the message is passed
  // whole in a single call.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // Reached on success and failure alike; freeing a null context is allowed, so a failed
  // allocation needs no branch of its own.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  // The numbers are compared as integers, so "1.10.0" ranks above "1.9.0", which a comparison of
  // the text would get wrong.
  for (int i = 0; i < 3; ++i)
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  // A release ranks above its pre-releases.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  // The first identifier that differs decides. If the shared ones are equal, the longer list ranks
  // higher: "1.2.3-beta" is below "1.2.3-beta.1".
  for (size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

UpdaterConfig UpdaterConfig::configured() {
  UpdaterConfig c;
  c.endpoint = build::UPDATER_ENDPOINT;
  c.manifest_path = build::UPDATER_MANIFEST_PATH;
  c.public_key = build::UPDATER_PUBKEY;
  c.current_version = build::VERSION;
  utsname u{};
  c.arch = ::uname(&u) == 0 ? u.machine : "x86_64";
  std::error_code ec;
  // If the link cannot be read the path stays empty, and download_and_install then refuses to
  // install.
  c.executable = fs::read_symlink("/proc/self/exe", ec);
  return c;
}

std::string Updater::manifest_url() const {
  // The path must bring its own leading slash, because trailing ones are cut from the endpoint.
  // With target "linux" and arch "aarch64", "/beta/{{target}}-{{arch}}/latest.json" becomes
  // "/beta/linux-aarch64/latest.json".
  std::string path = replace_all(config_.manifest_path, "{{target}}", config_.target);
  path = replace_all(std::move(path), "{{arch}}", config_.arch);
  std::string base = config_.endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

Result<std::optional<UpdateManifest>> Updater::check() const {
  const std::string url = manifest_url();
  const Fetched reply = MV_TRY(http_get(url, kMaxManifestBytes, config_.check_time_limit));
  UpdateManifest manifest = MV_TRY(read_manifest(url, reply));
  // 4096 bytes are ample, as 64 signature bytes make 88 base64 characters. White space at the end,
  // such as a final newline, is trimmed before decoding.
  std::string sig_text = MV_TRY(http_get(url + ".sig", 4096, config_.check_time_limit)).bytes;
  while (!sig_text.empty() && is_ascii_space(sig_text.back())) sig_text.pop_back();
  // The signature covers the bytes as they arrived. The parsed manifest would not do, since
  // writing it out again could change spacing or order.
  if (!verify_ed25519(config_.public_key, reply.bytes, sig_text))
    return fail(AppError::security("the update manifest's signature does not verify"));
  const auto order = compare_versions(manifest.version, config_.current_version);
  if (!order) return fail(AppError::validation("invalid version in the update manifest: " + manifest.version));
  // An equal or older version counts as no update, so a correctly signed older manifest does not
  // cause a downgrade.
  if (*order <= 0) return std::optional<UpdateManifest>();
  return std::optional<UpdateManifest>(std::move(manifest));
}

Result<void> Updater::download_and_install(const UpdateManifest& manifest) const {
  // The file stays in memory from download to install, so the bytes verified are the very bytes
  // written.
  const std::string bytes = MV_TRY(http_get(manifest.url, kMaxUpdateBytes, config_.download_time_limit)).bytes;
  if (!verify_ed25519(config_.public_key, bytes, manifest.signature))
    return fail(AppError::security("the update's signature does not verify"));
  if (config_.executable.empty()) return fail(AppError::io("the executable's path is unknown"));
  MV_INFO("marvolt_lib::updater", "installing update", log::kv("version", manifest.version));
  return replace_file(config_.executable, bytes);
}

void register_updater_plugin(PluginRouter& router, std::shared_ptr<const Updater> updater,
                             std::function<void()> before_exit) {
  router.add_blocking("updater", "check", [updater](const json&) -> Result<json> {
    const std::optional<UpdateManifest> found = MV_TRY(updater->check());
    // null tells the page that there is no update, as distinct from a check that failed, which
    // rejects the call.
    if (!found) return json(nullptr);
    return json{{"version", found->version},
                {"notes", codec::write(found->notes)},
                {"pub_date", codec::write(found->pub_date)}};
  });
  // The page names nothing: the manifest is fetched and verified again here.
  router.add_blocking("updater", "download_and_install",
                      [updater, before_exit](const json&) -> Result<json> {
                        const std::optional<UpdateManifest> found = MV_TRY(updater->check());
                        if (!found) return fail(AppError::validation("no update is available"));
                        MV_TRYV(updater->download_and_install(*found));
                        // The new file is already in place here, so this error means only that the
                        // running process could not be replaced.
                        return fail(AppError::io("restart failed: " + restart(before_exit)));
                      });
}

}  // namespace marvolt::shell::plugins
