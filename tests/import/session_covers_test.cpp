// Queued session covers against a fake product server: the conversion of each picture kind,
// the upload's limits, and runs that upload, skip, count attempts and stop at the rate limit.
#include <gtest/gtest.h>

#include <vips/vips.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "session/session_server.hpp"
#include "commands/cover_uploads.hpp"
#include "commands/image_upload.hpp"
#include "db/queries/sesiones.hpp"
#include "db/outbox.hpp"
#include "core/digest.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using testing::as_text;
using testing::Reply;

// The PNG of the size re-encoded by libvips as `kind` ("png", "jpg", "webp", "tif").
std::string picture(const std::string& kind, int width, int height, bool alpha = false) {
  // Every kind starts from the same PNG, so the pixels of a size are alike across kinds and only
  // the encoding differs. A "png" returns at once, before libvips is needed.
  const std::string png = as_text(testing::png_bytes(width, height, alpha));
  if (kind == "png") return png;
  // libvips has to be started before its first call in the process; further calls of VIPS_INIT do
  // no harm, so each picture may ask again.
  EXPECT_EQ(VIPS_INIT("marvolt-tests"), 0);
  VipsImage* image = nullptr;
  EXPECT_EQ(vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &image, nullptr), 0);
  void* out = nullptr;
  size_t size = 0;
  // A kind other than "png", "webp" or "jpg" ends in the TIFF branch, so a misspelt kind gives
  // TIFF bytes under that name and not a failure. The closing nullptr ends the option list of
  // these variadic calls.
  const int r = kind == "webp"  ? vips_webpsave_buffer(image, &out, &size, nullptr)
                : kind == "jpg" ? vips_jpegsave_buffer(image, &out, &size, nullptr)
                                : vips_tiffsave_buffer(image, &out, &size, nullptr);
  EXPECT_EQ(r, 0);
  // The saver allocated the buffer through GLib and the caller owns it: it is copied first, then
  // given back with g_free, not with free or delete.
  std::string bytes(static_cast<char*>(out), size);
  g_free(out);
  g_object_unref(image);
  return bytes;
}

// Decodes with the JPEG loader alone, so bytes of another format fail the expectation. The image
// may read from the string's memory without copying it, so it is released before the caller's
// string can go.
std::pair<int, int> jpeg_size(const std::string& jpeg) {
  VipsImage* image = nullptr;
  EXPECT_EQ(vips_jpegload_buffer(const_cast<char*>(jpeg.data()), jpeg.size(), &image, nullptr), 0);
  const std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return size;
}

