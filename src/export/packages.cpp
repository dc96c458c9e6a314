/*
 * Builds three ZIP archives in memory from the database: the sessions as documents with an index,
 * the sessions as playlists, and a user's personal data. Each builder adds its entries to one
 * ZipPackage and calls finish last to get the bytes. A session that cannot be loaded is logged and
 * left out, while a failure to serialize or to add an entry ends the whole build. The two bulk
 * builders also collect the songs without a local file, through append_unmatched, and list them in
 * sin_match.txt.
 */
#include "export/packages.hpp"

#include <fmt/format.h>

#include "core/json_tree.hpp"
#include "db/queries/coleccion_tree.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/export_documents.hpp"
#include "db/queries/favoritos.hpp"
#include "db/queries/grupos.hpp"
#include "db/queries/notas_personales.hpp"
#include "export/exchange_documents.hpp"
#include "export/m3u.hpp"
#include "export/pretty_json.hpp"
#include "export/zip_package.hpp"

namespace marvolt::exports {

namespace {

// Ends with an empty line because unmatched_text puts the first song directly after the header.
constexpr std::string_view kSessionsUnmatchedHeader =
    "Canciones sin archivo local asociado\n"
    "====================================\n"
    "\n"
    "Las siguientes canciones referenciadas en las sesiones no tienen\n"
    "un archivo de audio local. Al importar, se mantendr\u00e1n como referencia\n"
    "pero no podr\u00e1n reproducirse hasta vincular los archivos.\n"
    "\n";

constexpr std::string_view kPlaylistsUnmatchedHeader =
    "Canciones sin archivo local asociado\n"
    "====================================\n"
    "\n"
    "Las siguientes canciones no tienen un archivo local vinculado.\n"
    "Los archivos .m3u correspondientes no incluyen estas pistas.\n"
    "\n";

// "ZIP entry error: {}" or "ZIP write error: {}"; the personal-data package names the entry
// ("ZIP entry error for {}: {}").
AppError zip_failure(const ZipEntryFailure& f, std::string_view entry = {}) {
  const char* what = f.stage == ZipEntryFailure::Stage::entry ? "ZIP entry error" : "ZIP write error";
  if (entry.empty()) return AppError::io(fmt::format("{}: {}", what, f.message));
  return AppError::io(fmt::format("{} for {}: {}", what, entry, f.message));
}

// `named` names the entry in the failure, as the personal-data package does.
Result<void> add_entry(ZipPackage& zip, const std::string& name, std::string bytes, std::string_view named = {}) {
  // An empty `named` gives the short message without the entry's name.
  if (auto added = zip.add(name, std::move(bytes)); !added) return fail(zip_failure(added.error(), named));
  return {};
}

// Uses the entry's name in both failure messages, so an error tells which of the package's JSON
// files could not be made.
Result<void> add_json_entry(ZipPackage& zip, const std::string& name, const json& document) {
  auto text = to_pretty_json(document);
  if (!text)
    return fail(AppError::io(fmt::format("JSON serialization failed for {}: {}", name, text.error().message())));
  return add_entry(zip, name, std::move(*text), name);
}

Result<std::string> finish(ZipPackage& zip) {
  auto bytes = zip.finish();
  if (!bytes) return fail(AppError::io(fmt::format("ZIP finalize error: {}", bytes.error().message())));
  return std::move(*bytes);
}

Result<std::vector<std::string>> package_sesion_ids(db::Connection& c, std::string_view usuario_id,
                                                    const std::optional<std::string>& coleccion_id) {
  // A given collection decides the list alone; the user's identifier is then not used for it.
  if (coleccion_id) return db::list_coleccion_sesion_ids(c, *coleccion_id);
  return db::list_sesion_ids_for_user(c, usuario_id);
}

// The unmatched songs of a session as lines; a failing query only loses its lines.
void append_unmatched(db::Connection& c, std::string_view sesion_id, std::vector<std::string>& lines) {
  auto rows = db::query_unmatched_songs(c, sesion_id);
  if (!rows) {
    // The warning carries the list's file name in place of a package name. The session itself is
    // still exported, and its songs are missing from the count of unmatched ones.
    warn_skipped_sesion("sin_match.txt", sesion_id, rows.error());
    return;
  }
  for (const auto& row : *rows) lines.push_back(unmatched_line(row));
}

}  // namespace

Result<BuiltPackage> build_bulk_biodanza_package(db::Connection& c, std::string_view usuario_id,
                                                 const std::optional<std::string>& coleccion_id) {
  const std::vector<std::string> ids = MV_TRY(package_sesion_ids(c, usuario_id, coleccion_id));
  ZipPackage zip;
  EntryNames names;
  std::vector<std::string> unmatched;
  json sessions = json::array();
  for (const auto& id : ids) {
    auto doc = build_biodanza_export_data(c, id);
    // Any load error skips the session, not just a missing one. Nothing has been claimed or
    // appended for it yet, so it leaves no trace in the names, the index or the song list.
    if (!doc) {
      warn_skipped_sesion("bulk_biodanza", id, doc.error());
      continue;
    }
    append_unmatched(c, id, unmatched);
    const std::string file = names.claim("sesiones/", sanitize_export_filename(doc->sesion.titulo), ".biodanza");
    // Records the claimed name, so the index still points at the right entry when a repeated title
    // got " (2)". This must come before the document is moved into the serializer below.
    sessions.push_back(json{{"file", file},
                            {"grupos", doc->grupos},
                            {"sesion_id", id},
                            {"tags", doc->tags},
                            {"titulo", doc->sesion.titulo}});
    auto bytes = serialize_biodanza_document(std::move(*doc));
    if (!bytes) return fail(AppError::io(fmt::format("JSON serialization failed: {}", bytes.error().message())));
    MV_TRYV(add_entry(zip, file, std::move(*bytes)));
  }
  // Loaded for the user as a whole: the collection filter narrows the sessions, not this tree.
  const auto tree = MV_TRY(db::load_coleccion_tree(c, usuario_id));
  // Counted before the array is moved into the index; afterwards its size would no longer tell.
  const auto exported = static_cast<uint32_t>(sessions.size());
  const json index = sorted_keys(json{{"coleccion_filter", coleccion_id ? json(*coleccion_id) : json(nullptr)},
                                      {"colecciones", codec::write(tree)},
                                      {"export_type", "bulk_biodanza"},
                                      {"format_version", "1.0"},
                                      {"sessions", std::move(sessions)},
                                      {"total_sessions", exported}});
  auto index_text = to_pretty_json(index);
  if (!index_text) return fail(AppError::io(fmt::format("Index JSON failed: {}", index_text.error().message())));
  MV_TRYV(add_entry(zip, "index.json", std::move(*index_text)));
  // Written only when there is something to list. Lines are not merged, so a song reported for two
  // sessions appears twice and counts twice in the result.
  if (!unmatched.empty()) MV_TRYV(add_entry(zip, "sin_match.txt", unmatched_text(kSessionsUnmatchedHeader, unmatched)));
  BuiltPackage out;
  out.bytes = MV_TRY(finish(zip));
  out.result = {exported, static_cast<uint32_t>(unmatched.size())};
  return out;
}

// Follows the same steps as the session package but writes no index, so the count is kept by hand
// instead of taken from an array.
Result<BuiltPackage> build_bulk_playlist_package(db::Connection& c, std::string_view usuario_id,
                                                 const std::optional<std::string>& coleccion_id) {
  const std::vector<std::string> ids = MV_TRY(package_sesion_ids(c, usuario_id, coleccion_id));
  ZipPackage zip;
  EntryNames names;
  std::vector<std::string> unmatched;
  uint32_t exported = 0;
  for (const auto& id : ids) {
    auto playlist = query_m3u_tracks(c, id);
    if (!playlist) {
      warn_skipped_sesion("bulk_playlists", id, playlist.error());
      continue;
    }
    append_unmatched(c, id, unmatched);
    const std::string file = names.claim("playlists/", sanitize_export_filename(playlist->titulo), ".m3u");
    // A session without playable tracks still gets its file, holding just the two header lines,
    // and is counted as exported. Its missing songs are listed by append_unmatched.
    MV_TRYV(add_entry(zip, file, render_m3u(playlist->titulo, playlist->tracks)));
    ++exported;
  }
  if (!unmatched.empty()) MV_TRYV(add_entry(zip, "sin_match.txt", unmatched_text(kPlaylistsUnmatchedHeader, unmatched)));
  BuiltPackage out;
  out.bytes = MV_TRY(finish(zip));
  out.result = {exported, static_cast<uint32_t>(unmatched.size())};
  return out;
}

// ---- the personal-data package -------------------------------------------------------------

const std::string_view kPersonalDataReadme =
    "Descarga de datos personales \u2014 Marvolt\n"
    "=======================================\n"
    "\n"
    "Este paquete contiene todos tus datos personales almacenados en Marvolt,\n"
    "en cumplimiento con el GDPR (Reglamento General de Protecci\u00f3n de Datos).\n"
    "\n"
    "Estructura de archivos:\n"
    "\n"
    "sesiones.json          - Todas tus sesiones con su estructura completa\n"
    "(danzas, canciones referenciadas, notas, tags)\n"
    "\n"
    "colecciones.json       - Tus colecciones y subcolecciones con las\n"
    "sesiones organizadas dentro de cada una\n"
    "\n"
    "favoritos.json         - Lista de danzas y canciones marcadas como\n"
    "favoritas, con fecha de marcado\n"
    "\n"
    "notas_personales.json  - Todas tus notas personales sobre danzas\n"
    "\n"
    "grupos.json            - Tus grupos de clase con la lista de alumnos\n"
    "inscritos en cada uno\n"
    "\n"
    "configuracion.json     - Tus preferencias de configuraci\u00f3n local\n"
    "\n"
    "Formato: todos los archivos usan JSON est\u00e1ndar (UTF-8).\n"
    "Las fechas est\u00e1n en formato ISO 8601 (YYYY-MM-DDTHH:MM:SSZ).\n"
    "Los identificadores son UUIDs v4.\n"
    "\n"
    "Para solicitar la eliminaci\u00f3n de tus datos, contacta a soporte\n"
    "o usa la opci\u00f3n \"Eliminar cuenta\" en Configuraci\u00f3n > Cuenta.\n";

// Adds one JSON file per kind of data and then the readme, whose text names these files and must
// change with them. Sessions alone may be skipped; a failing query for collections, favourites,
// notes, groups or settings returns its error and no package, so those parts are not silently
// absent.
Result<std::string> build_personal_data_package(db::Connection& c, std::string_view usuario_id) {
  ZipPackage zip;

  // Only the user's own sessions: the store also holds other facilitators' shared sessions.
  std::vector<BiodanzaExportData> sesiones;
  for (const auto& id : MV_TRY(db::list_authored_sesion_ids(c, usuario_id))) {
    auto doc = build_biodanza_export_data(c, id);
    if (!doc) {
      warn_skipped_sesion("gdpr", id, doc.error());
      continue;
    }
    sesiones.push_back(std::move(*doc));
  }
  // Given no sessions this yields "[]", so sesiones.json is present even for a user who has none.
  auto sesiones_text = serialize_biodanza_documents(std::move(sesiones));
  if (!sesiones_text)
    return fail(AppError::io(
        fmt::format("JSON serialization failed for sesiones.json: {}", sesiones_text.error().message())));
  MV_TRYV(add_entry(zip, "sesiones.json", std::move(*sesiones_text), "sesiones.json"));

  MV_TRYV(add_json_entry(zip, "colecciones.json", codec::write(MV_TRY(db::load_coleccion_tree(c, usuario_id)))));
  MV_TRYV(add_json_entry(zip, "favoritos.json", codec::write(MV_TRY(db::query_favoritos(c, usuario_id)))));
  MV_TRYV(add_json_entry(zip, "notas_personales.json", codec::write(MV_TRY(db::list_all_notas_danza_rows(c, usuario_id)))));

  json grupos = json::array();
  for (const auto& g : MV_TRY(db::query_grupos(c, usuario_id, std::nullopt))) {
    // One query per group. Its failure ends the build, so a group is not written with an empty
    // list of students in place of an unknown one.
    const auto alumnos = MV_TRY(db::query_alumnos_in_grupo(c, g.id));
    grupos.push_back(json{{"alumnos", codec::write(alumnos)}, {"grupo", serialize_grupo(g)}});
  }
  MV_TRYV(add_json_entry(zip, "grupos.json", sorted_keys(grupos)));

  json settings = json::array();
  // Each setting becomes a two-element array of key and value, so the file holds a list of pairs
  // and not one object.
  for (auto& [clave, valor] : MV_TRY(db::list_config_values_without_credentials(c))) settings.push_back(json::array({clave, valor}));
  MV_TRYV(add_json_entry(zip, "configuracion.json", settings));

  // The text is copied because add_entry takes its bytes by value and moves them into the archive.
  MV_TRYV(add_entry(zip, "README.txt", std::string(kPersonalDataReadme)));
  return finish(zip);
}

}  // namespace marvolt::exports
