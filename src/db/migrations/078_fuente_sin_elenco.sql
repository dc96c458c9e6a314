-- foreign_keys: off
-- A source may now be another user's writing instead of a song set's.
CREATE TABLE danza_contenido_fuente_new (
    id TEXT PRIMARY KEY,
    danza_id TEXT NOT NULL REFERENCES danza(id),
    elenco_id TEXT REFERENCES elenco(id),
    autor_nombre TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    UNIQUE (danza_id, elenco_id)
);

INSERT INTO danza_contenido_fuente_new (rowid, id, danza_id, elenco_id, created_at, updated_at, sync_version, eliminado, eliminado_at)
SELECT rowid, id, danza_id, elenco_id, created_at, updated_at, sync_version, eliminado, eliminado_at
FROM danza_contenido_fuente;

DROP TABLE danza_contenido_fuente;
ALTER TABLE danza_contenido_fuente_new RENAME TO danza_contenido_fuente;

CREATE INDEX idx_danza_contenido_fuente_danza ON danza_contenido_fuente(danza_id);
