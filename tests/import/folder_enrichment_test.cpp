// Completing local songs from their files: artists and covers from tags, the stored results,
// and the enrichment run over the songs that wait for it.
#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include "import/enrichment_run.hpp"
#include "db/queries/cancion_pool.hpp"
#include "import/local_file_song_data.hpp"
#include "support/audio_files.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/sql_exec.hpp"
#include "support/test_images.hpp"

namespace marvolt::import {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

// Checks enrichment at two levels: single steps called directly on one connection (finding an
// artist, choosing a cover, writing results, reading tags), then the whole background run behind
// start_enrichment. Each test that needs a database owns its own TestDb, seeds it with raw SQL and
// reads the outcome back through count and text, so the stored rows are judged and not just return
// values. The run tests add WAV files on disk and a RecordingApp shared with the run; its recorded
// payloads show when a run has ended and carry its totals.
int64_t count(testing::TestDb& db, const std::string& sql) {
  auto c = db.conn();
  return db::query_scalar<int64_t>(*c, sql).value();
}

std::string text(testing::TestDb& db, const std::string& sql) {
  auto c = db.conn();
  return db::query_scalar<std::string>(*c, sql).value();
}

// Sets just the artist and the picture; the other tag fields keep their defaults, so a case that
// needs an album passes it to resolve_portada separately.
audio::AudioTags tags_with(std::optional<std::string> artist, std::optional<std::vector<uint8_t>> picture = {}) {
  audio::AudioTags t;
  t.artist = std::move(artist);
  t.picture = std::move(picture);
  return t;
}

TEST(SongDataTest, ArtistsAreFoundByTheirKeyOrCreatedFromTheTag) {
  testing::TestDb db;
  // The deleted row's key 'old name' equals the key the tag "Old Name" produces, so a lookup that
  // ignored eliminado would hand back 'gone'.
  testing::exec_sql(db, "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at, "
                        "eliminado) VALUES ('live', 'Ana Belén', 'ana belen', 'catalogo', 'now', 'now', 0), "
                        "('gone', 'Old', 'old name', 'catalogo', 'now', 'now', 1)");
  auto c = db.conn();
  struct Case {
    const char* what;
    std::optional<audio::AudioTags> tags;
    std::optional<std::string> expected;  // "new" for a created artist
  } cases[] = {
      {"unreadable tags", std::nullopt, std::nullopt},
      {"no artist", tags_with(std::nullopt), std::nullopt},
      {"blank artist", tags_with(" \t "), std::nullopt},
      {"same key", tags_with("ANA  belen"), "live"},
      {"deleted artist's key", tags_with("Old Name"), "new"},
  };
  for (const Case& k : cases) {
    auto r = resolve_artist_from_tags(*c, k.tags, "2024-05-01T00:00:00.000Z");
    // Success and "no artist" are separate answers: unreadable tags, a missing artist and a blank
    // one all succeed with an empty optional, not with an error.
    ASSERT_TRUE(r) << k.what;
    if (k.expected && *k.expected == "new") {
      ASSERT_TRUE(*r) << k.what;
      EXPECT_NE(**r, "gone");
      // A created artist keeps the tag's spelling in nombre and the lower-case form in
      // nombre_normalizado; created_at is exactly the time handed to the call.
      EXPECT_EQ(count(db, "SELECT COUNT(*) FROM artista WHERE id = '" + **r +
                              "' AND nombre = 'Old Name' AND nombre_normalizado = 'old name' AND fuente = 'id3' "
                              "AND created_at = '2024-05-01T00:00:00.000Z' AND es_desconocido = 0"),
                1);
    } else {
      // Both sides are optionals, so an expected nullopt demands that nothing was resolved. "ANA
      // belen" reaches 'live' because case and the doubled space vanish in the key "ana belen";
      // the accented nombre plays no part.
      EXPECT_EQ(*r, k.expected) << k.what;
    }
  }
}

TEST(SongDataTest, CoversComeFromThePictureOrStandInForTheAlbum) {
  testing::TestDb db;
  // The row has a NULL artista_id. In SQL, NULL = NULL is not true, so a plain equality on the
  // artist would miss this row and the first call below would not get 'held'.
  testing::exec_sql(db, "INSERT INTO portada_album (id, album, artista_id, fuente, created_at, updated_at) VALUES "
                        "('held', 'Vivencias', NULL, 'placeholder', 'now', 'now')");
  auto c = db.conn();
  const std::optional<std::string> vivencias = "Vivencias", otro = "Otro", none;
  // An existing row of the same album and artist is reused unchanged, and still counts as
  // extracted from the picture.
  auto reused = resolve_portada(*c, tags_with(none, testing::png_bytes(30, 30)), vivencias, none, "now");
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->portada_album_id, "held");
  EXPECT_TRUE(reused->extracted);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM portada_album WHERE id = 'held' AND imagen IS NULL"), 1);

