// Reminder marks on dues (one stamp, one transaction, another user's dues absent), the
// click-to-chat link, and showing a file in its folder through the desktop's opener.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "build_config.hpp"
#include "commands/bookkeeping/recordatorios.hpp"
#include "support/cuentas_fixture.hpp"
#include "support/stand_in_browser.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using namespace marvolt::testing;

// Builds dues in group g and takes snapshots of their reminder stamps, so a test can compare the
// whole table before and after a call.
class CuentasRecordatorios : public CuentasTest {
 protected:
  // The due ends on the 28th because that day exists in every month, so any "YYYY-MM" gives valid
  // dates.
  std::string cuota(const std::string& alumno, const std::string& mes) {
    return add_cuota(*c, "g", alumno, "mensual", mes, mes + "-01", mes + "-28", 3000);
  }
  std::vector<std::string> marcas() { return filas(*c, "SELECT id, recordada_at FROM cuota ORDER BY id"); }
};

TEST_F(CuentasRecordatorios, MarksStampEveryDueOnceAndTogether) {
  const std::string q1 = cuota("a1", "2025-01"), q2 = cuota("a2", "2025-01"), q3 = cuota("a1", "2025-02");
  // A forgiven due still takes a stamp, while the deleted one below does not.
  exec_ok(*c, "UPDATE cuota SET estado = 'perdonada' WHERE id = '" + q2 + "'");
  exec_ok(*c, "UPDATE cuota SET eliminado = 1 WHERE id = '" + q3 + "'");
  const std::string ajena = add_cuota(*c, "gx", "ax", "mensual", "2025-01", "2025-01-01", "2025-01-28", 3000);
  clear_outbox(*c);

  EXPECT_EQ(marcar_recordadas(db.pool(), {}).value(), 0);
  // The snapshot is compared after both refused calls. Each lists the valid q1 first, so a stamp
  // written before the bad id was found would show up as a difference.
  const auto antes = marcas();
  EXPECT_EQ(marcar_recordadas(db.pool(), {q1, "nada"}).error(), AppError::not_found("cuota nada"));
  // Another owner's due is reported exactly like one that does not exist.
  EXPECT_EQ(marcar_recordadas(db.pool(), {q1, ajena}).error(), AppError::not_found("cuota " + ajena));
  EXPECT_EQ(marcas(), antes);
  EXPECT_TRUE(outbox(*c).empty());

  at("2025-01-21T08:00:00.000Z");
  // Four ids are sent and q1 is repeated, so the reply of 3 counts distinct ids, including the
  // deleted due. Only q1 and q2 are stamped, and each is queued once.
  EXPECT_EQ(marcar_recordadas(db.pool(), {q1, q2, q3, q1}).value(), 3);  // the deleted due is not stamped
  EXPECT_EQ(filas(*c, "SELECT id FROM cuota WHERE recordada_at = '2025-01-21T08:00:00.000Z' ORDER BY id").size(), 2u);
  EXPECT_EQ(filas(*c, "SELECT recordada_at FROM cuota WHERE id = '" + q3 + "'"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(queued("cuota").size(), 2u);
}

TEST(CuentasEnlaceWhatsapp, PhonesPrefixesAndEncoding) {
  struct Case {
    std::string telefono;
    std::optional<std::string> prefijo;
    std::optional<std::string> numero;
  };
  // A leading plus or 00 marks a number as international, and pairs of leading zeros are dropped
  // until none remain: 0000346001 becomes 346001. Other numbers get the prefix, 34 when none is
  // given and nothing when it is empty. The minimum of six digits is checked before the prefix is
  // added: "12345" is refused although 3412345 would have seven.
  const std::vector<Case> cases = {
      {"+ 34 600 11 22 33", std::nullopt, "34600112233"},
      {"00 34 600 11 22 33", std::nullopt, "34600112233"},
      {"00 00 34 600 1", std::nullopt, "346001"},
      {"00 00 34 600", std::nullopt, std::nullopt},  // five digits left
      {"600 11 22 33", std::nullopt, "34600112233"},
      {"600 11 22 33", "+351", "351600112233"},
      {"600 11 22 33", "", "600112233"},
      {"+0034 600 11 22", std::nullopt, "00346001122"},  // international by its plus: the zeros stay
      {"(00) 34 600", std::nullopt, "340034600"},        // national: it starts with neither + nor 00
      {"12345", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"600 11 22 33", "34/x?y#", "34600112233"},  // only the prefix's digits reach the link
  };
  for (const Case& k : cases) EXPECT_EQ(numero_de_chat(k.telefono, k.prefijo), k.numero) << k.telefono;
  // Letters and -._~ pass unchanged, while the space, the exclamation mark and both UTF-8 bytes of
  // é are percent-encoded.
  EXPECT_EQ(enlace_whatsapp("600112233", "Hola é-._~!", std::nullopt).value(),
            std::string(build::WHATSAPP_CHAT_BASE_URL) + "/34600112233?text=Hola%20%C3%A9-._~%21");
  EXPECT_EQ(enlace_whatsapp("600112233", "", std::nullopt).value(),
            std::string(build::WHATSAPP_CHAT_BASE_URL) + "/34600112233?text=");
  // An unusable phone is not an error: the call succeeds and holds no link.
  EXPECT_EQ(enlace_whatsapp("123", "Hola", std::nullopt).value(), std::nullopt);
  EXPECT_TRUE(std::string_view(build::WHATSAPP_CHAT_BASE_URL).starts_with("https://"));
}

TEST(CuentasMostrarEnCarpeta, TheOpenerGetsTheFoldersAddress) {
  StandInBrowser opener;
  TempDir dir;
  std::filesystem::create_directories(dir / "con espacio");
  // The space in the folder tests the escaping. The accented file name must not appear in the
  // address, which names only the folder.
  const auto fichero = dir / "con espacio" / "recibo é.pdf";
  std::ofstream(fichero) << "x";

  EXPECT_EQ(mostrar_en_carpeta((dir / "falta.pdf").string()).error(),
            AppError::file_not_found((dir / "falta.pdf").string()));
  ASSERT_TRUE(mostrar_en_carpeta(fichero.string()));
  // The opener is not waited for: wait for its record of the address.
  for (int i = 0; i < 2000 && opener.opened().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Only the subfolder is written in escaped form here, so the comparison relies on a temporary
  // path that needs no escaping.
  const std::string carpeta = "file://" + (dir.path() / "con%20espacio").string();
  // Exactly one address also shows that the missing file above opened nothing. If the opener
  // records nothing within about 20 seconds of polling, the list is empty and this fails.
  EXPECT_EQ(opener.opened(), std::vector<std::string>{carpeta});
  EXPECT_EQ(direccion_de_carpeta(fichero.string()), carpeta);
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
