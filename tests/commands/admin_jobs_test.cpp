// The administrator's account, media and link commands against a fake administrator API: how
// each family of replies is read strictly and written back, the upload forms, and the paging of
// the songs for matching.
#include <functional>

#include "admin/uploads.hpp"
#include "commands/admin_accounts.hpp"
#include "commands/admin_jobs.hpp"
#include "support/fake_admin_server.hpp"

namespace marvolt::commands {
namespace {

using namespace marvolt::testing;
namespace acc = admin_accounts;
namespace jobs = admin_jobs;

// Gives commands with different result types one signature, so that they fit in one table. The
// reply is read into T and written back, and an error passes through unchanged. T has to be named
// at each use, because it cannot be deduced from a lambda.
template <class T>
std::function<Result<json>()> answer_of(std::function<Result<T>()> call) {
  return [call] () -> Result<json> { return codec::write(MV_TRY(call())); };
}

// One reply and what becomes of it. A row fills either label or answer, and the loop chooses its
// checks by whether label is empty.
struct ReplyCase {
  const char* what;
  const char* method;
  const char* path;
  // Sent with status 200, so a refusal can only come from reading the body.
  std::string reply;
  std::function<Result<json>()> call;
  std::string label;   // when set, the reply is refused under this label
  std::string answer;  // otherwise the answer
};

class AdminJobsTest : public AdminServerTest {};

TEST_F(AdminJobsTest, RepliesAreReadStrictlyAndWrittenInFieldOrder) {
  sign_in_admin();
  // Objects may also arrive as arrays in field order: ["u","N","m"] fills id, nombre and email.
  // Numbers are strict in one direction only: 3 is accepted for the fractional pending and written
  // as 3.0, but 2.0 is refused for the whole referralCount.
  const auto embajadores = answer_of<acc::AdminListEmbajadoresResponse>(acc::list_embajadores);
  // The amount is required, so a null there refuses the whole list instead of dropping one entry.
  const auto comisiones = answer_of<acc::AdminListComisionesPendientesResponse>(acc::list_comisiones_pendientes);
  // An empty body with status 200 is a decoding error too, not a result with nothing updated.
  const auto marcar = answer_of<acc::ComisionesMarcarPagadasResult>([] { return acc::marcar_comisiones_pagadas({}); });
  // The total is a signed 32-bit number, so 2147483648, one above the top, is refused. So are a
  // field given twice and text after the closing brace. An unknown member such as x is dropped,
  // and an absent ultimoLogin is written as null.
  const auto usuarios = answer_of<acc::AdminListUsuariosResponse>(
      [] { return acc::list_usuarios({}, {}, {}, {}, {}, {}, {}, {}); });
  // The user's detail is passed on as free json, without a fixed type. A repeated key is therefore
  // allowed and the last one wins: {"b":1,"a":1,"b":2} becomes {"a":1,"b":2}. An empty body is
  // still refused.
  const auto detail = [] { return acc::get_usuario("u1"); };
  // The confidence is a whole number, so 0.5 is refused, and the counts cannot be negative.
  const auto enrich = answer_of<acc::EnrichMusicbrainzResult>([] { return acc::enrich_elenco_musicbrainz("e1"); });
  // Entries of the errors list are read as strictly as the state around them: one without its
  // reason refuses the whole reply.
  const auto photos = answer_of<jobs::ArtistPhotoDownloadJobState>([] { return jobs::media_artist_photos_download_job_status("j"); });
  const auto start = answer_of<jobs::MediaDownloadJobStart>([] { return jobs::media_covers_download({}); });
  // The counts are unsigned 32-bit: 4294967295 is read and 4294967296 is refused. Optional members
  // that are absent come back as null, but the errors list is not optional, and a reply without it
  // fails.
  const auto covers = answer_of<jobs::CoverDownloadJobState>([] { return jobs::media_covers_download_job_status("j"); });
  // Spaces after the value are accepted, a second value is not. The album sent as null stays null
  // and exported_at is kept, while the unknown x is dropped. An id must be a text: 17 is not
  // converted.
  const auto index = answer_of<admin::MediaIndex>([] { return jobs::get_media_export_index({}); });
  // The whole signed 64-bit range is read, down to -9223372036854775808, but 3.0 is refused
  // although its value is whole.
  const auto reset = answer_of<jobs::LinkResetNotFoundResult>(jobs::spotify_reset_not_found);
  // A plain map from text to text: one value that is a number or null refuses the whole export.
  const auto spotify_export = answer_of<std::map<std::string, std::string>>([] { return jobs::spotify_export({}); });
  const auto stats = answer_of<jobs::LinksStats>([] { return jobs::import_apple_music_links(json::object()); });
  const auto mappings = answer_of<jobs::FingerprintMappingsStats>([] { return jobs::import_fingerprint_mappings(json::array()); });
  // The member rewrittenJson must be present, but its value is free: null is read and written back
  // as null, while leaving the member out is an error.
  const auto match = answer_of<jobs::MatchFingerprintsResult>([] { return jobs::import_match_fingerprints(json::object()); });
  // The duration is unsigned 64-bit and the counts are 32-bit, so 18446744073709551615 is accepted
  // as durationMs while 5000000000 is refused as a count.
  const auto elenco = answer_of<jobs::ElencoImportStats>([] { return jobs::import_elenco_json(json::array()); });

  // These pieces stop in the middle of an object, so that each row can add the member it is about
  // and close the braces itself.
  const std::string item = R"({"id":"e","codigo":"C","activo":true,"comisionPct":10,"createdAt":"t","usuario":{"id":"u","nombre":"N","email":"m"},)";
  const std::string cover = R"({"jobId":"j","status":"s","startedAt":"t","total":1,"processed":1,"downloaded":1,"skipped":0,"failed":0,"errors":[])";
  // Ends right after the colon: the row supplies the value of emailVerificado, null to be refused
  // and false to be read.
  const std::string user = R"({"id":"u","nombre":"N","email":"m","authRole":"a","emailVerificado":)";
  // Holds six counts in the order they are written back, so the same piece serves in both the
  // reply and the expected answer.
  const std::string elenco_counts = R"("elencos":1,"danzas":1,"canciones":1,"artistas":1,"asociaciones":1,"bloques":1,)";
  const std::vector<ReplyCase> cases = {
      {"stats without a member", "GET", "/api/admin/embajadores", R"({"data":[)" + item + "}]}", embajadores, "embajadores list", ""},
      {"i32 written as 2.0", "GET", "/api/admin/embajadores",
       R"({"data":[)" + item + R"("stats":{"referralCount":2.0,"activeReferrals":1,"pending":0,"paid":0}}]})", embajadores,
       "embajadores list", ""},
      {"null in a required text", "GET", "/api/admin/embajadores",
       R"({"data":[{"id":"e","codigo":"C","activo":true,"comisionPct":1.5,"createdAt":"t","usuario":{"id":"u","nombre":null,"email":"m"},"stats":[1,1,0,0]}]})",
       embajadores, "embajadores list", ""},
      {"array form and f64 from integers", "GET", "/api/admin/embajadores",
       R"({"data":[["e","C",false,12.34,"t",["u","N","m"],[1,0,3,0]]]})", embajadores, "",
       R"({"data":[{"id":"e","codigo":"C","activo":false,"comisionPct":12.34,"createdAt":"t","usuario":{"id":"u","nombre":"N","email":"m"},"stats":{"referralCount":1,"activeReferrals":0,"pending":3.0,"paid":0.0}}]})"},
      {"monto null", "GET", "/api/admin/embajadores/comisiones/pendientes",
       R"({"data":[{"id":"c","embajador":{"nombre":"N","email":"m"},"monto":null,"moneda":"E","periodoPago":"p","ventanaFin":"v"}]})",
       comisiones, "comisiones pendientes list", ""},
      {"updated 2.0", "POST", "/api/admin/embajadores/comisiones/marcar-pagadas", R"({"updated":2.0})", marcar,
       "marcar comisiones pagadas", ""},
      {"an empty body", "POST", "/api/admin/embajadores/comisiones/marcar-pagadas", "", marcar, "marcar comisiones pagadas", ""},
      {"emailVerificado null", "GET", "/api/admin/usuarios", R"({"data":[)" + user + R"(null,"createdAt":"t"}],"pagination":[1,1,1]})",
       usuarios, "usuarios list", ""},
      {"total beyond i32", "GET", "/api/admin/usuarios", R"({"data":[],"pagination":{"page":1,"limit":1,"total":2147483648}})",
       usuarios, "usuarios list", ""},
      {"a key given twice", "GET", "/api/admin/usuarios",
       R"({"data":[],"pagination":{"page":1,"limit":1,"total":1,"total":2}})", usuarios, "usuarios list", ""},
      {"trailing text", "GET", "/api/admin/usuarios", R"({"data":[],"pagination":{"page":1,"limit":1,"total":1}} x)", usuarios,
       "usuarios list", ""},
      {"optional texts null or absent", "GET", "/api/admin/usuarios",
       R"({"data":[)" + user + R"(false,"createdAt":"t","perfilRol":null,"x":1}],"pagination":{"page":1,"limit":1,"total":1}})",
       usuarios, "",
       R"({"data":[{"id":"u","nombre":"N","email":"m","authRole":"a","perfilRol":null,"emailVerificado":false,"ultimoLogin":null,"createdAt":"t"}],"pagination":{"page":1,"limit":1,"total":1}})"},
      {"a free value with a repeated key keeps the last", "GET", "/api/admin/usuarios/u1", R"({"b":1,"a":1,"b":2})",
       [&] { return detail(); }, "", R"({"a":1,"b":2})"},
      {"a free value that is empty", "GET", "/api/admin/usuarios/u1", "", [&] { return detail(); }, "usuario detail", ""},
      {"confidence fractional", "POST", "/api/admin/elencos/e1/enrich-musicbrainz",
       R"({"processed":0,"enrichedCanciones":0,"enrichedArtistas":0,"alreadyEnriched":0,"needsReview":[{"cancionId":"c","titulo":"t","confidence":0.5,"mbRecordingId":"m"}],"noMatch":[],"failures":[]})",
       enrich, "enrich elenco musicbrainz", ""},
      {"count -1", "POST", "/api/admin/elencos/e1/enrich-musicbrainz",
       R"({"processed":-1,"enrichedCanciones":0,"enrichedArtistas":0,"alreadyEnriched":0,"needsReview":[],"noMatch":[],"failures":[]})",
       enrich, "enrich elenco musicbrainz", ""},
      {"errors entry without reason", "GET", "/api/admin/media/artist-photos/download/jobs/j",
       R"({"jobId":"j","status":"s","startedAt":"t","total":1,"processed":1,"downloaded":1,"skipped":0,"failed":0,"errors":[{"artistaId":"a"}]})",
       photos, "artist photos download (poll)", ""},
      {"start total negative", "POST", "/api/admin/media/covers/download", R"({"jobId":"j","total":-1,"startedAt":"t"})", start,
       "covers download (start)", ""},
      {"u32 at its top", "GET", "/api/admin/media/covers/download/jobs/j",
       R"({"jobId":"j","status":"s","startedAt":"t","total":4294967295,"processed":1,"downloaded":1,"skipped":0,"failed":0,"errors":[]})",
       covers, "",
       R"({"jobId":"j","status":"s","startedAt":"t","finishedAt":null,"total":4294967295,"processed":1,"downloaded":1,"skipped":0,"failed":0,"currentTitle":null,"errors":[],"spotifyDisabled":null,"errorMessage":null})"},
      {"u32 beyond its top", "GET", "/api/admin/media/covers/download/jobs/j",
       R"({"jobId":"j","status":"s","startedAt":"t","total":4294967296,"processed":1,"downloaded":1,"skipped":0,"failed":0,"errors":[]})",
       covers, "covers download (poll)", ""},
      {"spotifyDisabled true", "GET", "/api/admin/media/covers/download/jobs/j", cover + R"(,"spotifyDisabled":true})", covers,
       "covers download (poll)", ""},
      {"errors missing", "GET", "/api/admin/media/covers/download/jobs/j",
       R"({"jobId":"j","status":"s","startedAt":"t","total":1,"processed":1,"downloaded":1,"skipped":0,"failed":0})", covers,
       "covers download (poll)", ""},
      {"index: a number for a cover id", "GET", "/api/admin/media/export-index",
       R"({"artistas":[],"portadas":[{"id":17,"file":"f","source":"s"}]})", index, "media export index", ""},
      {"index: a file given twice", "GET", "/api/admin/media/export-index",
       R"({"artistas":[{"code":"a","file":"f","file":"g","nombre":"n","source":"s"}],"portadas":[]})", index,
       "media export index", ""},
      {"index: array forms with trailing optionals left off", "GET", "/api/admin/media/export-index",
       R"({"artistas":[["a","f","n","s","mb"]],"portadas":[["p",null,"A","ac","f","s"]],"exported_at":"t","x":[]}  )", index, "",
       R"({"artistas":[{"code":"a","file":"f","nombre":"n","source":"s","musicbrainz_id":"mb"}],"portadas":[{"id":"p","album":null,"artista":"A","artista_code":"ac","file":"f","source":"s"}],"exported_at":"t"})"},
      {"index: a second value after the first", "GET", "/api/admin/media/export-index", R"({"artistas":[],"portadas":[]} {})", index,
       "media export index", ""},
      {"i64 at its bottom", "POST", "/api/admin/spotify/reset-not-found", R"({"reset":-9223372036854775808})", reset, "",
       R"({"reset":-9223372036854775808})"},
      {"i64 written as 3.0", "POST", "/api/admin/spotify/reset-not-found", R"({"reset":3.0})", reset, "spotify reset-not-found", ""},
      {"export with a number", "GET", "/api/admin/spotify/export", R"({"a":1})", spotify_export, "spotify export", ""},
      {"export with null", "GET", "/api/admin/spotify/export", R"({"a":null})", spotify_export, "spotify export", ""},
      {"links stats skipped 1.0", "POST", "/api/admin/import/apple-music-links", R"({"updated":1,"skipped":1.0,"notFound":0})",
       stats, "apple-music-links import", ""},
      {"links stats without notFound", "POST", "/api/admin/import/apple-music-links", R"({"updated":1,"skipped":1})", stats,
       "apple-music-links import", ""},
      {"mapping errors entry without reason", "POST", "/api/admin/import/fingerprint-mappings",
       R"({"created":0,"updatedFingerprints":0,"skipped":0,"errors":[{"index":1}]})", mappings, "fingerprint-mappings import", ""},
      {"rewrittenJson null is kept", "POST", "/api/admin/import/match-fingerprints",
       R"({"rewritten":0,"unchanged":0,"noMatch":0,"rewrittenJson":null})", match, "",
       R"({"rewritten":0,"unchanged":0,"noMatch":0,"rewrittenJson":null})"},
      {"rewrittenJson missing", "POST", "/api/admin/import/match-fingerprints", R"({"rewritten":0,"unchanged":0,"noMatch":0})", match,
       "match-fingerprints import", ""},
      {"u64 duration at its top", "POST", "/api/admin/import/elenco-json",
       "{" + elenco_counts + R"("versions":1,"errors":0,"warnings":0,"durationMs":18446744073709551615})", elenco, "",
       "{" + elenco_counts + R"("versions":1,"errors":0,"warnings":0,"durationMs":18446744073709551615})"},
      {"u32 count with a u64 value", "POST", "/api/admin/import/elenco-json",
       R"({"elencos":5000000000,"danzas":1,"canciones":1,"artistas":1,"asociaciones":1,"bloques":1,"versions":1,"errors":0,"warnings":0,"durationMs":1})",
       elenco, "elenco-json import", ""},
      {"versions missing", "POST", "/api/admin/import/elenco-json",
       "{" + elenco_counts + R"("errors":0,"warnings":0,"durationMs":1})", elenco, "elenco-json import", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row puts its own reply on the route before it calls, since many rows share a path.
    server.route(c.method, c.path, {Reply::json(200, c.reply)});
    auto r = c.call();
    if (!c.label.empty()) {
      ASSERT_FALSE(r) << r->dump();
      // The message does not tell why the reply was refused; only the label varies, which ties the
      // error to its command.
      EXPECT_EQ(r.error(), AppError::network("invalid " + c.label + " response: error decoding response body"));
    } else {
      ASSERT_TRUE(r) << r.error().display();
      // Compares text, not values, so the order of the fields and the difference between 3 and 3.0
      // count.
      EXPECT_EQ(r->dump(), c.answer);
    }
  }
}

TEST(AdminUploadForms, OnlyAProperMediaTypeIsAccepted) {
  // A type needs a name on both sides of a single slash, in either case of letters. Each parameter
  // needs a name and a value: a bare semicolon, "q" and "q=" all fail. A quoted value may hold
  // escaped quotes but has to be closed. Line breaks must be refused, because the type is written
  // into a header line of the part.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"image/jpeg", true},
      {"image/svg+xml", true},
      {"image/png; charset=utf-8", true},
      {"image/png;q=\"a \\\" b\"", true},
      {"IMAGE/X-ICON", true},
      {"jpeg", false},
      {"image/", false},
      {"/png", false},
      {"image/png/x", false},
      {"image/png;", false},
      {"image/png; q", false},
      {"image/png; q=", false},
      {"image/png\r\nX-Evil: 1", false},
      {"image/png\tx", false},
      {"image/pn g", false},
      {"image/png; q=\"open", false},
      {"imáge/png", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(admin::is_media_type(text), ok) << text;
  // The form is refused as a whole, with the given type quoted in the error, so no request can be
  // built from it.
  EXPECT_EQ(admin::image_upload_form({1}, "jpeg").error(), AppError::network("invalid mimetype 'jpeg': builder error"));
}

// The parts as written, in order: name, file name, content type, content.
std::vector<std::array<std::string, 4>> parts_of(const http::FormBody& form) {
  // Nine is the length of "boundary=". The rest of the content type is taken as the boundary, so
  // it has to be the last parameter and stand without quotes. In the body each delimiter has two
  // more dashes in front.
  const std::string boundary = "--" + form.content_type.substr(form.content_type.find("boundary=") + 9);
  std::vector<std::array<std::string, 4>> out;
  size_t at = form.bytes.find(boundary);
  while (true) {
    // On every turn at is the first dash of a delimiter; the added 2 skips the line break after
    // it, so head is the start of the part's headers.
    const size_t head = at + boundary.size() + 2;
    // The line break before a delimiter belongs to the delimiter. Searching for both together
    // keeps it out of the content, and a line break inside the content does not end the part.
    const size_t next = form.bytes.find("\r\n" + boundary, head);
    // After the closing delimiter there is no further one to find, which ends the loop.
    if (next == std::string::npos) break;
    const std::string part = form.bytes.substr(head, next - head);
    const size_t blank = part.find("\r\n\r\n");
    const std::string headers = part.substr(0, blank);
    // Gives the text between the quotes after key=, or an empty text if the key is absent. The
    // search for name would also match inside filename, so this relies on name being written
    // first.
    auto quoted = [&](const std::string& key) {
      const size_t k = headers.find(key + "=\"");
      if (k == std::string::npos) return std::string();
      const size_t from = k + key.size() + 2;
      return headers.substr(from, headers.find('"', from) - from);
    };
    const size_t type = headers.find("Content-Type: ");
    // Fourteen is the length of "Content-Type: ". If that header is the last one, no line break
    // follows it within headers; the length then becomes very large and substr stops at the end of
    // the text.
    out.push_back({quoted("name"), quoted("filename"),
                   type == std::string::npos ? "" : headers.substr(type + 14, headers.find("\r\n", type) - type - 14),
                   part.substr(blank + 4)});
    // Steps over the line break, so that at is on the delimiter again.
    at = next + 2;
  }
  return out;
}

TEST(AdminUploadForms, PartsComeInTheirOrderUnderANewBoundaryEachTime) {
  using P = std::array<std::string, 4>;
  // A zero, a line break and a byte above ASCII: content that would be cut or changed if it were
  // handled as text.
  const std::vector<uint8_t> bytes = {0, 13, 10, 255};
  // The length is given because the text begins with a zero, where the constructor without a
  // length would stop.
  const std::string raw("\0\r\n\xff", 4);
  // An album that is given but empty still makes a part, whereas nullopt below makes none. The
  // quotes in the artist's code are in the content, not in a header, and arrive unescaped.
  const auto with_album = admin::portada_upload_form(bytes, "image/png", "a \"b\"", std::string());
  ASSERT_TRUE(with_album);
  EXPECT_EQ(parts_of(*with_album), (std::vector<P>{{"artista_code", "", "", "a \"b\""}, {"file", "upload", "image/png", raw},
                                                   {"album", "", "", ""}}));
  const auto without = admin::portada_upload_form(bytes, "image/png", "c", std::nullopt);
  ASSERT_TRUE(without);
  EXPECT_EQ(parts_of(*without), (std::vector<P>{{"artista_code", "", "", "c"}, {"file", "upload", "image/png", raw}}));
  // No bytes at all still give a file part with empty content.
  const auto single = admin::image_upload_form({}, "image/webp");
  ASSERT_TRUE(single);
  EXPECT_EQ(parts_of(*single), (std::vector<P>{{"file", "upload", "image/webp", ""}}));
  // The same input gives another content type on the second call, because the boundary in it is
  // new.
  EXPECT_NE(admin::image_upload_form({}, "image/webp")->content_type, single->content_type);
}

// A server's sequence of pages, with the number of requests it should cause and the collected
// result.
struct PagingCase {
  const char* what;
  // Used up in order, and the last one is repeated when more requests come: the server that is
  // always on page 1 needs only one entry for its three replies.
  std::vector<Reply> pages;
  size_t requests;
  std::string answer;  // or the error's message
};

TEST_F(AdminJobsTest, SongsForMatchingAreCollectedPageByPage) {
  sign_in_admin();
  // Here n is the page the server claims to be on, which need not be the one asked for. The total
  // stays 9 in every row, whatever the data holds, so the paging cannot depend on it.
  auto page = [](int n, int total_pages, std::string data) {
    return Reply::json(200, R"({"data":)" + data + R"(,"pagination":{"page":)" + std::to_string(n) +
                                R"(,"pageSize":2000,"total":9,"totalPages":)" + std::to_string(total_pages) + "}}");
  };
  // Collecting ends when the reply's own page reaches totalPages (5 of 3 stops at once), when as
  // many pages have been asked for as there are, or when a page is empty. With a server stuck on
  // page 1 of 3, the second rule stops after three requests and gives [1,1,1]. A failure on a
  // later page discards what was already collected.
  const std::vector<PagingCase> cases = {
      {"three pages", {page(1, 3, R"([{"t":1,"c":"a"}])"), page(2, 3, "[2]"), page(3, 3, "[3]")}, 3, R"([{"c":"a","t":1},2,3])"},
      {"no pages at all", {page(1, 0, "[]")}, 1, "[]"},
      {"page 5 of 3", {page(5, 3, "[5]")}, 1, "[5]"},
      {"one of one", {page(1, 1, "[1]")}, 1, "[1]"},
      {"a server always on page 1", {page(1, 3, "[1]")}, 3, "[1,1,1]"},
      {"an empty page stops a server that never moves on", {page(1, 9, "[1]"), page(1, 9, "[]")}, 2, "[1]"},
      {"failure on page 2", {page(1, 3, "[1]"), Reply::text(500, "down")}, 2,
       "GET {origin}/api/admin/catalog/songs-for-matching?page=2&pageSize=2000 returned 500 Internal Server Error: down"},
      {"page 2 without pagination", {page(1, 3, "[1]"), Reply::json(200, R"({"data":[]})")}, 2,
       "invalid catalog songs for matching response: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counts requests to all paths, so a send to any other address during the call would also
    // upset the number expected below.
    const size_t before = server.requests().size();
    server.route("GET", "/api/admin/catalog/songs-for-matching", c.pages);
    auto r = jobs::get_catalog_songs_for_matching();
    const auto all = server.requests();
    const std::vector<LoggedRequest> sent(all.begin() + static_cast<long>(before), all.end());
    // The numbers in the query come from the command's own count, 1, 2, 3, even when the server
    // keeps answering that it is on page 1.
    ASSERT_EQ(sent.size(), c.requests);
    for (size_t i = 0; i < sent.size(); ++i)
      EXPECT_EQ(sent[i].path, "/api/admin/catalog/songs-for-matching?page=" + std::to_string(i + 1) + "&pageSize=2000");
    // The branch follows the result, not the row, yet a wrong outcome is still caught: an
    // unexpected error is compared with the row's JSON, and an unexpected answer with its message.
    if (r) {
      EXPECT_EQ(codec::write(*r).dump(), c.answer);
    } else {
      std::string expected = c.answer;
      // The server's address is known only at run time, so the row has a mark of eight characters
      // in its place. The decoding error names no address and stays as it is.
      if (const size_t at = expected.find("{origin}"); at != std::string::npos) expected.replace(at, 8, server.origin());
      EXPECT_EQ(r.error().message(), expected);
    }
  }
}

}  // namespace
}  // namespace marvolt::commands
