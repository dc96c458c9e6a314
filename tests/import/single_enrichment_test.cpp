// The background completion of an imported song against fake outside services on loopback:
// tags and analysis first, then AcoustID, the MusicBrainz search and lookup and the Cover Art
// Archive, on throttles shared by every run.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "import/single_enrichment.hpp"
#include "import/single_import.hpp"
#include "support/fake_external_audio.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/sql_exec.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"
#include "support/test_images.hpp"

namespace marvolt::import {
namespace {

namespace fs = std::filesystem;
using testing::FakeServer;
using testing::Reply;

constexpr const char* kLookup = "/api/acoustid/lookup";

// A MusicBrainz recording with one artist and four releases. Only R1 says whether it has a front
// cover; `front` = false lets a test keep the cover requests out. The doubled braces are fmt's way
// of writing a single one.
std::string lookup_body(const std::string& id, const char* isrc = "ES5021800001", bool front = true) {
  return fmt::format(R"({{"id":"{}","title":"Canción Canónica",
      "artist-credit":[{{"name":"Ana Belén","artist":{{"id":"mb-ana"}}}}],"isrcs":["{}"],
      "releases":[{{"id":"R1","cover-art-archive":{{"front":{}}}}},{{"id":"R2"}},{{"id":"R3"}},{{"id":"R4"}}]}})",
                     id, isrc, front ? "true" : "false");
}

class SingleImportEnrichment : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the temporary folder already exists when the
  // music folder is made in it.
  SingleImportEnrichment() { fs::create_directories(music); }

  // Imports the file (without starting the background run) and gives its job.
  ImportEnrichmentJob imported(const std::string& name, uint32_t seed, const testing::WavTags& tags = {}) {
    const fs::path file = music / name;
    testing::write_tagged_wav(file, 10, seed, tags);
    // The two null services are the receiver of events and the limiters, without which no
    // background run starts. The test then calls the task itself and knows when it has ended.
    const auto id = import_audio_file({db.shared_pool(), nullptr, nullptr}, file.string(), music.string(), std::nullopt);
    EXPECT_TRUE(id) << id.error().display();
    // The fingerprints are made up from the file's name, so a request can be traced to its song:
    // "song.wav" is looked up as "AQAD-song.wav". After a failed import the job has an empty id,
    // and the failure is already recorded.
    return ImportEnrichmentJob{app, db.shared_pool(), id.value_or(""), file.string(), "fp-" + name, "AQAD-" + name, 10.0};
  }
  // Reads one text value, with SQL NULL as an empty optional. The query must give a row; counts
  // are turned into text with || '' to fit.
  std::optional<std::string> text(const std::string& sql) {
    auto c = db.conn();
    return db::query_scalar<std::optional<std::string>>(*c, sql).value();
  }
  // `col` is pasted into the SELECT, so it can be a whole expression and not just a column name,
  // as the check of the waveform uses it.
  std::optional<std::string> column(const std::string& id, const std::string& col) {
    return text("SELECT " + col + " FROM cancion WHERE id = '" + id + "'");
  }
  // Only the links with the role 'principal', sorted by name, so a comparison does not depend on
  // the order in which the links were written.
  std::vector<std::string> artists(const std::string& id) {
    auto c = db.conn();
    return db::query(*c,
                     "SELECT a.nombre FROM cancion_artista ca JOIN artista a ON a.id = ca.artista_id "
                     "WHERE ca.cancion_id = ?1 AND ca.rol = 'principal' ORDER BY a.nombre",
                     [](const db::Row& r) { return r.get<std::string>(0); }, id)
        .value();
  }

  // The captured events from Warn upwards, one a line with their fields. A run reports its
  // failures in the log and goes on, so this is where a test finds them.
  static std::string warnings() {
    std::string out;
    const std::vector<testing::CapturedEvent> events = testing::LogCapture::instance().events();
    for (const auto& e : events)
      if (e.level >= log::Level::Warn) out += e.message + " " + e.fields.dump() + "\n";
    return out;
  }

  // The order of these members matters, as each is built from earlier ones: the user from the
  // database, the hooks from the server, the limiters from the clock. They are destroyed in
  // reverse, so the hooks go before the server they point to.
  testing::TestDb db;
  testing::SignedInUser me{db};
  testing::TempDir dir;
  fs::path music = dir.path() / "Music";
  FakeServer server;
  testing::ScopedExternalServices hooks{server};
  std::shared_ptr<testing::VirtualClock> clock = std::make_shared<testing::VirtualClock>();
  // The throttles measure time on the virtual clock, which lets a test read the pace between
  // requests without depending on real time.
  external::ServiceLimiters limiters{clock};
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
};

