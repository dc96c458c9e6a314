/*
 * Fills one command table by handing it to the registration function of each command family in
 * turn. It runs while `command_table()` builds its static table, so nothing called from here may
 * ask for `command_table()` itself.
 */
#include "lib/commands.hpp"

#include "commands/artistas.hpp"
#include "commands/asociaciones.hpp"
#include "commands/audio.hpp"
#include "commands/canciones.hpp"
#include "commands/colecciones.hpp"
#include "commands/config_local.hpp"
#include "commands/danzas.hpp"
#include "commands/elencos.hpp"
#include "commands/items_sesion.hpp"
#include "commands/library.hpp"
#include "commands/plantillas.hpp"
#include "commands/preferencias.hpp"
#include "commands/sesiones.hpp"
#include "commands/tags_coleccion.hpp"
#include "commands/tags_sesion.hpp"
#include "config/environment.hpp"
#include "lib/command_table.hpp"

namespace marvolt::lib {

// Names must be unique across all families, not just within one: `CommandTable::add` throws on a
// repeat, which abandons the table under construction. The order of the calls is also the order in
// which `entries()` lists the commands.
void register_all_commands(CommandTable& t) {
  config::register_environment_commands(t);
  commands::register_config_local(t);
  commands::register_preferencias(t);
  commands::register_sesiones(t);
  commands::register_items_sesion(t);
  commands::register_tags_sesion(t);
  commands::register_plantillas(t);
  commands::register_elencos(t);
  commands::register_asociaciones(t);
  commands::register_canciones(t);
  commands::register_danzas(t);
  commands::register_artistas(t);
  commands::register_audio_commands(t);
  commands::register_colecciones(t);
  commands::register_tags_coleccion(t);
  commands::register_library(t);
}

}  // namespace marvolt::lib