uint32_t crc32_of(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A valid grey PNG of the size, all black (its pixels compress to almost nothing).
std::string black_png(uint32_t width, uint32_t height) {
  // Appends the number with its highest byte first, as PNG wants it: 9000 is 0x2328 and becomes
  // the bytes 00 00 23 28.
  auto be32 = [](std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  };
  // A PNG chunk is length, type, data and CRC. The length counts the data alone, while the CRC
  // covers type and data; an empty IEND therefore has length 0 but still a CRC over its four
  // letters.
  auto chunk = [&](std::string& png, const std::string& type, const std::string& data) {
    be32(png, static_cast<uint32_t>(data.size()));
    png += type + data;
    be32(png, crc32_of(type + data));
  };
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  // Bit depth 8, colour type 0 (grey), then the default compression, filter and no interlacing.
  // The explicit length 5 is needed because the text holds zero bytes, and a plain literal would
  // end after the first byte.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  // Each row is one filter byte and one byte a pixel, all zero. 20 x 10 gives 21 * 10 = 210 bytes;
  // 9000 x 9000 gives about 81 million before compression.
  const std::string rows(static_cast<size_t>(width + 1) * height, '\0');
  // compressBound gives room for the worst case, so the compression cannot run out of space.
  // `size` goes in as the capacity and comes out as the length really used, to which the buffer is
  // then cut.
  std::string idat(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf size = static_cast<uLongf>(idat.size());
  compress2(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
            static_cast<uLong>(rows.size()), 1);
  idat.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  return png;
}

// Writes each kind to a file, converts it and measures the result by decoding it again, so the
// expected sizes are those of the finished JPEG.
TEST(SessionCoverConversionTest, EachKindBecomesAJpegWithinTheBox) {
  testing::TempDir dir;
  struct Case {
    std::string kind;
    int width, height;
    bool alpha;
    std::pair<int, int> expected;
  };
  // A picture larger than the box shrinks with its proportions kept: 1600 x 800 is scaled by 1200
  // / 1600 = 0.75 to 1200 x 600. One that fits keeps its size and is not enlarged, such as 300 x
  // 200. The 300 x 300 case also has an alpha channel, which a JPEG cannot hold.
  const std::vector<Case> cases = {
      {"png", 1600, 800, false, {1200, 600}},
      {"png", 300, 300, true, {300, 300}},
      {"jpg", 300, 200, false, {300, 200}},
      {"webp", 1300, 1300, false, {1200, 1200}},
      {"tif", 100, 50, false, {100, 50}},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / ("p." + c.kind);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the conversion opens the file.
    std::ofstream(path, std::ios::binary) << picture(c.kind, c.width, c.height, c.alpha);
    const auto jpeg = convert_session_cover(path);
    ASSERT_TRUE(jpeg) << c.kind << ": " << jpeg.error().display();
    EXPECT_TRUE(jpeg->starts_with("\xFF\xD8\xFF")) << c.kind;
    EXPECT_EQ(jpeg_size(*jpeg), c.expected) << c.kind;
  }
}

// Each case is a file's bytes and the start of the error expected for them; an empty message means
// that the conversion must succeed.
TEST(SessionCoverConversionTest, RefusesWhatItShouldNotDecode) {
  testing::TempDir dir;
  std::string cut = picture("png", 64, 64);
  // Half of the file keeps the PNG signature, so the format is still recognised and the refusal is
  // about the missing rest, not about an unknown format.
  cut.resize(cut.size() / 2);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GIF89a\x01\x00\x01\x00", "cover could not be converted: unknown image format"},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", "cover could not be converted: unknown image format"},
      {black_png(9000, 9000), "cover could not be converted: the picture has too many pixels (9000 x 9000)"},
      {black_png(20, 10), ""},
      {cut, "cover could not be converted: the PNG file is cut off"},
      {"", "cover could not be converted: unknown image format"},
  };
  for (const auto& [bytes, message] : cases) {
    const fs::path path = dir / "p.img";
    // The same path is used for each case. Opening the stream truncates the file, so nothing of a
    // longer earlier case stays behind a shorter one.
    std::ofstream(path, std::ios::binary) << bytes;
    const auto r = convert_session_cover(path);
    if (message.empty()) {
      EXPECT_TRUE(r) << r.error().display();  // the same picture, small, is fine
      continue;
    }
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Validation) << message;
    EXPECT_TRUE(r.error().message().starts_with(message)) << r.error().display();
  }
  // A file that cannot be read is an Io error, kept apart from the Validation errors that the
  // contents of a picture give.
  EXPECT_EQ(convert_session_cover(dir / "none.png").error().kind(), AppError::Kind::Io);
}

class SessionCoversTest : public testing::SessionServerTest {
 protected:
  // The base SetUp comes first because the stored token and the route use what it prepares. The
  // refresh route has one new pair ready for the test whose upload is answered with 401.
  void SetUp() override {
    SessionServerTest::SetUp();
    store(security::SESSION_ACCESS, token());
    server.route("POST", kRefresh, {new_pair()});
  }
  // A live session of the user with a queued picture; created `order` seconds apart.
  std::string queue(const std::string& titulo, const std::string& kind, int intentos = 0) {
    auto c = db.conn();
    const std::string id = testing::add_sesion(*c, me.id(), titulo);
    const fs::path file = dir / (id + "." + kind);
    // The "gif" is not a picture at all: its first letters are enough for a format that the
    // conversion refuses, which gives a failure without any request.
    std::ofstream(file, std::ios::binary) << (kind == "gif" ? std::string("GIF89a....") : picture(kind, 40, 30));
    // created_at decides the order of the queue. The counter is written with two digits, so the
    // texts sort as the numbers do: the first call gives second 01, the second 02.
    const auto inserted = db::execute(*c,
                "INSERT INTO sesion_portada_pendiente (sesion_id, ruta_archivo, intentos, created_at) VALUES (?1, ?2, "
                "?3, ?4)",
                id, file.string(), intentos, fmt::format("2024-01-01T00:00:{:02}.000Z", ++queued_));
    EXPECT_TRUE(inserted) << inserted.error().display();
    // A session that still waits in the outbox is skipped by the run, so what adding it may have
    // queued is cleared. Tests that want outbox entries add them after their last queue() call.
    testing::clear_outbox(*c);
    return id;
  }
  // The replies are given out in the order listed, one a request, so {401, 200} means a refused
  // upload followed by an accepted one.
  void answer(const std::string& id, std::vector<Reply> replies) {
    server.route("POST", "/api/sesiones/" + id + "/image", std::move(replies));
  }
  std::string row(const std::string& id) {
    auto c = db.conn();
    // Gives "attempts|last error", such as "3|antes", or "gone" when the queue has no row. The
    // outer SELECT turns a missing row into one NULL instead of an empty result. The ifnull
    // matters too: joining a NULL error would make the whole text NULL and a waiting row would
    // look gone.
    return db::query_scalar<std::optional<std::string>>(
               *c, "SELECT (SELECT intentos || '|' || ifnull(ultimo_error, '-') FROM sesion_portada_pendiente WHERE sesion_id = ?1)",
               id)
        .value()
        .value_or("gone");
  }
  std::string file_of(const std::string& id) { return (dir / id).string(); }
  Result<uint32_t> run() { return commands::music_library_upload_pending_covers(app, db.pool()); }