// The whole road of a song that AcoustID knows: its recording id leads to the MusicBrainz lookup,
// whose releases lead to the cover.
TEST_F(SingleImportEnrichment, AnIdentifiedRecordingGivesTitleArtistIdsAndACover) {
  const auto job = imported("song.wav", 1, {.title = "Tag Title", .artist = "Tag Artist"});
  server.route("POST", kLookup,
               {Reply::json(200, R"({"status":"ok","results":[{"score":0.9,"recordings":[{"id":"rec-1"}]}]})")});
  server.route("GET", "/ws/2/recording/rec-1", {Reply::json(200, lookup_body("rec-1"))});
  // The first candidate release has no image; the second has one.
  server.route("GET", "/caa/release/R1/front-500", {Reply::text(404, "")});
  server.route("GET", "/caa/release/R2/front-500", {Reply::text(200, testing::as_text(testing::png_bytes(40, 40)),
                                                                "image/png")});
  // Called directly on this thread, so everything the run writes is there when it returns.
  import_enrichment_task(job, limiters);

  // The event's payload is the bare id of the song, sent once.
  EXPECT_EQ(app->payloads(IMPORT_ENRICHMENT_COMPLETE_EVENT), std::vector<shell::json>{job.cancion_id});
  ASSERT_EQ(server.count(kLookup), 1u) << warnings();
  EXPECT_EQ(server.requests(kLookup)[0].body, R"({"duration":10.0,"fingerprint":"AQAD-song.wav"})");
  EXPECT_EQ(column(job.cancion_id, "titulo"), "Canción Canónica");
  EXPECT_EQ(column(job.cancion_id, "musicbrainz_recording_id"), "rec-1");
  EXPECT_EQ(column(job.cancion_id, "isrc"), "ES5021800001");
  EXPECT_TRUE(column(job.cancion_id, "enrichment_attempted_at"));
  // The waveform is binary, so the query gives a word for its presence rather than its bytes.
  EXPECT_EQ(column(job.cancion_id, "CASE WHEN waveform_data IS NULL THEN NULL ELSE 'stored' END"), "stored")
      << "the local analysis was stored";
  // The tag artist stays beside MusicBrainz's; the unknown artist goes.
  EXPECT_EQ(artists(job.cancion_id), (std::vector<std::string>{"Ana Belén", "Tag Artist"}));
  EXPECT_EQ(text("SELECT musicbrainz_id FROM artista WHERE nombre = 'Ana Belén'"), "mb-ana");
  // The archive's cover is stored under an admitted source and linked to the song.
  const auto cover = column(job.cancion_id, "portada_album_id");
  ASSERT_TRUE(cover);
  EXPECT_EQ(text("SELECT fuente FROM portada_album WHERE id = '" + *cover + "'"), "musicbrainz");
  // The search for a cover stops at the first image found: after R2 has answered, R3 is not asked.
  EXPECT_EQ(server.count("/caa/release/R3/front-500"), 0u);
}

