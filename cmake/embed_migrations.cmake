# Compiles the migration scripts into the program: src/db/migrations/NNN_name.sql, in file-name
# order, become the ordered (name, text) table of src/db/migration_scripts.hpp.
file(GLOB MARVOLT_MIGRATION_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/db/migrations/*.sql)
set(MARVOLT_MIGRATION_TABLE ${CMAKE_BINARY_DIR}/generated/migration_scripts.cpp)
add_custom_command(
  OUTPUT ${MARVOLT_MIGRATION_TABLE}
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/src/db/migrations -DOUT=${MARVOLT_MIGRATION_TABLE}
          -P ${CMAKE_SOURCE_DIR}/cmake/generate_migration_table.cmake
  DEPENDS ${MARVOLT_MIGRATION_SCRIPTS} ${CMAKE_SOURCE_DIR}/cmake/generate_migration_table.cmake
  COMMENT "Embedding the migration scripts"
  VERBATIM)
target_sources(marvolt_core PRIVATE ${MARVOLT_MIGRATION_TABLE})