  testing::TempDir dir;
  // Counts the pictures queued in this test; gtest builds a new fixture for each test, so it
  // starts again from 0.
  int queued_ = 0;
};

TEST_F(SessionCoversTest, UploadsInQueueOrderAndStopsAtTheRateLimit) {
  // The order of these declarations is the order of the queue. The second starts with three
  // attempts, so that a count changed or reset by the rate limit would show.
  const std::string a = queue("A", "png"), b = queue("B", "jpg", 3), c = queue("C", "webp");
  answer(a, {Reply::json(200, R"({"imagen_url":"https://media/a.jpg"})")});
  answer(b, {Reply::json(429, "{}")});
  answer(c, {Reply::json(200, R"({"imagen_url":"https://media/c.jpg"})")});
  {
    auto conn = db.conn();
    // An earlier error is planted so the test can tell that a 429 leaves the error text alone as
    // well as the count.
    testing::exec_ok(*conn, "UPDATE sesion_portada_pendiente SET ultimo_error = 'antes' WHERE sesion_id = '" + b + "'");
  }
  // The rate limit ends the run but is not an error of it: the answer is the number of covers
  // uploaded before it.
  EXPECT_EQ(run(), 1u);

  // The first: the JPEG that was sent is stored with the address, and the queue forgets it.
  const auto sent = server.requests("/api/sesiones/" + a + "/image");
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["extension"], "jpg");
  auto conn = db.conn();
  const db::Sesion s = db::load_sesion(*conn, a).value();
  ASSERT_TRUE(s.imagen);
  EXPECT_EQ(base64_encode(std::string(s.imagen->begin(), s.imagen->end())), body["data"]);
  EXPECT_EQ(s.imagen_url, "https://media/a.jpg");
  EXPECT_EQ(row(a), "gone");
  EXPECT_FALSE(fs::exists(dir / (a + ".png")));
  // Storing the uploaded image and its address must not queue a change of the session to be sent
  // back to the server.
  EXPECT_TRUE(testing::outbox(*conn).empty());
  // The rate limit: the second and third stay as they were.
  EXPECT_EQ(row(b), "3|antes");
  EXPECT_EQ(row(c), "0|-");
  EXPECT_EQ(server.count("/api/sesiones/" + c + "/image"), 0u);
  // One event for the whole run, naming the kind of entity that changed.
  EXPECT_EQ(app.payloads("sync-applied"), (std::vector<shell::json>{json{{"entity_types", {"sesion"}}}}));
}

TEST_F(SessionCoversTest, FailuresCountAttemptsUntilTwelve) {
  // The first starts at 11, so a single failure brings it to the limit; the second starts at 0 and
  // fails in the conversion, before anything is sent.
  const std::string broken = queue("Roto", "png", 11), odd = queue("Rara", "gif");
  answer(broken, {Reply::json(500, R"({"error":"boom"})")});
  // Neither failure makes the run itself fail, and the first does not stop it: the second picture
  // is still tried and gets its own attempt counted.
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(row(broken).substr(0, 3), "12|");
  EXPECT_NE(row(broken).find("Server error (500"), std::string::npos) << row(broken);
  EXPECT_EQ(row(odd), "1|Validation error: cover could not be converted: unknown image format");
  // The picture outlives its failures, even at the last attempt, and a run that uploaded nothing
  // sends no event.
  EXPECT_TRUE(fs::exists(dir / (broken + ".png")));
  EXPECT_TRUE(app.payloads("sync-applied").empty());

  // Parked at twelve: never sent again.
  EXPECT_EQ(run(), 0u);
  // Still the one request of the first run. The other picture is below the limit, so it is tried
  // again and goes from 1 to 2.
  EXPECT_EQ(server.count("/api/sesiones/" + broken + "/image"), 1u);
  EXPECT_EQ(row(odd).substr(0, 2), "2|");
}

TEST_F(SessionCoversTest, AnExpiredTokenIsRefreshedOnce) {
  const std::string id = queue("A", "tif");
  // The 401 leads to one refresh and a second upload, which counts as one cover in the result and
  // leaves no failed attempt.
  answer(id, {Reply::json(401, "{}"), Reply::json(200, R"({"imagen_url":"u"})")});
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(server.count(kRefresh), 1u);
  EXPECT_EQ(server.count("/api/sesiones/" + id + "/image"), 2u);
  EXPECT_EQ(row(id), "gone");
}

TEST_F(SessionCoversTest, SkipsSessionsStillInTheOutboxAndPurgesDeletedOnes) {
  const std::string pending = queue("Pendiente", "png"), author = queue("Autor", "png"), sent = queue("Enviada", "png"),
                    gone = queue("Borrada", "png");
  // The deleted session has no route on purpose; its picture must go without a request.
  for (const auto& id : {pending, author, sent}) answer(id, {Reply::json(200, R"({"imagen_url":"u"})")});
  {
    auto c = db.conn();
    db::enqueue(*c, "sesion", pending, db::SyncOperation::Update, json::object()).value();
    db::enqueue(*c, "sesion_autor", author + ":" + me.id(), db::SyncOperation::Create, json::object()).value();
    // An author entry has the id "session:user", hence the LIKE on its start. Its state 'error'
    // still holds the cover back, since the change has not reached the server.
    testing::exec_ok(*c, "UPDATE cola_sincronizacion SET estado = 'error' WHERE entidad_id LIKE '" + author + "%'");
    db::enqueue(*c, "sesion", sent, db::SyncOperation::Update, json::object()).value();
    // An entry already marked 'sincronizado' no longer counts as waiting, so this is the one
    // session whose cover is sent.
    testing::exec_ok(*c, "UPDATE cola_sincronizacion SET estado = 'sincronizado' WHERE entidad_id = '" + sent + "'");
    testing::exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = '" + gone + "'");
  }
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(row(pending), "0|-");
  EXPECT_EQ(row(author), "0|-");
  EXPECT_EQ(row(sent), "gone");
  EXPECT_EQ(row(gone), "gone");
  EXPECT_FALSE(fs::exists(dir / (gone + ".png")));
  EXPECT_EQ(server.count("/api/sesiones/" + gone + "/image"), 0u);
}

TEST_F(SessionCoversTest, ASecondCallDuringARunAnswersZero) {
  const std::string id = queue("A", "png");
  auto gate = std::make_shared<testing::Gate>();
  answer(id, {Reply::json(200, R"({"imagen_url":"u"})").held_by(gate)});
  Result<uint32_t> first = 0u;
  std::thread worker([&] { first = run(); });
  // Waits until the server holds the first run's upload. Without this the second call could come
  // before the first and do the upload itself.
  gate->await_waiting(1);
  EXPECT_EQ(run(), 0u);
  // The gate has to open before the join, as the worker cannot end while its reply is held.
  // `first` is read only after the join, so it needs no lock.
  gate->release();
  worker.join();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(run(), 0u);  // the queue is empty now
}

TEST_F(SessionCoversTest, TheUploadChecksBeforeSendingAndEncodesTheId) {
  // Routes match the decoded path; the log keeps the path as sent.
  server.route("POST", "/api/sesiones/a/b c/image", {Reply::json(200, R"({"imagen_url":"u"})")});
  // Exactly the largest size allowed, 5242880 bytes; `over` has one more. The JPEG start replaces
  // three bytes instead of being added, so the length stays at the limit.
  std::string at_limit(commands::MAX_PHOTO_BYTES, 'x');
  at_limit.replace(0, 3, "\xFF\xD8\xFF");
  std::string over = at_limit + "x";
  EXPECT_EQ(upload_sesion_imagen_bytes(app, db.pool(), "s", over).error(),
            AppError::validation("Photo file is too large (max 5242880 bytes)"));
  EXPECT_EQ(upload_sesion_imagen_bytes(app, db.pool(), "s", "GIF89a").error(), AppError::validation("Unknown image format"));
  // Both refusals were decided locally: nothing has reached the server up to here.
  EXPECT_TRUE(server.requests().empty());

  const auto url = upload_sesion_imagen_bytes(app, db.pool(), "a/b c", at_limit);
  ASSERT_EQ(server.requests().size(), 1u);
  // The slash inside the id is sent as %2F so that it stays one part of the path, and the space as
  // %20. The upload succeeds although only the first bytes are those of a JPEG, so the picture is
  // not decoded here.
  EXPECT_EQ(server.requests()[0].path, "/api/sesiones/a%2Fb%20c/image");
  ASSERT_TRUE(url) << url.error().display();
  EXPECT_EQ(*url, "u");
}

}  // namespace
}  // namespace marvolt::commands
