// The photo check, the extension taken from a file name, the upload reply, and the cover
// commands against a fake server.
#include <gtest/gtest.h>

#include <filesystem>

#include "session/session_server.hpp"
#include "commands/image_upload.hpp"
#include "core/digest.hpp"
#include "security/auth_retry.hpp"
#include "support/session_rows.hpp"

namespace marvolt::commands {
namespace {

using namespace std::string_literals;

// Only the leading bytes decide the format, so these samples need no real picture behind them. The
// hex escape ends at the "r" because that is not a hex digit; a letter from a to f there would be
// read as part of the byte.
const std::string kJpeg = "\xFF\xD8\xFF\xE0rest"s;
const std::string kPng = "\x89PNG\r\n\x1a\n"s;
// The s suffix is needed here: the text holds zero bytes, and a string made from a plain literal
// would end at the first one.
const std::string kWebp = "RIFF\x04\x00\x00\x00WEBPVP8 "s;

TEST(ValidatePhotoTest, ChecksSizeThenExtensionThenContents) {
  struct Case {
    std::string bytes;
    std::string extension;
    std::string error;  // empty: passes
  };
  // One byte over the limit, while the next sample is filled up to exactly the limit and must
  // pass. The limit is 5 * 1024 * 1024 = 5242880 bytes.
  const std::string big(MAX_PHOTO_BYTES + 1, 'x');
  std::string exact = kJpeg;
  exact.resize(MAX_PHOTO_BYTES, 'x');
  // Samples with several faults fix the order of the checks: "ab" as gif fails on the extension,
  // and only as png on its contents. "jpg" and "jpeg" both stand for the same contents, which the
  // messages call jpg. Capitals are refused here, so a caller has to lowercase the extension
  // first.
  const std::vector<Case> cases = {
      {kJpeg, "jpg", ""},
      {kJpeg, "jpeg", ""},
      {kPng, "png", ""},
      {kWebp, "webp", ""},
      {exact, "jpg", ""},
      // The size is checked first, whatever the rest.
      {big, "gif", "Photo file is too large (max 5242880 bytes)"},
      {kJpeg, "JPG", "Invalid photo format: JPG (expected jpg/jpeg/png/webp)"},
      {"ab", "gif", "Invalid photo format: gif (expected jpg/jpeg/png/webp)"},
      {"ab", "png", "Unknown image format"},
      {"RIFF\x04\x00\x00\x00WEB"s, "webp", "Unknown image format"},  // 11 bytes
      {"GIF89a", "png", "Unknown image format"},
      {kPng, "jpg", "Photo extension 'jpg' does not match file contents (actual: png)"},
      {kPng, "jpeg", "Photo extension 'jpeg' does not match file contents (actual: png)"},
      {kJpeg, "webp", "Photo extension 'webp' does not match file contents (actual: jpg)"},
  };
  for (const auto& c : cases) {
    auto r = validate_photo(c.bytes, c.extension);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.extension << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r) << c.extension;
      EXPECT_EQ(r.error(), AppError::validation(c.error)) << c.extension;
    }
  }
}

