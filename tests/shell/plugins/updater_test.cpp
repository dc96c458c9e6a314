/*
 * Runs the updater against a small HTTP server on the loopback address, with key pairs made on the
 * spot. A test publishes a manifest and a program file, check() fetches the manifest and verifies
 * its signature, and download_and_install() fetches the file, verifies the file's own signature
 * and replaces the executable. The two signatures are made separately, so a test can spoil either
 * one and see which step refuses. The server answers on other threads, so what it serves is
 * changed under a lock. Version ordering and signature verification are also tested directly,
 * without the server.
 */
#include "shell/plugins/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "core/digest.hpp"
#include "core/fs_util.hpp"

namespace marvolt::shell::plugins {
namespace {

namespace fs = std::filesystem;

// An Ed25519 key pair made for the test.
class KeyPair {
 public:
  KeyPair() {
    // The context is needed only while the key is generated. keygen allocates the key because key_
    // starts out null, and the destructor frees it.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~KeyPair() { EVP_PKEY_free(key_); }
  std::string public_b64() const {
    // An Ed25519 public key is 32 raw bytes. It is handed on as the base64 of those bytes, with no
    // PEM or DER wrapping.
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    return base64_encode(std::string_view(reinterpret_cast<char*>(raw), len));
  }
  std::string sign_b64(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument stays null and the message is signed in
    // one call, without update steps.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    unsigned char sig[64];
    // Goes in as the buffer's capacity and comes back as the signature's length, 64 bytes for
    // Ed25519.
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return base64_encode(std::string_view(reinterpret_cast<char*>(sig), len));
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// How the release host answers for the manifest.
enum class ManifestReply {
  Published,
  // A captive portal's sign-in page, for every address.
  PortalPage,
  // An endless stream of bytes without a length, far beyond any manifest.
  Oversized,
  // A byte every 50 ms, 40 in all: two seconds, faster than any low-speed floor.
  Trickle,
};

// The release host: a manifest per target and architecture, its signature beside it, and the
// update file.
class FakeReleaseHost {
 public:
  FakeReleaseHost() {
    // Routes are regular expressions matched against the whole path, so this one does not also
    // catch latest.json.sig, which has its own handler below.
    server_.Get(R"(/beta/linux-x86_64/latest\.json)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      switch (manifest_reply_) {
        case ManifestReply::Published: res.set_content(manifest_, "application/json"); break;
        case ManifestReply::PortalPage: res.set_content(kPortalPage, "text/html; charset=utf-8"); break;
        case ManifestReply::Oversized:
          // The provider runs after this handler has returned and let go of the lock, so it
          // touches no member. Chunks are 64 KiB: sixteen make exactly 1048576 bytes, and the
          // seventeenth goes over the limit the test expects.
          res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            const std::string chunk(64 * 1024, ' ');
            return sink.write(chunk.data(), chunk.size());
          });
          break;
        case ManifestReply::Trickle: {
          // The count has to outlive this handler and be common to every call of the provider,
          // even if the callable is copied, hence the shared pointer.
          auto sent = std::make_shared<int>(0);
          res.set_chunked_content_provider("application/json", [sent](size_t, httplib::DataSink& sink) {
            // done() ends the chunked body, so a client with enough patience would get a complete
            // reply of 40 spaces.
            if (*sent == 40) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++*sent;
            return sink.write(" ", 1);
          });
          break;
        }
      }
    });
    // Only the portal page replaces the signature too; with the other replies the last published
    // one is still served. It ends in a line break, as a text file would, and check() has to
    // accept it that way.
    server_.Get(R"(/beta/linux-x86_64/latest\.json\.sig)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (manifest_reply_ == ManifestReply::PortalPage)
        res.set_content(kPortalPage, "text/html; charset=utf-8");
      else
        res.set_content(manifest_sig_ + "\n", "text/plain");
    });
    server_.Get("/files/marvolt", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(file_, "application/octet-stream");
    });
    // The system picks a free port, so parallel runs do not collide. Binding comes before the
    // thread starts, so port_ is set before origin() can be asked for it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor returns only once the server is running, so a test's first request finds it
    // listening and a stop() right afterwards takes effect.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeReleaseHost() {
    // stop() makes the listening call return. Without it join() would wait forever, and destroying
    // a thread that was not joined ends the process.
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The signature is stored as given and not checked against the manifest, which lets a test
  // publish a pair that does not match.
  void publish(std::string manifest, std::string manifest_sig, std::string file) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
    manifest_sig_ = std::move(manifest_sig);
    file_ = std::move(file);
  }
  void answer_manifest_with(ManifestReply reply) {
    std::lock_guard lock(mutex_);
    manifest_reply_ = reply;
  }

  static constexpr const char* kPortalPage =
      "<!DOCTYPE html><html><head><title>Wi-Fi</title></head><body><form>Sign in to continue</form></body></html>";

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards the published texts and the reply mode, which the test thread writes and the server's
  // threads read.
  std::mutex mutex_;
  std::string manifest_, manifest_sig_, file_;
  ManifestReply manifest_reply_ = ManifestReply::Published;
};

