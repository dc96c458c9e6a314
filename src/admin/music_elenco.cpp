#include "admin/music_elenco.hpp"

#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "audio/artist_code.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"

namespace marvolt::admin {

namespace {

std::string random_suffix() { return new_uuid_v4().substr(0, 4); }

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

class Codes {
 public:
  explicit Codes(SuffixSource suffix) : suffix_(suffix ? std::move(suffix) : SuffixSource(random_suffix)) {}

  // "{stem}-{4 hex}", drawn until no other code of the document has it.
  std::string draw(const std::string& slug, std::string_view fallback) {
    const std::string stem = slug.empty() ? std::string(fallback) : slug;
    for (;;) {
      std::string code = fmt::format("{}-{}", stem, suffix_());
      if (used_.insert(code).second) return code;
    }
  }

  // The register's code of an artist name, made at its first sight.
  const std::string& artist(const std::string& name) {
    const std::string key = normalize_name(name);
    auto it = register_.find(key);
    if (it == register_.end()) it = register_.emplace(key, draw(audio::slugify_ascii(name), "artista")).first;
    return it->second;
  }

  size_t artists() const { return register_.size(); }

 private:
  SuffixSource suffix_;
  std::set<std::string> used_;
  std::map<std::string, std::string> register_;
};

json artist_entry(const std::string& code, const std::optional<std::string>& mbid, const std::string& nombre,
                  const char* rol) {
  return json{{"code", code}, {"musicbrainz_id", opt(mbid)}, {"nombre", nombre}, {"rol", rol}};
}

}  // namespace

std::string title_from_path(const std::string& file_path) {
  const std::filesystem::path path(file_path);
  const std::string file_name = path.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") return "Unknown";
  const std::string stem = to_valid_utf8(path.stem().string());
  size_t from = 0;
  while (from < stem.size() && (is_ascii_digit(stem[from]) || stem[from] == ' ' ||
                                stem[from] == '-' || stem[from] == '.'))
    ++from;
  std::string title = stem.substr(from);
  for (char& c : title)
    if (c == '_') c = ' ';
  title = std::string(trim_unicode(title));
  return title.empty() ? stem : title;
}

std::optional<uint32_t> parse_year(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

Result<std::string> generate_music_elenco(const std::string& nombre, const std::optional<std::string>& descripcion,
                                          const std::vector<AdminTrackAnalysis>& tracks, MusicElencoCounts* counts,
                                          SuffixSource suffix) {
  Codes codes(std::move(suffix));
  std::set<std::string> fingerprints;
  json canciones = json::array();
  for (const AdminTrackAnalysis& t : tracks) {
    if (t.fingerprint) {
      if (!fingerprints.insert(*t.fingerprint).second) continue;
    } else if (t.error && !t.tag_title) {
      continue;
    }
    const std::string titulo = t.mb_title ? *t.mb_title : t.tag_title ? *t.tag_title : title_from_path(t.file_path);
    const std::string artist_name = t.mb_artist ? *t.mb_artist : t.tag_artist ? *t.tag_artist : "Artista Desconocido";
    const std::optional<std::string> album = t.mb_album ? t.mb_album : t.tag_album;
    std::optional<uint32_t> anio = t.tag_year;
    if (!anio && t.mb_year) anio = parse_year(*t.mb_year);
    const std::string code = codes.draw(audio::slugify_ascii(titulo), "cancion");
    const std::string artist_code = codes.artist(artist_name);
    std::optional<double> duracion;
    if (t.duration_seconds) duracion = round_to(*t.duration_seconds, 1);

    json artistas = json::array();
    if (!t.mb_artists.empty()) {
      for (const MbTrackArtist& a : t.mb_artists)
        artistas.push_back(artist_entry(codes.artist(a.name), a.id, a.name, "principal"));
      for (const MbTrackArtist& c : t.mb_composers) {
        const bool listed = std::any_of(artistas.begin(), artistas.end(), [&](const json& e) {
          return e["musicbrainz_id"].is_string() && e["musicbrainz_id"].get_ref<const std::string&>() == c.id;
        });
        if (!listed) artistas.push_back(artist_entry(codes.artist(c.name), c.id, c.name, "compositor"));
      }
    } else {
      artistas.push_back(artist_entry(artist_code, t.mb_artist_id, artist_name, "principal"));
    }

    canciones.push_back(json{{"album", opt(album)},
                             {"anio", anio ? json(*anio) : json(nullptr)},
                             {"artistas", std::move(artistas)},
                             {"code", code},
                             {"duracion_segundos", duracion ? json(*duracion) : json(nullptr)},
                             {"fingerprint", opt(t.fingerprint)},
                             {"isrc", opt(t.isrc)},
                             {"musicbrainz_recording_id", opt(t.musicbrainz_recording_id)},
                             {"titulo", titulo}});
  }

  const size_t song_count = canciones.size();
  const json document{{"asociaciones", json::array()},
                      {"canciones", std::move(canciones)},
                      {"danzas", json::array()},
                      {"elenco", json{{"anio", 2026}, {"descripcion", opt(descripcion)}, {"nombre", nombre}, {"tipo", "personalizado"}}}};
  std::string text;
  try {
    text = document.dump(2);
  } catch (const std::exception& e) {
    return fail(AppError::validation(fmt::format("JSON serialization failed: {}", e.what())));
  }
  if (counts) *counts = MusicElencoCounts{song_count, codes.artists()};
  return text;
}

}  // namespace marvolt::admin
