// Group pictures against a fake product server: each kind of reply, the checks before any
// request, and no copy of a picture left in any temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "session/session_server.hpp"
#include "commands/grupo_imagen.hpp"
#include "commands/grupos.hpp"
#include "commands/image_upload.hpp"
#include "core/digest.hpp"
#include "core/fs_util.hpp"
#include "support/groups_fixture.hpp"
#include "platform/private_temp.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::Reply;

// A PNG-signed picture of an unusual size, so that a copy of it is easy to recognise.
std::string picture(size_t size = 4099) {
  std::string b = "\x89PNG\r\n\x1a\n"s;
  // Filling starts after the 8 signature bytes, so a size below 8 gives the bare signature. The
  // byte at 8 is 8 * 131 = 1048, and 1048 % 251 = 44; the pattern repeats every 251 bytes.
  for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<char>((i * 131) % 251));
  return b;
}

// Every file in the temporary directories (the system's, and the user's own) that holds the
// picture's bytes.
std::vector<fs::path> copies_of(const std::string& bytes) {
  std::vector<fs::path> dirs = {fs::temp_directory_path()};
  // The user's own directory is searched only if the platform can give one; the system's is
  // searched in either case.
  if (auto own = platform::private_temp_dir()) dirs.push_back(*own);
  std::vector<fs::path> found;
  for (const auto& dir : dirs) {
    std::error_code ec;
    // The error_code forms keep the walk from throwing: a directory that cannot be opened is
    // passed over, and an error on the way ends that directory only. Subdirectories are not
    // entered.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fe;
      // The size is compared first, so only files of exactly the picture's length are read. A file
      // that vanishes meanwhile counts as not regular, or gets a size that cannot match, and is
      // skipped.
      if (!it->is_regular_file(fe) || it->file_size(fe) != bytes.size()) continue;
      if (auto content = read_file(it->path()); content && *content == bytes) found.push_back(it->path());
    }
  }
  return found;
}

