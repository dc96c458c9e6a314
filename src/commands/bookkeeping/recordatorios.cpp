/*
 * Records that dues were reminded of, builds the chat link that carries a reminder and opens the
 * folder of a saved file. Marking runs in one transaction and queues each marked due for sync. The
 * link is made in two steps, first reducing the phone to a chat number and then adding the encoded
 * message; nothing is sent from here. Showing a file checks that it exists, turns its folder into
 * a file address and passes that to the desktop.
 */
#include "commands/bookkeeping/recordatorios.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "bookkeeping/dues.hpp"
#include "build_config.hpp"
#include "commands/acting_user.hpp"
#include "session/oauth_sign_in.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/process.hpp"

namespace marvolt::commands::bookkeeping {

namespace {

// Keeps ASCII digits alone, so "+34 (612) 345" becomes "34612345"; the plus sign is lost, and a
// caller that needs it must look at the text first.
std::string phone_digits_of(std::string_view s) {
  std::string out;
  for (const char ch : s)
    if (ch >= '0' && ch <= '9') out.push_back(ch);
  return out;
}

}  // namespace

Result<int64_t> marcar_recordadas(db::DbPool& pool, std::vector<std::string> ids) {
  const std::string usuario = MV_TRY(require_signed_in_user());
  // The whole list is marked, or none of it.
  return transact(pool, [&](db::Connection& c) -> Result<int64_t> {
    const std::string now = utc_now_iso();
    int64_t marcadas = 0;
    for (const std::string& id : ids) {
      // Empty means the due is not this user's or does not exist. That fails the call, and the
      // marks already made for earlier ids are rolled back with it.
      const auto eliminada = MV_TRY(db::find_cuota_eliminada_de_usuario(c, id, usuario));
      if (!eliminada) return fail(AppError::not_found(fmt::format("cuota {}", id)));
      if (*eliminada) continue;  // a deleted due is owed by nobody: no reminder to record
      // Adds up what the updates report, so deleted dues are left out of the total and an empty
      // list gives 0.
      marcadas += MV_TRY(db::mark_cuota_recordada(c, id, now));
      // Read after the mark, so the queued copy of the due already includes it.
      const marvolt::bookkeeping::Cuota q = MV_TRY(marvolt::bookkeeping::cuota_por_id(c, id));
      MV_TRYV(marvolt::bookkeeping::enqueue_cuota(c, q, false, db::SyncOperation::Update));
    }
    return marcadas;
  });
}

std::optional<std::string> numero_de_chat(std::string_view telefono, const std::optional<std::string>& prefijo) {
  const std::string_view t = trim_unicode(telefono);
  if (t.empty()) return std::nullopt;
  // Decided on the trimmed text, because the plus sign is gone once the digits are extracted.
  const bool con_ceros = t.starts_with("00");
  const bool internacional = con_ceros || t.starts_with('+');
  std::string digitos = phone_digits_of(t);
  if (con_ceros) {
    // Zeros go in pairs: "0000346..." loses four, while "000346..." loses two and keeps the third.
    // The size test keeps compare within the string.
    size_t ceros = 0;
    while (digitos.size() >= ceros + 2 && digitos.compare(ceros, 2, "00") == 0) ceros += 2;
    digitos.erase(0, ceros);
  }
  // Counted after the zeros are dropped and before a prefix is added, so "0012345" has five digits
  // and gives no number. With the default prefix "612 345" gives "34612345".
  if (digitos.size() < 6) return std::nullopt;
  if (internacional) return digitos;
  // Only the prefix's digits: nothing of it can change the link's path or query.
  return phone_digits_of(prefijo.value_or("34")) + digitos;
}

Result<std::optional<std::string>> enlace_whatsapp(std::string telefono, std::string mensaje,
                                                   std::optional<std::string> prefijo) {
  const auto numero = numero_de_chat(telefono, prefijo);
  // A phone that gives no number is a normal answer, an empty optional, and not an error.
  if (!numero) return std::optional<std::string>{};
  // The message is encoded as one component, so an "&" or "#" in it stays part of the text and
  // does not end the parameter.
  return fmt::format("{}/{}?text={}", build::WHATSAPP_CHAT_BASE_URL, *numero, session::percent_encode_component(mensaje));
}

std::string direccion_de_carpeta(const std::string& ruta) {
  std::error_code ec;
  std::filesystem::path absoluta = std::filesystem::absolute(ruta, ec);
  // If the path cannot be made absolute, it is used as given.
  if (ec) absoluta = ruta;
  std::string out = "file://";
  const std::filesystem::path carpeta = absoluta.lexically_normal().parent_path().relative_path();
  for (const auto& parte : carpeta) {
    out += '/';
    out += session::percent_encode_component(parte.string());
  }
  // A file directly under the root has no folder parts, so the root itself is the address.
  if (out == "file://") out += "/";
  return out;
}

Result<void> mostrar_en_carpeta(std::string ruta) {
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined is reported
  // just like one that does not exist.
  const auto estado = std::filesystem::status(ruta, ec);
  if (ec || !std::filesystem::exists(estado)) return fail(AppError::file_not_found(ruta));
  // The desktop's opener shows the folder; it is started without a shell and not waited for.
  return platform::open_with_desktop(direccion_de_carpeta(ruta));
}

}  // namespace marvolt::commands::bookkeeping