TEST(PhotoExtensionTest, TakesTheLastDotOfTheFileNameLowercased) {
  // A name without a dot, or with just a leading one, falls back to "jpg", but a trailing dot
  // gives an empty extension. Dots in directory names do not count, and a slash at the end is
  // ignored. Lowercasing goes beyond ASCII: "ÉPICA" becomes "épica".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/fotos/portada.JPEG", "jpeg"},
      {"/fotos/a.b.PnG", "png"},
      {"/fotos/sin", "jpg"},
      {"/fotos/.oculta", "jpg"},
      {"/fotos/.oculta.png", "png"},
      {"/fotos/punto.", ""},
      {"/fotos.d/sin", "jpg"},
      {"/fotos/x.webp/", "webp"},
      {"/fotos/..", "jpg"},
      {"/fotos/Á.ÉPICA", "épica"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(photo_extension(path), ext) << path;
}

TEST(ImageUploadResponseTest, ReadsTheUrlAndIgnoresOtherKeys) {
  EXPECT_EQ(codec::read<ImageUploadResponse>(json::parse(R"({"imagen_url":"u","x":1})")).value().imagen_url, "u");
  // The reply may also be an array, whose values are taken by position.
  EXPECT_EQ(codec::read<ImageUploadResponse>(json::parse(R"(["u"])")).value().imagen_url, "u");
  EXPECT_EQ(codec::read<ImageUploadResponse>(json::object()).error(), "missing field `imagen_url`");
}

// ---- the commands against a fake server ------------------------------------------------------

class SesionImagenTest : public testing::SessionServerTest {
 protected:
  // GoogleTest calls only the most derived SetUp, so the base class's own has to be called here,
  // and first.
  void SetUp() override {
    SessionServerTest::SetUp();
    auto c = db.conn();
    testing::add_usuario(*c, "otra");
    mine = testing::add_sesion(*c, me.id(), "Mía");
    theirs = testing::add_sesion(*c, "otra", "Ajena");
    gone = testing::add_sesion(*c, me.id(), "Borrada");
    testing::exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = '" + gone + "'");
    // There is no WHERE, so every session gets an old cover, the deleted one and otra's included.
    // Any wrong removal or replacement then shows.
    testing::exec_ok(*c, "UPDATE sesion SET imagen = X'FFD8FF01', imagen_url = 'https://media/old.jpg'");
    server.route("POST", "/api/sesiones/" + mine + "/image", {testing::Reply::json(200, R"({"imagen_url":"https://media/new.png"})")});
  }
  // The cover columns of every session, as one text.
  std::string covers() {
    auto c = db.conn();
    // In SQL, joining text with NULL gives NULL, and group_concat skips NULLs: without ifnull a
    // session that lost its cover would drop out of the text. updated_at is included so that a
    // write leaving the same cover still shows.
    return db::query_scalar<std::string>(
               *c, "SELECT group_concat(id || ':' || ifnull(hex(imagen), '-') || ':' || ifnull(imagen_url, '-') || ':' "
                   "|| updated_at, '|') FROM sesion")
        .value();
  }
  std::string mine, theirs, gone;
};

TEST_F(SesionImagenTest, OnlyTheOwnersLiveSessionHasItsCoverChanged) {
  const std::string before = covers();
  const std::string data = base64_encode(kPng);
  // A session of another user is answered as unauthorized, while the user's own deleted session is
  // answered as not found, like an id that does not exist.
  EXPECT_EQ(upload_sesion_imagen_from_base64(app, db.pool(), theirs, data, "png").error(),
            AppError::unauthorized("Session not owned by the signed-in user: " + theirs));
  EXPECT_EQ(remove_sesion_imagen(app, db.pool(), theirs).error(),
            AppError::unauthorized("Session not owned by the signed-in user: " + theirs));
  EXPECT_EQ(remove_sesion_imagen(app, db.pool(), gone).error(), AppError::not_found("Session not found: " + gone));
  // The file does not exist either, yet the error is about the session: the session is checked
  // before the file is read.
  EXPECT_EQ(upload_sesion_imagen(app, db.pool(), "missing", "/nonexistent.png").error(),
            AppError::not_found("Session not found: missing"));
  EXPECT_EQ(covers(), before);
  EXPECT_TRUE(server.requests().empty());

  // Nobody signed in: the request answers as every request without a token does.
  me.sign_out();
  EXPECT_EQ(remove_sesion_imagen(app, db.pool(), mine).error(), AppError::unauthorized("No access token available"));
  // The failed call also tells the application, once, that the session has expired.
  EXPECT_EQ(app.payloads(security::SESSION_EXPIRED_EVENT).size(), 1u);
  EXPECT_EQ(covers(), before);
}

TEST_F(SesionImagenTest, AFailedUploadChangesNoRowAndWritesNoFile) {
  const std::string before = covers();
  const std::string data = base64_encode(kPng);
  struct Case {
    std::string data, extension;
    std::string message;
  };
  // The first text is the PNG signature without its final "=", 11 symbols where 12 are needed.
  // "../png" gets the separator error and not the format one, so separators are looked for before
  // the format is checked.
  const std::vector<Case> refused = {
      {"iVBORw0KGgo", "png", "Invalid base64: Invalid padding"},
      {data, "../png", "sesionId and extension must not contain a path separator"},
      {data, "p\\ng", "sesionId and extension must not contain a path separator"},
      {data, "jpg", "Photo extension 'jpg' does not match file contents (actual: png)"},
      {data, "", "Invalid photo format:  (expected jpg/jpeg/png/webp)"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(upload_sesion_imagen_from_base64(app, db.pool(), mine, c.data, c.extension).error(),
              AppError::validation(c.message))
        << c.extension;
  // Every case above is refused locally, before anything is sent.
  EXPECT_TRUE(server.requests().empty());

  server.route("POST", "/api/sesiones/" + mine + "/image", {testing::Reply::text(500, "full")});
  // The capitals are accepted here, unlike in validate_photo: the upload gets as far as the
  // server, whose failure is the one reported. The old cover must outlive it.
  EXPECT_EQ(upload_sesion_imagen_from_base64(app, db.pool(), mine, data, "PNG").error(),
            AppError::network("Server error (500 Internal Server Error): full"));
  EXPECT_EQ(covers(), before);
  // The picture went from memory: no file of the upload is left anywhere.
  for (const auto& dir : {std::filesystem::temp_directory_path()})
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      EXPECT_FALSE(entry.path().filename().string().starts_with("mv-sesion-")) << entry.path();
}

TEST_F(SesionImagenTest, AnAcceptedUploadStoresTheBytesAndTheAddress) {
  // The extension may come as a whole file name: "a.PNG" is cut down to its part after the dot and
  // lowercased, and the request below carries "png".
  EXPECT_EQ(upload_sesion_imagen_from_base64(app, db.pool(), mine, base64_encode(kPng), "a.PNG"),
            Result<std::string>("https://media/new.png"));
  const auto sent = server.requests("/api/sesiones/" + mine + "/image");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, json({{"data", base64_encode(kPng)}, {"extension", "png"}}).dump());
  auto c = db.conn();
  // The column holds the decoded bytes, not the base64 text that was sent.
  EXPECT_EQ(db::query_scalar<db::Blob>(*c, "SELECT imagen FROM sesion WHERE id = ?1", mine).value(),
            db::Blob(kPng.begin(), kPng.end()));
  // The server already got the picture with the upload request, so no update of the session may be
  // queued on top.
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_id = ?1 AND "
                                          "operacion = 'actualizar'",
                                      mine)
                .value(),
            0);
}

}  // namespace
}  // namespace marvolt::commands
