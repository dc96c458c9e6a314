/* The floor of a start-up: a process that opens the database file with its passphrase, as the
   program keys it, runs one query and exits. It links SQLCipher alone. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sqlite3.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <database file> (passphrase on standard input)\n", argv[0]);
    return 2;
  }
  char passphrase[256];
  if (fgets(passphrase, sizeof passphrase, stdin) == NULL) return 2;
  passphrase[strcspn(passphrase, "\r\n")] = '\0';
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 1;
  if (sqlite3_key(db, passphrase, (int)strlen(passphrase)) != SQLITE_OK) return 1;
  memset(passphrase, 0, sizeof passphrase);
  const char* setup =
      "PRAGMA cipher_page_size = 4096; PRAGMA kdf_iter = 256000; PRAGMA journal_mode = WAL;";
  if (sqlite3_exec(db, setup, NULL, NULL, NULL) != SQLITE_OK) return 1;
  sqlite3_stmt* stmt = NULL;
  if (sqlite3_prepare_v2(db, "SELECT valor FROM configuracion_local WHERE clave = 'x'", -1, &stmt, NULL) != SQLITE_OK)
    return 1;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return 0;
}