// gtest builds a new fixture for each test, so the host, the keys and the install folder are never
// shared between tests.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mv-updater-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    exe_ = dir_ / "marvolt";
    // The executable is the only file in the folder; the check for leftovers after a refused
    // download counts on that. The mode set next is the one an update has to preserve.
    ASSERT_TRUE(write_file_atomically(exe_, "old program"));
    ::chmod(exe_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds an updater that trusts the given key. The time limit is a parameter so that the
  // slow-reply case can shorten it.
  Updater updater(std::string public_key, std::chrono::milliseconds time_limit = std::chrono::seconds(30)) const {
    UpdaterConfig c;
    c.check_time_limit = time_limit;
    // The endpoint ends in a slash and the path starts with one; the expected URL has a single
    // slash between them. The placeholders turn the path into /beta/linux-x86_64/latest.json.
    c.endpoint = host_.origin() + "/";
    c.manifest_path = "/beta/{{target}}-{{arch}}/latest.json";
    c.public_key = std::move(public_key);
    c.current_version = "0.1.82-beta.1";
    c.target = "linux";
    c.arch = "x86_64";
    c.executable = exe_;
    return Updater(std::move(c));
  }

  // Publishes a manifest of the version for the file, signed by the signers given.
  void publish(const std::string& version, const std::string& file, const KeyPair& manifest_signer,
               const KeyPair& file_signer) {
    // The "signature" field covers the file's bytes, while the manifest's own signature covers
    // this exact text. One string is both signed and served, since a second dump with other
    // spacing would no longer verify.
    const std::string manifest = json{
        {"version", version},
        {"notes", "Mejoras"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"url", host_.origin() + "/files/marvolt"},
        {"signature",
         file_signer.sign_b64(file)}}.dump(2);
    host_.publish(manifest, manifest_signer.sign_b64(manifest), file);
  }

  FakeReleaseHost host_;
  // Updaters in these tests trust the public half of release_key_; other_key_ signs where a
  // signature has to fail.
  KeyPair release_key_;
  KeyPair other_key_;
  fs::path dir_;
  fs::path exe_;
};

