-- foreign_keys: off
CREATE TABLE elenco_new (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    tipo TEXT NOT NULL CHECK (tipo IN ('oficial', 'escuela', 'comunidad', 'personalizado')),
    descripcion TEXT,
    anio INTEGER,
    imagen BLOB,
    usuario_id TEXT REFERENCES usuario(id),
    es_raiz INTEGER NOT NULL DEFAULT 0,
    cadena_autoria TEXT,
    etiqueta TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

INSERT INTO elenco_new (rowid, id, nombre, tipo, descripcion, anio, imagen, usuario_id, es_raiz, cadena_autoria, created_at, updated_at, sync_version, eliminado, eliminado_at)
SELECT rowid, id, nombre, tipo, descripcion, anio, imagen, usuario_id, es_raiz, cadena_autoria, created_at, updated_at, sync_version, eliminado, eliminado_at
FROM elenco;

DROP TABLE elenco;
ALTER TABLE elenco_new RENAME TO elenco;

-- The school's catalogue set arrived as 'personalizado' before schools had a kind of their own.
-- Only sets without an owner can be it: a user's own set keeps its kind whatever its name.
UPDATE elenco SET tipo = 'escuela'
WHERE tipo = 'personalizado' AND usuario_id IS NULL AND lower(nombre) LIKE '%zodaz%';
