/*
 * Registers the commands that import one audio file, peek at its metadata and link external
 * services, bound directly to the import functions; link_external_services has no named arguments.
 */
#include "commands/single_import.hpp"

#include "import/external_link.hpp"
#include "import/single_import.hpp"
#include "import/single_peek.hpp"

namespace marvolt::commands {

void register_single_import(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::import")
      .async("import_single_audio_file", import::import_single_audio_file, {"filePath", "elencoId", "musicFolder"})
      .async("peek_local_audio_metadata", import::peek_local_audio_metadata, {"filePath"})
      .async("link_external_services", import::link_external_services, {});
}

}  // namespace marvolt::commands
