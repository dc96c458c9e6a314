-- foreign_keys: off
CREATE TABLE favorito_new (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    tipo TEXT NOT NULL CHECK (tipo IN ('danza', 'cancion')),
    referencia_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    UNIQUE (usuario_id, tipo, referencia_id)
);

INSERT INTO favorito_new (rowid, id, usuario_id, tipo, referencia_id, created_at, updated_at, sync_version, eliminado, eliminado_at)
SELECT rowid, id, usuario_id, tipo, referencia_id, created_at, updated_at, sync_version, eliminado, eliminado_at
FROM favorito
WHERE tipo IN ('danza', 'cancion');

DROP TABLE favorito;
ALTER TABLE favorito_new RENAME TO favorito;

CREATE INDEX idx_favorito_usuario_tipo ON favorito(usuario_id, tipo);

CREATE TABLE sesion_favorita (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    sesion_id TEXT NOT NULL REFERENCES sesion(id),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    UNIQUE (usuario_id, sesion_id)
);

CREATE INDEX idx_sesion_favorita_usuario ON sesion_favorita(usuario_id);