  // No row exists for this album, so the picture is stored in a new one and fuente records that it
  // came from the tags.
  auto fresh = resolve_portada(*c, tags_with(none, testing::png_bytes(30, 30)), otro, none, "now");
  ASSERT_TRUE(fresh && fresh->portada_album_id);
  EXPECT_TRUE(fresh->extracted);
  EXPECT_EQ(text(db, "SELECT fuente FROM portada_album WHERE id = '" + *fresh->portada_album_id +
                         "' AND imagen IS NOT NULL"),
            "id3");

  // A picture that does not decode falls back to the album's placeholder.
  testing::LogCapture::instance().clear();
  const std::vector<uint8_t> junk = {1, 2, 3, 4};
  auto fallback = resolve_portada(*c, tags_with(none, junk), std::optional<std::string>("Tercero"), none, "now");
  ASSERT_TRUE(fallback && fallback->portada_album_id);
  EXPECT_FALSE(fallback->extracted);
  EXPECT_EQ(text(db, "SELECT fuente FROM portada_album WHERE id = '" + *fallback->portada_album_id + "'"),
            "placeholder");
  // The capture is one shared instance, cleared just before the call, so the single entry belongs
  // to this fallback. The failed decode is logged, yet the call itself still succeeds.
  EXPECT_EQ(testing::LogCapture::instance().find("Cover resize failed").size(), 1u);

  // With no tags, album or artist there is nothing to hang a placeholder on: the call succeeds and
  // leaves the cover id empty.
  auto nothing = resolve_portada(*c, std::nullopt, none, none, "now");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->portada_album_id);

  // Two files whose tags name neither album nor artist each keep their own picture.
  auto red = resolve_portada(*c, tags_with(none, testing::png_bytes(30, 30)), none, none, "now");
  // The second picture has other dimensions and therefore other bytes. If the absent album and
  // artist were used as a lookup key, this call would get the first file's row back.
  auto wide = resolve_portada(*c, tags_with(none, testing::png_bytes(60, 20)), none, none, "now");
  ASSERT_TRUE(red && red->portada_album_id && wide && wide->portada_album_id);
  EXPECT_TRUE(red->extracted && wide->extracted);
  EXPECT_NE(*red->portada_album_id, *wide->portada_album_id);
  // COUNT(DISTINCT) skips NULL, so a result of 2 also proves that both rows hold an image.
  EXPECT_EQ(count(db, "SELECT COUNT(DISTINCT imagen) FROM portada_album WHERE id IN ('" + *red->portada_album_id +
                          "', '" + *wide->portada_album_id + "')"),
            2);
}

TEST(SongDataTest, AWriteWithoutWaveformKeepsTheStoredOne) {
  testing::TestDb db;
  testing::exec_sql(db, "INSERT INTO cancion (id, titulo, bpm, bpm_origen, waveform_data, created_at, updated_at) "
                        "VALUES ('c1', 'Uno', 100, 'catalogo_oficial', X'0102', 'now', 'now')");
  auto c = db.conn();
  // The waveform stays unset here, which must mean "leave the column alone" and not "write NULL".
  db::EnrichmentValues tags_only;
  tags_only.titulo = "Nuevo";
  tags_only.bpm = 120;
  ASSERT_TRUE(db::write_enrichment_results(*c, "c1", tags_only, "later"));
  // One string covers five columns: 0102 is the old waveform, Nuevo the new title, 100.0 the old
  // bpm, then its origin and the new time. The 120 passed in does not replace a bpm stored with
  // origin catalogo_oficial, while the title is overwritten.
  EXPECT_EQ(text(db, "SELECT hex(waveform_data) || titulo || bpm || bpm_origen || updated_at FROM cancion"),
            "0102Nuevo100.0catalogo_oficiallater");

  db::EnrichmentValues measured;
  measured.waveform = db::Blob{9};
  measured.lufs = -14;
  measured.fingerprint = "AQAA";
  ASSERT_TRUE(db::write_enrichment_results(*c, "c1", measured, "later"));
  EXPECT_EQ(text(db, "SELECT hex(waveform_data) FROM cancion"), "09");
  // Loudness and fingerprint go together into a cancion_fingerprint row with a generated id
  // starting with cfp-, each with its own origin column.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM cancion_fingerprint WHERE id LIKE 'cfp-%' AND lufs = -14 AND "
                      "lufs_origen = 'analisis_local' AND origen = 'chromaprint_local'"),
            1);
}

