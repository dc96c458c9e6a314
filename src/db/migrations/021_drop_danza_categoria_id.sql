-- foreign_keys: off
CREATE TABLE danza_new (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    alias TEXT,
    resumen TEXT,
    extension_aplicacion TEXT,
    es_oficial INTEGER NOT NULL DEFAULT 0,
    creado_por_usuario_id TEXT REFERENCES usuario(id),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    code TEXT
);

INSERT INTO danza_new (rowid, id, nombre, alias, resumen, extension_aplicacion, es_oficial, creado_por_usuario_id, created_at, updated_at, sync_version, eliminado, eliminado_at, code)
SELECT rowid, id, nombre, alias, resumen, extension_aplicacion, es_oficial, creado_por_usuario_id, created_at, updated_at, sync_version, eliminado, eliminado_at, code
FROM danza;

DROP TABLE danza;
ALTER TABLE danza_new RENAME TO danza;

CREATE INDEX idx_danza_nombre ON danza(nombre);
CREATE UNIQUE INDEX idx_danza_code ON danza(code) WHERE code IS NOT NULL AND eliminado = 0;

CREATE TRIGGER fts_danza_ai AFTER INSERT ON danza BEGIN
    INSERT INTO fts_danza (rowid, nombre, alias, resumen) VALUES (NEW.rowid, NEW.nombre, NEW.alias, NEW.resumen);
END;

CREATE TRIGGER fts_danza_au AFTER UPDATE ON danza BEGIN
    INSERT INTO fts_danza (fts_danza, rowid, nombre, alias, resumen) VALUES ('delete', OLD.rowid, OLD.nombre, OLD.alias, OLD.resumen);
    INSERT INTO fts_danza (rowid, nombre, alias, resumen) VALUES (NEW.rowid, NEW.nombre, NEW.alias, NEW.resumen);
END;

CREATE TRIGGER fts_danza_ad AFTER DELETE ON danza BEGIN
    INSERT INTO fts_danza (fts_danza, rowid, nombre, alias, resumen) VALUES ('delete', OLD.rowid, OLD.nombre, OLD.alias, OLD.resumen);
END;

INSERT INTO fts_danza (fts_danza) VALUES ('rebuild');
