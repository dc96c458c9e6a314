// The JSON forms of a payment (`Cobro`), of a due (`Cuota`) and of a recorded payment with the
// dues it covers, written alike by every bookkeeping command that answers them: compact, keys in
// the record's order, every optional key present as null when empty.
#pragma once

#include "bookkeeping/allocation.hpp"
#include "bookkeeping/dues.hpp"
#include "bookkeeping/payments.hpp"
#include "core/json_codec.hpp"

namespace marvolt::bookkeeping {

json cobro_json(const Cobro& cobro);
json cuota_json(const Cuota& cuota);
// {cobro, cuotas_cubiertas, a_favor_centimos}
json cobro_registrado_json(const CobroImputado& registrado);

}  // namespace marvolt::bookkeeping