TEST_F(UpdaterTest, InstallsAVerifiedNewerVersionKeepingTheMode) {
  publish("0.1.83", "new program", release_key_, release_key_);
  const Updater u = updater(release_key_.public_b64());
  EXPECT_EQ(u.manifest_url(), host_.origin() + "/beta/linux-x86_64/latest.json");

  // The result has two layers: an error if the check failed, and an empty optional if it worked
  // but there is nothing newer. Both are asserted before **found unwraps them.
  auto found = u.check();
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.1.83");
  EXPECT_EQ((*found)->notes, "Mejoras");

  auto installed = u.download_and_install(**found);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(read_file(exe_).value_or(""), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(UpdaterTest, RefusesAManifestThatDoesNotVerify) {
  // Signed by another key.
  publish("0.1.83", "new program", other_key_, release_key_);
  auto found = updater(release_key_.public_b64()).check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "the update manifest's signature does not verify");

  publish("0.1.83", "new program", release_key_, release_key_);
  auto good = updater(release_key_.public_b64()).check();
  // Shows that the setup verifies when everything matches, so the refusal below comes from the
  // changed manifest.
  ASSERT_TRUE(good && good->has_value());
  // The same signature over a manifest that now points elsewhere.
  const std::string sig = release_key_.sign_b64("something else");
  host_.publish(json{{"version", "9.9.9"}, {"url", "http://127.0.0.1:1/x"}, {"signature", "AAAA"}}.dump(), sig, "x");
  EXPECT_FALSE(updater(release_key_.public_b64()).check());
}

TEST_F(UpdaterTest, RefusesADownloadThatDoesNotVerifyAndKeepsTheExecutable) {
  // The manifest is signed properly and only the file is not, so check() succeeds and the refusal
  // has to come from the install step.
  publish("0.1.83", "new program", release_key_, other_key_);
  const Updater u = updater(release_key_.public_b64());
  auto found = u.check();
  ASSERT_TRUE(found && found->has_value());
  auto installed = u.download_and_install(**found);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "the update's signature does not verify");
  EXPECT_EQ(read_file(exe_).value_or(""), "old program");
  // No half-written file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// What stands between the program and the release host (a portal, a broken proxy, a host that
// trickles) gives an error that says what happened, and the check ends.
TEST_F(UpdaterTest, AReplyThatIsNoManifestSaysWhatItIs) {
  // The manifest and signature are good, so each failure below stems from the way the host
  // replies.
  publish("0.1.83", "new program", release_key_, release_key_);
  struct Case {
    ManifestReply reply;
    std::chrono::milliseconds time_limit;
    std::string expected;
  };
  const Case cases[] = {
      {ManifestReply::PortalPage, std::chrono::seconds(30), "not an update manifest"},
      {ManifestReply::Oversized, std::chrono::seconds(30), "reply larger than 1048576 bytes"},
      // The host sends for two seconds: a limit of a tenth of that cuts it off, however slow
      // the machine, since the host can only be slower.
      {ManifestReply::Trickle, std::chrono::milliseconds(200), "no complete reply within 0.2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    host_.answer_manifest_with(c.reply);
    auto found = updater(release_key_.public_b64(), c.time_limit).check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().message().find(c.expected), std::string::npos) << found.error().message();
    // The message must not blame the signature, which is not the cause here, nor pass on a bare
    // write failure from a transfer that was cut off on purpose.
    EXPECT_EQ(found.error().message().find("signature"), std::string::npos) << found.error().message();
    EXPECT_EQ(found.error().message().find("Failed writing"), std::string::npos) << found.error().message();
  }
}

TEST_F(UpdaterTest, OffersNothingWhenTheVersionIsNotNewer) {
  // The same version, a lower pre-release (alpha sorts before beta, though 9 is more than 1) and a
  // lower patch number. All are signed properly, so the outcome is a success with nothing in it
  // and not an error.
  for (const char* version : {"0.1.82-beta.1", "0.1.82-alpha.9", "0.1.81"}) {
    publish(version, "new program", release_key_, release_key_);
    auto found = updater(release_key_.public_b64()).check();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST(VersionOrderTest, FollowsSemanticVersionPrecedence) {
  struct Row {
    const char* a;
    const char* b;
    int order;
  };
  // Numeric pre-release parts compare as numbers, so beta.10 is above beta.9, which text order
  // would reverse. A release is above its own pre-releases, beta is below the longer beta.1, and
  // build metadata does not count.
  const Row rows[] = {
      {"0.1.82-beta.1", "0.1.82-beta.1", 0},
      {"0.1.82-beta.2", "0.1.82-beta.1", 1},
      {"0.1.82-beta.10", "0.1.82-beta.9", 1},
      {"0.1.82", "0.1.82-beta.1", 1},
      {"0.1.82-beta", "0.1.82-beta.1", -1},
      {"0.1.82-alpha.1", "0.1.82-beta.1", -1},
      {"0.2.0", "0.1.99", 1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(compare_versions(r.a, r.b), r.order) << r.a << " vs " << r.b;
  // A version needs exactly three numeric parts and no prefix; otherwise there is no order at all,
  // rather than a 0 that would read as equal.
  for (const char* bad : {"", "1.2", "1.2.x", "v1.2.3", "1.2.3.4"})
    EXPECT_EQ(compare_versions(bad, "1.0.0"), std::nullopt) << bad;
}

TEST(Ed25519Test, RejectsMalformedKeysAndSignatures) {
  KeyPair k;
  const std::string sig = k.sign_b64("message");
  // The untouched triple has to pass first, so that each refusal below is due to the one argument
  // that changed.
  EXPECT_TRUE(verify_ed25519(k.public_b64(), "message", sig));
  EXPECT_FALSE(verify_ed25519(k.public_b64(), "messagE", sig));
  EXPECT_FALSE(verify_ed25519("not base64!", "message", sig));
  // Still valid base64, but 40 characters decode to 30 bytes where a signature has 64, so it is
  // the length that is wrong.
  EXPECT_FALSE(verify_ed25519(k.public_b64(), "message", sig.substr(0, 40)));
  EXPECT_FALSE(verify_ed25519(k.public_b64(), "message", ""));
}

}  // namespace
}  // namespace marvolt::shell::plugins
