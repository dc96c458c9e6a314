/*
 * Turns a payment, a due, or a payment with its allocation into JSON through the codec's writer.
 */
#include "commands/bookkeeping/cobro_json.hpp"

namespace marvolt::commands::cuentas {

json cobro_json(const bookkeeping::Cobro& cobro) { return codec::write(cobro); }

json cuota_json(const bookkeeping::Cuota& cuota) { return codec::write(cuota); }

json cobro_registrado_json(const bookkeeping::CobroImputado& registrado) { return codec::write(registrado); }

}  // namespace marvolt::commands::cuentas