TEST_F(SingleImportEnrichment, AFailedArtistLinkKeepsTheOldLinksAndIsReported) {
  // A file without tags gets the unknown artist, which is the link that the failed replacement
  // must leave in place.
  const auto job = imported("nolink.wav", 2);
  ASSERT_EQ(artists(job.cancion_id), (std::vector<std::string>{"Artista desconocido"}));
  // The trigger comes after the import, because the import itself inserts a link and would be
  // refused as well.
  testing::exec_sql(db, "CREATE TRIGGER refuse_link BEFORE INSERT ON cancion_artista "
                        "BEGIN SELECT RAISE(ABORT, 'link insert refused'); END");
  server.route("POST", kLookup,
               {Reply::json(200, R"({"status":"ok","results":[{"score":0.9,"recordings":[{"id":"rec-1"}]}]})")});
  server.route("GET", "/ws/2/recording/rec-1", {Reply::json(200, lookup_body("rec-1", "ES5021800001", false))});
  import_enrichment_task(job, limiters);

  // The unknown artist's link was not deleted on its own, and the new artist went with it.
  EXPECT_EQ(artists(job.cancion_id), (std::vector<std::string>{"Artista desconocido"}));
  // The artist's row is written before its link can refer to it, so a count of 0 shows that both
  // were undone together.
  EXPECT_EQ(text("SELECT COUNT(*) || '' FROM artista WHERE nombre = 'Ana Belén'"), "0");
  EXPECT_NE(warnings().find("link insert refused"), std::string::npos) << warnings();
  // The rest of the run goes on.
  EXPECT_EQ(column(job.cancion_id, "musicbrainz_recording_id"), "rec-1");
  EXPECT_EQ(app->payloads(IMPORT_ENRICHMENT_COMPLETE_EVENT).size(), 1u);
}

TEST_F(SingleImportEnrichment, ATagSearchIsUsedOnlyWithAGoodEnoughScore) {
  // AcoustID's only result has the score 0.4, which is not accepted, so the run goes on to search
  // MusicBrainz by the tags.
  server.route("POST", kLookup, {Reply::json(200, R"({"status":"ok","results":[{"score":0.4,"recordings":[{"id":"x"}]}]})")});
  server.route("GET", "/ws/2/recording/rec-85", {Reply::json(200, lookup_body("rec-85", "ES0000000085", false))});
  struct Case {
    uint32_t score;
    std::string recording;
  };
  // The two sides of the limit: 84 is refused and leaves the mark "none", 85 is accepted. Only
  // rec-85 has a lookup route, as the other must not be looked up.
  const Case cases[] = {{84, "none"}, {85, "rec-85"}};
  uint32_t seed = 10;
  for (const Case& c : cases) {
    // The search route is set again for each case, with the score also in the recording's id, so
    // the stored id tells which answer was used.
    server.route("GET", "/ws/2/recording",
                 {Reply::json(200, fmt::format(R"({{"recordings":[{{"id":"rec-{}","score":{}}}]}})", c.score, c.score))});
    // A new seed makes different audio. With the same audio the second import could match the
    // first song by fingerprint and run on a song already completed.
    const auto job = imported(fmt::format("s{}.wav", c.score), seed++, {.title = "T", .artist = "A"});
    import_enrichment_task(job, limiters);
    EXPECT_EQ(column(job.cancion_id, "musicbrainz_recording_id"), c.recording) << c.score;
  }
  EXPECT_EQ(server.count("/caa/release/R1/front-500"), 0u) << "no front cover, no request";
}

