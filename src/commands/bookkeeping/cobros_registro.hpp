// The bookkeeping commands of payments, dues, expenses, receipts and reminders.
#pragma once

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands::bookkeeping {

void register_cuentas_cobros(dispatch::CommandTable& t);

}  // namespace marvolt::commands::bookkeeping
