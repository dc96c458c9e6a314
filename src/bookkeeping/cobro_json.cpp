/*
 * Turns payments, dues and recorded payments into JSON by handing each record whole to the shared
 * codec.
 */
#include "bookkeeping/cobro_json.hpp"

namespace marvolt::bookkeeping {

json cobro_json(const Cobro& cobro) { return codec::write(cobro); }

json cuota_json(const Cuota& cuota) { return codec::write(cuota); }

json cobro_registrado_json(const CobroImputado& registrado) { return codec::write(registrado); }

}  // namespace marvolt::bookkeeping
