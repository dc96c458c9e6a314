/*
 * Turns the JSON text of an exchange document into plain structs and writes nothing to the
 * database. is_elenco_document tells which of the two kinds a text is, and the matching parser
 * then reads it from the start. Each object is read against a table of field rules, and the
 * callback receives the field's index in that table, so the order of a table and the case numbers
 * of its switch must change together. Values the import has no use for are still read with their
 * proper type and then dropped. The first refusal ends the parse and is passed up through the
 * nested readers.
 */
#include "import/exchange_documents.hpp"

#include "import/exchange_json.hpp"

namespace marvolt::import {

namespace {

// Each rule pairs a key with whether it must be present. The last entry, grupos, has index 5 and
// is handled by the default case of parse_session_document.
constexpr std::array<FieldRule, 6> kSessionDocumentFields = {{
    {"format_version", true},
    {"export_type", false},
    {"sesion", true},
    {"items", true},
    {"tags", true},
    {"grupos", true},
}};

// Inserting a field in the middle shifts the later ones: a new entry before fecha would turn index
// 5 into another field while case 5 still filled s.fecha.
constexpr std::array<FieldRule, 16> kSesionFields = {{
    {"id", true},
    {"titulo", true},
    {"descripcion", false},
    {"imagen", false},
    {"imagen_url", false},
    {"fecha", false},
    {"linea_vivencial_principal_id", false},
    {"nivel_id", false},
    {"notas_generales", false},
    {"es_publica", true},
    {"notas_publicas", false},  // absent reads as false; null is refused
    {"es_colaborativa", true},
    {"cadena_autoria", false},
    {"duracion_estimada_segundos", false},
    {"created_at", true},
    {"updated_at", true},
}};

constexpr std::array<FieldRule, 16> kItemFields = {{
    {"posicion", true},
    {"danza_nombre", false},
    {"cancion_titulo", false},
    {"cancion_artista", false},
    {"cancion_fingerprint", false},
    {"es_sin_musica", true},
    {"notas", false},
    {"marcador_inicio_seg", true},
    {"marcador_fin_seg", false},
    {"fade_in_activo", true},
    {"fade_in_segundos", true},
    {"fade_out_activo", true},
    {"fade_out_segundos", true},
    {"bucle_activo", true},
    {"bucle_repeticiones", false},
    {"bucle_fades_entre_rep", true},
}};

constexpr std::array<FieldRule, 6> kElencoDocumentFields = {{
    {"format_version", true},
    {"export_type", true},
    {"elenco_nombre", true},
    {"elenco_descripcion", false},
    {"danzas", true},
    {"canciones", true},
}};

constexpr std::array<FieldRule, 4> kElencoDanzaFields = {{
    {"nombre", true},
    {"alias", false},
    {"resumen", false},
    {"categoria_nombre", false},
}};

constexpr std::array<FieldRule, 4> kElencoCancionFields = {{
    {"titulo", true},
    {"artista_nombre", false},
    {"fingerprint", false},
    {"duracion_segundos", false},
}};

// Reads text or null, with null giving an empty optional.
Result<std::optional<std::string>> optional_text(JsonReader& r) {
  return r.or_null([&] { return r.text(); });
}

Result<ExchangeSesion> read_sesion(JsonReader& r) {
  ExchangeSesion s;
  MV_TRYV(r.record("Sesion", kSesionFields, [&](size_t i) -> Result<void> {
    switch (i) {
      case 0: s.id = MV_TRY(r.text()); break;
      case 1: s.titulo = MV_TRY(r.text()); break;
      case 2: s.descripcion = MV_TRY(optional_text(r)); break;
      case 3:  // the picture stays behind
        // The picture is null or a list of bytes. Each element is checked as it passes and none is
        // stored, so a large picture costs no memory here. The lambda returns true only because
        // or_null needs a value to wrap.
        MV_TRY(r.or_null([&]() -> Result<bool> {
          MV_TRYV(r.list([&]() -> Result<void> {
            MV_TRY(r.u8());
            return {};
          }));
          return true;
        }));
        break;
      case 5: s.fecha = MV_TRY(optional_text(r)); break;
      case 6: s.linea_vivencial_principal_id = MV_TRY(r.or_null([&] { return r.i32(); })); break;
      case 7: s.nivel_id = MV_TRY(r.or_null([&] { return r.i32(); })); break;
      case 8: s.notas_generales = MV_TRY(optional_text(r)); break;
      // es_publica, notas_publicas and es_colaborativa have to be booleans, but their values do
      // not reach the imported session.
      case 9:
      case 10:
      case 11: MV_TRY(r.boolean()); break;
      // The document's own duration estimate is dropped; import_session_document works out a new
      // one from the items and the songs matched here.
      case 13: MV_TRY(r.or_null([&] { return r.i32(); })); break;
      case 14:
      case 15: MV_TRY(r.text()); break;
      default: MV_TRY(optional_text(r));  // imagen_url, cadena_autoria
    }
    return {};
  }));
  return s;
}

Result<ExchangeItem> read_item(JsonReader& r) {
  ExchangeItem it;
  MV_TRYV(r.record("BiodanzaExportItem", kItemFields, [&](size_t i) -> Result<void> {
    switch (i) {
      // Taken as written, with gaps, repeats and negative numbers. The import renumbers
      // afterwards: positions 5, 2, 2 become 2, 0, 1.
      case 0: it.posicion = MV_TRY(r.i32()); break;
      case 1: it.danza_nombre = MV_TRY(optional_text(r)); break;
      // Song title and artist are checked but not kept, because the import matches a song by its
      // fingerprint alone.
      case 2:
      case 3: MV_TRY(optional_text(r)); break;
      case 4: it.cancion_fingerprint = MV_TRY(optional_text(r)); break;
      case 5: it.es_sin_musica = MV_TRY(r.boolean()); break;
      case 6: it.notas = MV_TRY(optional_text(r)); break;
      // Playback numbers are kept unclamped; playable() in the import limits fades and pass counts
      // later, so a fade of -3 is accepted here and stored as 0.
      case 7: it.playback.marcador_inicio_seg = MV_TRY(r.number()); break;
      // An empty end mark means the song's end: with a start of 10 and a song of 200 seconds, the
      // duration estimate counts 190.
      case 8: it.playback.marcador_fin_seg = MV_TRY(r.or_null([&] { return r.number(); })); break;
      case 9: it.playback.fade_in_activo = MV_TRY(r.boolean()); break;
      case 10: it.playback.fade_in_segundos = MV_TRY(r.number()); break;
      case 11: it.playback.fade_out_activo = MV_TRY(r.boolean()); break;
      case 12: it.playback.fade_out_segundos = MV_TRY(r.number()); break;
      case 13: it.playback.bucle_activo = MV_TRY(r.boolean()); break;
      case 14: it.playback.bucle_repeticiones = MV_TRY(r.or_null([&] { return r.i32(); })); break;
      default: it.playback.bucle_fades_entre_rep = MV_TRY(r.boolean());
    }
    return {};
  }));
  return it;
}

// Keeps order and repeats. For tags, attach_tags later skips empty keys and reuses one id per
// normalized key.
Result<std::vector<std::string>> texts(JsonReader& r) {
  std::vector<std::string> out;
  MV_TRYV(r.list([&]() -> Result<void> {
    out.push_back(MV_TRY(r.text()));
    return {};
  }));
  return out;
}

}  // namespace

Result<bool> is_elenco_document(std::string_view text) {
  return read_json_text<bool>(text, [](JsonReader& r) -> Result<bool> {
    if (r.peek() != '{') {
      // The value is read through rather than answered at once, so that broken text is refused
      // here instead of passing for a session document.
      MV_TRYV(r.skip_value());
      return false;
    }
    // As for any object read as a map, the last of repeated keys counts.
    std::optional<std::string> kind;
    MV_TRYV(r.members([&](const std::string& key) -> Result<void> {
      if (key != "export_type") return r.skip_value();
      if (r.peek() == '"') {
        kind = MV_TRY(r.text());
        return {};
      }
      // A later export_type that is not a string must wipe an earlier one: "elenco" followed by 5
      // answers false. An empty kind never equals "elenco", so a missing key answers false as
      // well.
      kind.reset();
      return r.skip_value();
    }));
    return kind == "elenco";
  });
}

Result<SessionDocument> parse_session_document(std::string_view text) {
  return read_json_text<SessionDocument>(text, [](JsonReader& r) -> Result<SessionDocument> {
    SessionDocument doc;
    MV_TRYV(r.record("BiodanzaExportData", kSessionDocumentFields, [&](size_t i) -> Result<void> {
      switch (i) {
        // Version and type need only be of the right JSON type; which text they hold makes no
        // difference at this point.
        case 0: MV_TRY(r.text()); break;
        case 1: MV_TRY(optional_text(r)); break;
        case 2: doc.sesion = MV_TRY(read_sesion(r)); break;
        case 3:
          MV_TRYV(r.list([&]() -> Result<void> {
            doc.items.push_back(MV_TRY(read_item(r)));
            return {};
          }));
          break;
        case 4: doc.tags = MV_TRY(texts(r)); break;
        // grupos must be a list of texts, which is read and discarded.
        default: MV_TRY(texts(r));
      }
      return {};
    }));
    return doc;
  });
}

Result<ElencoDocument> parse_elenco_document(std::string_view text) {
  return read_json_text<ElencoDocument>(text, [](JsonReader& r) -> Result<ElencoDocument> {
    ElencoDocument doc;
    MV_TRYV(r.record("ElencoExportData", kElencoDocumentFields, [&](size_t i) -> Result<void> {
      switch (i) {
        case 0:
        case 1: MV_TRY(r.text()); break;
        case 2: doc.elenco_nombre = MV_TRY(r.text()); break;
        case 3: doc.elenco_descripcion = MV_TRY(optional_text(r)); break;
        case 4:
          // Only the name of a dance is kept, since find_danza looks it up by name; the other
          // three fields may be null and are dropped.
          MV_TRYV(r.list([&] {
            return r.record("ElencoExportDanza", kElencoDanzaFields, [&](size_t j) -> Result<void> {
              if (j == 0)
                doc.danza_nombres.push_back(MV_TRY(r.text()));
              else
                MV_TRY(optional_text(r));
              return {};
            });
          }));
          break;
        default:
          MV_TRYV(r.list([&]() -> Result<void> {
            // Declared anew for each song and pushed after its record ends, so a song without a
            // fingerprint still gets an entry. Three songs of which the second has none give a
            // text, an empty optional and a text; the import passes over the empty one.
            std::optional<std::string> fingerprint;
            MV_TRYV(r.record("ElencoExportCancion", kElencoCancionFields, [&](size_t j) -> Result<void> {
              if (j == 0)
                MV_TRY(r.text());
              else if (j == 2)
                fingerprint = MV_TRY(optional_text(r));
              else if (j == 3)
                MV_TRY(r.or_null([&] { return r.number(); }));
              else
                MV_TRY(optional_text(r));
              return {};
            }));
            doc.cancion_fingerprints.push_back(std::move(fingerprint));
            return {};
          }));
      }
      return {};
    }));
    return doc;
  });
}

}  // namespace marvolt::import
