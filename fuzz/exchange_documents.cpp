// ".biodanza" exchange documents: the import's readers, and the export's direct writer of a
// session document against the dump of its tree.
#include "fuzz/fuzz_support.hpp"

#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "export/exchange_documents.hpp"
#include "import/exchange_documents.hpp"
#include "fuzz/seed_documents.hpp"

using marvolt::json;
namespace codec = marvolt::codec;
namespace exports = marvolt::exports;
namespace import = marvolt::import;


void marvolt_fuzz_one(std::string_view bytes) {
  if (auto elenco = import::is_elenco_document(bytes)) {
    if (*elenco) {
      (void)import::parse_elenco_document(bytes);
    } else {
      (void)import::parse_session_document(bytes);
    }
  } else {
    // Text that is not one JSON value is refused by both readers.
    MV_FUZZ_CHECK(!import::parse_session_document(bytes).has_value(), "a session read from text that is no value");
  }

  // A document the codec reads as an export writes the same text directly as through its tree.
  auto parsed = marvolt::parse_json(bytes);
  if (!parsed) return;
  auto doc = codec::read<exports::BiodanzaExportData>(*parsed);
  if (!doc) return;
  auto through_tree = exports::serialize_export_json(codec::write(*doc));
  auto direct = exports::serialize_biodanza_document(*doc);
  MV_FUZZ_CHECK(through_tree.has_value() == direct.has_value(), "the writers disagree on failing");
  if (direct) MV_FUZZ_CHECK(*direct == *through_tree, "the direct document text differs from the dump");
}

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  out.add("session.biodanza", marvolt::fuzz::sample_session_text());
  auto several = exports::serialize_biodanza_documents(
      {marvolt::fuzz::sample_session_document(), marvolt::fuzz::sample_session_document()});
  if (several) out.add("sessions.json", *several);
  exports::ElencoExportData elenco;
  elenco.elenco_nombre = "Mis canciones";
  elenco.elenco_descripcion = "Para las clases de los martes";
  elenco.danzas.push_back({"Danza del agua", std::string("Agua"), std::nullopt, std::string("Vitalidad, Afectividad")});
  elenco.canciones.push_back({"Río", std::string("Autora"), std::string("AQADtEmSJEkSRZEi"), 201.5});
  if (auto text = exports::serialize_export_json(codec::write(elenco))) out.add("elenco.biodanza", *text);
}