TEST_F(SingleImportEnrichment, NothingFoundMarksTheSongWithoutReplacingAnId) {
  server.route("POST", kLookup, {Reply::json(500, "down")});
  // A title without an artist: no search. The title is the tag's, whichever kind the file has.
  for (const bool riff_info : {false, true}) {
    // Each kind of tag has its own file name and seed, so both rounds import a new song and the
    // second title cannot come from the first.
    const auto job =
        imported(riff_info ? "i.wav" : "t.wav", riff_info ? 22 : 20, {.title = "Only Title", .riff_info = riff_info});
    import_enrichment_task(job, limiters);
    // "none" is a stored mark that the song was tried and nothing was found, and differs from
    // NULL, the state of a song not yet tried.
    EXPECT_EQ(column(job.cancion_id, "musicbrainz_recording_id"), "none");
    EXPECT_EQ(column(job.cancion_id, "titulo"), "Only Title") << (riff_info ? "RIFF INFO" : "ID3v2");
  }
  EXPECT_EQ(server.count("/ws/2/recording"), 0u);

  // A song that already has an id keeps it.
  const auto kept = imported("k.wav", 21);
  {
    auto c = db.conn();
    // The id is set between the import and the run, so the run meets a song that already has one
    // and must not write "none" over it.
    ASSERT_TRUE(db::execute(*c, "UPDATE cancion SET musicbrainz_recording_id = 'mb-old' WHERE id = ?1", kept.cancion_id));
  }
  import_enrichment_task(kept, limiters);
  EXPECT_EQ(column(kept.cancion_id, "musicbrainz_recording_id"), "mb-old");
  // Three runs, three events: the two tagged files and this one. The failing lookup does not take
  // the event away.
  EXPECT_EQ(app->payloads(IMPORT_ENRICHMENT_COMPLETE_EVENT).size(), 3u);
}

TEST_F(SingleImportEnrichment, AFileThatVanishedStillEndsWithTheEvent) {
  const auto job = imported("v.wav", 30);
  // The import has already made the song's rows; what fails now is the local reading of tags and
  // audio, at the start of the run.
  fs::remove(job.path);
  server.route("POST", kLookup, {Reply::json(200, R"({"status":"ok"})")});
  import_enrichment_task(job, limiters);
  EXPECT_EQ(app->payloads(IMPORT_ENRICHMENT_COMPLETE_EVENT).size(), 1u);
  // The attempt is marked as made even without the file, and the lookup still went on with the
  // fingerprint carried in the job.
  EXPECT_TRUE(column(job.cancion_id, "enrichment_attempted_at"));
  EXPECT_EQ(column(job.cancion_id, "musicbrainz_recording_id"), "none");
}

TEST_F(SingleImportEnrichment, TwoRunsKeepMusicBrainzAtOneRequestASecond) {
  std::mutex m;
  std::vector<double> at;  // virtual seconds at each MusicBrainz or archive request
  // Wraps a reply in a handler that first notes the virtual time. The reply is captured by value
  // because the parameter is gone once stamp returns; the lock is there because handlers may run
  // on the server's own threads.
  auto stamp = [&](Reply reply) {
    return [&, reply](const testing::LoggedRequest&) {
      std::lock_guard lock(m);
      at.push_back(clock->seconds());
      return reply;
    };
  };
  server.route("POST", kLookup, {Reply::json(200, R"({"status":"ok","results":[{"score":0.9,"recordings":[{"id":"rec-2"}]}]})")});
  server.route("GET", "/ws/2/recording/rec-2", stamp(Reply::json(200, lookup_body("rec-2"))));
  // All three archive requests are answered with 404, so no image ends the search early and each
  // run makes its full number of requests.
  for (const char* r : {"/caa/release/R1/front-500", "/caa/release/R2/front-500", "/caa/release/R3/front-500"})
    server.route("GET", r, stamp(Reply::text(404, "")));
  const auto first = imported("one.wav", 40);
  // Other audio than the first, so the second run completes a song of its own and makes the same
  // requests again.
  const auto second = imported("two.wav", 41);
  // Back to back: the second run's first request is paced from the first run's last one.
  import_enrichment_task(first, limiters);
  import_enrichment_task(second, limiters);
  // 2 * (1 + 3) = 8. The AcoustID lookup has no stamp and is not counted.
  ASSERT_EQ(at.size(), 8u);  // per run: one lookup and three releases
  // The gap between entries 3 and 4 is the one between the two runs; with limiters of their own
  // the second run could start at once. 0.999 instead of 1 leaves room for rounding in the
  // seconds.
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 0.999) << i;
}

}  // namespace
}  // namespace marvolt::import