TEST(SongDataTest, TrackAndYearItemsAreReadStrictly) {
  testing::TempDir dir;
  struct Case {
    const char* track;
    const char* date;
    std::optional<uint32_t> track_expected;
    std::optional<uint32_t> year_expected;
  } cases[] = {
      {"3/12", "1998-05", std::nullopt, 1998u},
      {"+7", "98", 7u, std::nullopt},
  };
  for (const Case& k : cases) {
    const fs::path p = dir / "t.wav";
    testing::write_wav(p, testing::sine(0.2, 8000, 1), 8000, 1);
    {
      // The inner scope destroys the TagLib file before read_tags opens the same path.
      TagLib::RIFF::WAV::File f(p.c_str());
      auto* tag = f.ID3v2Tag();
      auto* trck = new TagLib::ID3v2::TextIdentificationFrame("TRCK", TagLib::String::UTF8);
      trck->setText(k.track);
      // addFrame hands the frame over to the tag, which deletes it; freeing it here as well would
      // be a double delete.
      tag->addFrame(trck);
      auto* tdrc = new TagLib::ID3v2::TextIdentificationFrame("TDRC", TagLib::String::UTF8);
      tdrc->setText(k.date);
      tag->addFrame(tdrc);
      ASSERT_TRUE(f.save());
    }
    auto t = audio::read_tags(p.string());
    ASSERT_TRUE(t);
    // "3/12" yields no track at all, not 3, while "+7" is accepted as 7. For the date, "1998-05"
    // gives 1998 and the two-digit "98" gives nothing.
    EXPECT_EQ(t->track, k.track_expected) << k.track;
    EXPECT_EQ(t->year, k.year_expected) << k.date;
  }
}

// Sets up four songs with different fates: one file with full tags, one without tags, one whose
// file does not exist, and a song whose duracion_origen is catalogo_oficial, which the run must
// leave alone.
class EnrichmentRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder);
    testing::write_wav(tagged, testing::tones(8, 22050, 1, 4), 22050, 1);
    {
      TagLib::RIFF::WAV::File f(tagged.c_str());
      auto* tag = f.ID3v2Tag();
      // TagLib reads a bare char string as Latin-1, so the accented title has to name UTF-8
      // explicitly; the plain ASCII artist and album do not.
      tag->setTitle(TagLib::String("Canción del Río", TagLib::String::UTF8));
      tag->setArtist("Nueva Artista");
      tag->setAlbum("Vivencias");
      const auto cover = testing::png_bytes(40, 40);
      auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
      pic->setMimeType("image/png");
      pic->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(cover.data()), static_cast<unsigned>(cover.size())));
      tag->addFrame(pic);
      ASSERT_TRUE(f.save());
    }
    testing::write_wav(plain, testing::tones(8, 22050, 1, 5), 22050, 1);
    // The path of a4 is plain.wav with an x appended, where no file exists. If the run wrongly
    // picked up 'catalog', both the total and the error count would rise by one.
    testing::exec_sql(
        db,
        "INSERT INTO cancion (id, titulo, album, duracion_origen, created_at, updated_at) VALUES "
        "('tagged', 'old', NULL, 'analisis_local', 'now', 'now'), "
        "('plain', 'Plain', 'Su Album', 'analisis_local', 'now', 'now'), "
        "('missing', 'Missing', NULL, 'analisis_local', 'now', 'now'), "
        "('catalog', 'Cat', NULL, 'catalogo_oficial', 'now', 'now');"
        "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES "
        "('a1', 'tagged', '" + tagged.string() + "', 1, 'now'), ('a2', 'plain', '" + plain.string() + "', 1, 'now'), "
        "('a3', 'missing', '" + (folder / "gone.wav").string() + "', 1, 'now'), "
        "('a4', 'catalog', '" + plain.string() + "x', 1, 'now')");
  }

  testing::TestDb db;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  // Members are initialised in declaration order: db must stay above folder, and folder above the
  // two paths built from it.
  fs::path folder = db.dir() / "music";
  fs::path tagged = folder / "tagged.wav";
  fs::path plain = folder / "plain.wav";
};