class GrupoImagenTest : public testing::SessionServerTest {
 protected:
  void SetUp() override {
    // The base class goes first because the rows and the route below use its db, me and server.
    SessionServerTest::SetUp();
    auto c = db.conn();
    testing::add_usuario(*c, "otra");
    // g1 starts with both a stored picture and an address, so a change to either one can be seen.
    testing::add_grupo(*c, "g1", me.id(), "Mío", ", imagen, imagen_url", ", x'FFD8FF01', 'https://media/old.jpg'");
    testing::add_grupo(*c, "theirs", "otra", "Ajeno", ", imagen", ", x'FFD8FF02'");
    server.route("POST", "/api/grupos/g1/image", {Reply::json(200, R"({"imagen_url":"https://media/new.png"})")});
  }
  std::string row(const std::string& id = "g1") {
    auto c = db.conn();
    // Picture, address and update stamp are joined into one string, so that comparing it before
    // and after shows a change in any of them. The ifnull calls are needed because || with a NULL
    // operand makes the whole result NULL; a missing value reads as '-'.
    return db::query_scalar<std::string>(
               *c, "SELECT ifnull(hex(imagen), '-') || ':' || ifnull(imagen_url, '-') || ':' || updated_at FROM grupo "
                   "WHERE id = ?1",
               id)
        .value();
  }
  size_t posts(const std::string& path) {
    size_t n = 0;
    // Only the path is compared, whatever the request's method.
    for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
    return n;
  }
};

TEST_F(GrupoImagenTest, EachServerReply) {
  const std::string bytes = picture();
  const std::string data = base64_encode(bytes);
  auto gate = std::make_shared<testing::Gate>();
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    // The case without an address also has none here although it fails: its message is checked
    // only in part, so the loop picks it out by name before looking at this field.
    std::optional<AppError> error;  // none: uploaded
  };
  // The refresh case is last on purpose of the checks after the loop: the last request the server
  // saw is then the repeated upload, whose body is examined.
  const std::vector<Case> cases = {
      {"conflict", {Reply::json(409, R"({"error":"already_imported"})")}, AppError::conflict(ConflictKind{})},
      {"rate limited", {Reply::json(429, "{}")}, AppError::network("Rate limited. Please try again later.")},
      {"server error", {Reply::text(500, "full")}, AppError::network("Server error (500 Internal Server Error): full")},
      {"no address", {Reply::json(200, R"({"url":"x"})")}, std::nullopt},
      {"timeout", {Reply::json(200, "{}").held_by(gate)}, AppError::network_timeout()},
      {"401 then refresh", {Reply::json(401, "{}"), Reply::json(200, R"({"imagen_url":"https://media/new.png"})")}, std::nullopt},
  };
  // The held reply never comes in time, so the timeout case ends after half a second.
  hooks.set_timeout(std::chrono::milliseconds(500));
  server.route("POST", kRefresh, {new_pair()});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string before = row();
    server.route("POST", "/api/grupos/g1/image", k.replies);
    const auto r = upload_grupo_imagen_from_base64(app, db.pool(), "g1", data, "PNG");
    if (k.name == "no address") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
      EXPECT_NE(r.error().message().find("missing field `imagen_url`"), std::string::npos) << r.error().message();
      EXPECT_EQ(row(), before);
    } else if (k.error) {
      ASSERT_FALSE(r);
      // Only the kind is compared for a conflict, as the expected error is built from an empty
      // ConflictKind and does not carry the reason sent in the reply.
      if (k.name == "conflict") {
        EXPECT_EQ(r.error().kind(), AppError::Kind::Conflict);
      } else {
        EXPECT_EQ(r.error(), *k.error);
      }
      EXPECT_EQ(row(), before);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, "https://media/new.png");
      auto g = get_grupo(db.pool(), "g1").value();
      EXPECT_EQ(g.imagen_url, "https://media/new.png");
      // The stored picture is replaced together with the address, so the row holds the bytes just
      // sent and not the old blob.
      EXPECT_EQ(g.imagen_base64, data);
    }
    // Checked after each reply, since a failed upload must leave no copy behind either.
    EXPECT_TRUE(copies_of(bytes).empty());
  }
  // The reply is held until the loop is over, so it cannot arrive late and turn the timeout case
  // into a success.
  gate->release();
  const auto sent = server.requests();
  ASSERT_FALSE(sent.empty());
  const auto body = json::parse(sent.back().body);
  // The extension was given as PNG in capitals and is sent in lower case.
  EXPECT_EQ(body["extension"], "png");
  EXPECT_EQ(body["data"], data);
  // Of all the cases only the 401 leads to a refresh, so one is expected for the whole loop.
  EXPECT_EQ(posts(kRefresh), 1u);
  auto c = db.conn();
  // An upload changes the group's row but queues nothing in the outbox.
  EXPECT_TRUE(testing::outbox(*c).empty());
}

// The checks run in order, before any request, and refuse without changing the row.
TEST_F(GrupoImagenTest, RefusedBeforeAnyRequest) {
  testing::TempDir dir;
  std::string exact = "\xFF\xD8\xFF"s;
  // The limit is 5 * 1024 * 1024 = 5242880 bytes. With a JPEG signature and exactly that length
  // the content is acceptable, so one byte more is refused for its size alone.
  exact.resize(MAX_PHOTO_BYTES, 'x');
  const fs::path big = dir.path() / "big.jpg";
  const fs::path png_as_jpg = dir.path() / "foto.jpg";
  const fs::path jpeg = dir.path() / "foto.JPEG";
  ASSERT_TRUE(write_file_atomically(big, exact + "x"));
  ASSERT_TRUE(write_file_atomically(png_as_jpg, picture()));
  ASSERT_TRUE(write_file_atomically(jpeg, exact));
  const std::string before = row();
  struct Case {
    std::function<Result<std::string>()> upload;
    AppError error;
  };
  const std::string png = base64_encode(picture());
  // Each row breaks one rule. The unpadded base64 has 11 characters, one short of a multiple of 4.
  // A group of another user is answered as not found, the same words a missing id would suit,
  // although the file offered is a good one.
  const std::vector<Case> refused = {
      {[&] { return upload_grupo_imagen(app, db.pool(), "g1", big.string()); },
       AppError::validation("Photo file is too large (max 5242880 bytes)")},
      {[&] { return upload_grupo_imagen_from_base64(app, db.pool(), "g1", png, "gif"); },
       AppError::validation("Invalid photo format: gif (expected jpg/jpeg/png/webp)")},
      {[&] { return upload_grupo_imagen_from_base64(app, db.pool(), "g1", "iVBORw0KGgo", "png"); },
       AppError::validation("Invalid base64: Invalid padding")},
      {[&] { return upload_grupo_imagen_from_base64(app, db.pool(), "g1", base64_encode("GIF89a"), "png"); },
       AppError::validation("Unknown image format")},
      {[&] { return upload_grupo_imagen(app, db.pool(), "g1", png_as_jpg.string()); },
       AppError::validation("Photo extension 'jpg' does not match file contents (actual: png)")},
      {[&] { return upload_grupo_imagen_from_base64(app, db.pool(), "g1", png, "../png"); },
       AppError::validation("grupoId and extension must not contain a path separator")},
      {[&] { return upload_grupo_imagen(app, db.pool(), "theirs", jpeg.string()); },
       AppError::not_found("Grupo theirs not found")},
  };
  for (const auto& k : refused) EXPECT_EQ(k.upload().error(), k.error);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(row(), before);

  // Exactly the limit is sent, under the extension of the file's name.
  ASSERT_TRUE(upload_grupo_imagen(app, db.pool(), "g1", jpeg.string()));
  // The extension is only put in lower case: JPEG becomes jpeg and is not shortened to jpg.
  EXPECT_EQ(json::parse(server.requests().back().body)["extension"], "jpeg");
  EXPECT_TRUE(fs::exists(jpeg));  // the user's file is only read
}

TEST_F(GrupoImagenTest, BackfillRemoveAndPendingList) {
  auto c = db.conn();
  // The four stored bytes are the start of the PNG signature, which is enough for the later upload
  // to be sent as png. There is no address yet, which is what makes the group pending.
  testing::add_grupo(*c, "stored", me.id(), "Guardado", ", imagen", ", x'" + std::string("89504E47") + "'");
  testing::add_grupo(*c, "empty", me.id());
  testing::add_grupo(*c, "gone", me.id(), "Borrado", ", imagen, eliminado", ", x'89504E47', 1");
  const auto pending = list_grupos_pending_image_backfill(db.pool()).value();
  // g1 is not listed either, since it already has an address.
  EXPECT_EQ(pending, std::vector<std::string>{"stored"});  // not another user's, not a deleted one

  // A group that already has an address gets it back without a request, so repeating the backfill
  // does no harm.
  EXPECT_EQ(upload_grupo_imagen_from_blob(app, db.pool(), "g1").value(), "https://media/old.jpg");
  // A group without a picture and a deleted group fail differently: the first row is found but has
  // no blob, the second is not found by the query at all.
  EXPECT_EQ(upload_grupo_imagen_from_blob(app, db.pool(), "empty").error(), AppError::not_found("No blob to backfill"));
  EXPECT_EQ(upload_grupo_imagen_from_blob(app, db.pool(), "gone").error(), AppError::database("Query returned no rows"));
  EXPECT_TRUE(server.requests().empty());
  server.route("POST", "/api/grupos/stored/image", {Reply::json(200, R"({"imagen_url":"https://media/s.png"})")});
  EXPECT_EQ(upload_grupo_imagen_from_blob(app, db.pool(), "stored").value(), "https://media/s.png");
  EXPECT_EQ(json::parse(server.requests().back().body)["extension"], "png");
  // The new address was saved with the upload, so the group has left the list and a second pass
  // would find nothing to send.
  EXPECT_TRUE(list_grupos_pending_image_backfill(db.pool()).value().empty());

  // The two replies are used in order, one for each call below. The second has an empty body,
  // which removal accepts.
  server.route("POST", "/api/grupos/g1/image/remove", {Reply::text(500, "no"), Reply::json(200, "")});
  const std::string before = row();
  EXPECT_EQ(remove_grupo_imagen(app, db.pool(), "g1").error(), AppError::network("Server error (500 Internal Server Error): no"));
  // The row is cleared only once the server has agreed, so a refused removal leaves picture,
  // address and stamp as they were.
  EXPECT_EQ(row(), before);
  ASSERT_TRUE(remove_grupo_imagen(app, db.pool(), "g1"));
  EXPECT_EQ(server.requests().back().body, "{}");
  const auto g = get_grupo(db.pool(), "g1").value();
  EXPECT_EQ(g.imagen_base64, std::nullopt);
  EXPECT_EQ(g.imagen_url, std::nullopt);
  EXPECT_TRUE(testing::outbox(*c).empty());
}

}  // namespace
}  // namespace marvolt::commands
