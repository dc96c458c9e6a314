#include "import/exchange_documents.hpp"

#include "import/exchange_json.hpp"

namespace marvolt::import {

namespace {

constexpr std::array<FieldRule, 6> kSessionDocumentFields = {{
    {"format_version", true},
    {"export_type", false},
    {"sesion", true},
    {"items", true},
    {"tags", true},
    {"grupos", true},
}};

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

std::optional<std::string> optional_text(JsonReader& r) {
  return r.or_null([&] { return r.text(); });
}

ExchangeSesion read_sesion(JsonReader& r) {
  ExchangeSesion s;
  r.record("Sesion", kSesionFields, [&](size_t i) {
    switch (i) {
      case 0: s.id = r.text(); break;
      case 1: s.titulo = r.text(); break;
      case 2: s.descripcion = optional_text(r); break;
      case 3: r.or_null([&] { return (r.list([&] { r.u8(); }), true); }); break;  // the picture stays behind
      case 5: s.fecha = optional_text(r); break;
      case 6: s.linea_vivencial_principal_id = r.or_null([&] { return r.i32(); }); break;
      case 7: s.nivel_id = r.or_null([&] { return r.i32(); }); break;
      case 8: s.notas_generales = optional_text(r); break;
      case 9:
      case 10:
      case 11: r.boolean(); break;
      case 13: r.or_null([&] { return r.i32(); }); break;
      case 14:
      case 15: r.text(); break;
      default: optional_text(r);  // imagen_url, cadena_autoria
    }
  });
  return s;
}

ExchangeItem read_item(JsonReader& r) {
  ExchangeItem it;
  r.record("BiodanzaExportItem", kItemFields, [&](size_t i) {
    switch (i) {
      case 0: it.posicion = r.i32(); break;
      case 1: it.danza_nombre = optional_text(r); break;
      case 2:
      case 3: optional_text(r); break;
      case 4: it.cancion_fingerprint = optional_text(r); break;
      case 5: it.es_sin_musica = r.boolean(); break;
      case 6: it.notas = optional_text(r); break;
      case 7: it.marcador_inicio_seg = r.number(); break;
      case 8: it.marcador_fin_seg = r.or_null([&] { return r.number(); }); break;
      case 9: it.fade_in_activo = r.boolean(); break;
      case 10: it.fade_in_segundos = r.number(); break;
      case 11: it.fade_out_activo = r.boolean(); break;
      case 12: it.fade_out_segundos = r.number(); break;
      case 13: it.bucle_activo = r.boolean(); break;
      case 14: it.bucle_repeticiones = r.or_null([&] { return r.i32(); }); break;
      default: it.bucle_fades_entre_rep = r.boolean();
    }
  });
  return it;
}

std::vector<std::string> texts(JsonReader& r) {
  std::vector<std::string> out;
  r.list([&] { out.push_back(r.text()); });
  return out;
}

}  // namespace

std::expected<bool, std::string> is_elenco_document(std::string_view text) {
  return read_json_text<bool>(text, [](JsonReader& r) {
    if (r.peek() != '{') {
      r.skip_value();
      return false;
    }
    // As for any object read as a map, the last of repeated keys counts.
    std::optional<std::string> kind;
    r.members([&](const std::string& key) {
      if (key != "export_type") {
        r.skip_value();
      } else if (r.peek() == '"') {
        kind = r.text();
      } else {
        kind.reset();
        r.skip_value();
      }
    });
    return kind == "elenco";
  });
}

std::expected<SessionDocument, std::string> parse_session_document(std::string_view text) {
  return read_json_text<SessionDocument>(text, [](JsonReader& r) {
    SessionDocument doc;
    r.record("BiodanzaExportData", kSessionDocumentFields, [&](size_t i) {
      switch (i) {
        case 0: r.text(); break;
        case 1: optional_text(r); break;
        case 2: doc.sesion = read_sesion(r); break;
        case 3: r.list([&] { doc.items.push_back(read_item(r)); }); break;
        case 4: doc.tags = texts(r); break;
        default: texts(r);
      }
    });
    return doc;
  });
}

std::expected<ElencoDocument, std::string> parse_elenco_document(std::string_view text) {
  return read_json_text<ElencoDocument>(text, [](JsonReader& r) {
    ElencoDocument doc;
    r.record("ElencoExportData", kElencoDocumentFields, [&](size_t i) {
      switch (i) {
        case 0:
        case 1: r.text(); break;
        case 2: doc.elenco_nombre = r.text(); break;
        case 3: doc.elenco_descripcion = optional_text(r); break;
        case 4:
          r.list([&] {
            r.record("ElencoExportDanza", kElencoDanzaFields, [&](size_t j) {
              if (j == 0)
                doc.danza_nombres.push_back(r.text());
              else
                optional_text(r);
            });
          });
          break;
        default:
          r.list([&] {
            std::optional<std::string> fingerprint;
            r.record("ElencoExportCancion", kElencoCancionFields, [&](size_t j) {
              if (j == 0)
                r.text();
              else if (j == 2)
                fingerprint = optional_text(r);
              else if (j == 3)
                r.or_null([&] { return r.number(); });
              else
                optional_text(r);
            });
            doc.cancion_fingerprints.push_back(std::move(fingerprint));
          });
      }
    });
    return doc;
  });
}

}  // namespace marvolt::import