TEST_F(EnrichmentRunTest, CompletesWaitingSongsOnceAndStampsEveryAttempt) {
  ASSERT_TRUE(start_enrichment(db.shared_pool(), app));
  ASSERT_TRUE(eventually([&] { return !app->payloads("enrichment-complete").empty(); }, std::chrono::seconds(60)));
  // The three processed songs are tagged, plain and missing, so a failed song counts in the total
  // as well as in errors. Only tagged brings an artist and a picture; the placeholder given to
  // plain is not an extracted cover.
  EXPECT_EQ(app->payloads("enrichment-complete")[0],
            (json{{"total_processed", 3}, {"artists_created", 1}, {"covers_extracted", 1}, {"errors", 1}}));
  const auto progress = app->payloads("enrichment-progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front()["processed"], 0);
  // The closing event reaches the full total although one file failed, and names no current file.
  EXPECT_EQ(progress.back(), (json{{"processed", 3}, {"total", 3}, {"current_file", ""}}));

  // The tagged song: title, album, cover and artist from its tags, measures from its audio,
  // loudness on the fingerprint of this encoding.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM cancion c JOIN portada_album p ON p.id = c.portada_album_id "
                      "WHERE c.id = 'tagged' AND c.titulo = 'Canción del Río' AND c.album = 'Vivencias' AND "
                      "p.fuente = 'id3' AND c.waveform_data IS NOT NULL AND c.energia_origen = 'analisis_local' "
                      "AND c.enrichment_attempted_at IS NOT NULL"),
            1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM cancion_artista ca JOIN artista a ON a.id = ca.artista_id WHERE "
                      "ca.cancion_id = 'tagged' AND ca.rol = 'principal' AND a.fuente = 'id3' AND "
                      "a.nombre = 'Nueva Artista'"),
            1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM cancion_fingerprint WHERE cancion_id = 'tagged' AND lufs IS NOT NULL "
                      "AND origen = 'chromaprint_local'"),
            1);
  // The untagged one keeps its title and gets its own album's placeholder.
  EXPECT_EQ(text(db, "SELECT c.titulo || '/' || p.fuente FROM cancion c JOIN portada_album p ON "
                     "p.id = c.portada_album_id WHERE c.id = 'plain'"),
            "Plain/placeholder");
  // The missing file counts as an error and is stamped, nothing else of it changes.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM cancion WHERE id = 'missing' AND enrichment_attempted_at IS NOT NULL "
                      "AND waveform_data IS NULL AND titulo = 'Missing'"),
            1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM cancion WHERE id = 'catalog' AND enrichment_attempted_at IS NULL"), 1);

  // Every song was attempted: the next call has nothing to do and says so at once.
  ASSERT_TRUE(start_enrichment(db.shared_pool(), app));
  // Read without waiting, so the empty answer must be announced before start_enrichment returns;
  // otherwise back() would still be the first run's payload.
  EXPECT_EQ(app->payloads("enrichment-complete").back(),
            (json{{"total_processed", 0}, {"artists_created", 0}, {"covers_extracted", 0}, {"errors", 0}}));
}

TEST_F(EnrichmentRunTest, ACallDuringARunStartsNothing) {
  ASSERT_TRUE(start_enrichment(db.shared_pool(), app));
  ASSERT_TRUE(enrichment_running());
  // A call refused because of a running run still returns success, so the caller cannot tell it
  // apart by the result.
  ASSERT_TRUE(start_enrichment(db.shared_pool(), app));
  ASSERT_TRUE(eventually([&] { return !app->payloads("enrichment-complete").empty(); }, std::chrono::seconds(60)));
  // This call follows the announcement directly, so the running state has to be cleared before
  // enrichment-complete goes out. In the other order the call would be refused and only one
  // payload would exist.
  ASSERT_TRUE(start_enrichment(db.shared_pool(), app));
  // One real run and the empty answer of the last call; the refused call announced nothing.
  const auto ends = app->payloads("enrichment-complete");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0]["total_processed"], 3);
  EXPECT_EQ(ends[1]["total_processed"], 0);
}

}  // namespace
}  // namespace marvolt::import
