-- foreign_keys: off
CREATE TABLE artista_new (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    nombre_normalizado TEXT NOT NULL,
    foto_url TEXT,
    fuente TEXT NOT NULL CHECK (fuente IN ('catalogo', 'musicbrainz', 'id3', 'desconocido', 'spotify', 'apple-music', 'upload_manual', 'upload_manual_bulk')),
    musicbrainz_id TEXT,
    es_desconocido INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    foto BLOB,
    code TEXT
);

INSERT INTO artista_new (rowid, id, nombre, nombre_normalizado, foto_url, fuente, musicbrainz_id, es_desconocido, created_at, updated_at, sync_version, eliminado, eliminado_at, foto, code)
SELECT rowid, id, nombre, nombre_normalizado, foto_url, fuente, musicbrainz_id, es_desconocido, created_at, updated_at, sync_version, eliminado, eliminado_at, foto, code
FROM artista;

DROP TABLE artista;
ALTER TABLE artista_new RENAME TO artista;

CREATE INDEX idx_artista_nombre_normalizado ON artista(nombre_normalizado);
CREATE UNIQUE INDEX idx_artista_code ON artista(code) WHERE code IS NOT NULL;

CREATE TRIGGER fts_artista_ai AFTER INSERT ON artista BEGIN
    INSERT INTO fts_artista (rowid, nombre) VALUES (NEW.rowid, NEW.nombre);
END;

CREATE TRIGGER fts_artista_au AFTER UPDATE ON artista BEGIN
    INSERT INTO fts_artista (fts_artista, rowid, nombre) VALUES ('delete', OLD.rowid, OLD.nombre);
    INSERT INTO fts_artista (rowid, nombre) VALUES (NEW.rowid, NEW.nombre);
END;

CREATE TRIGGER fts_artista_ad AFTER DELETE ON artista BEGIN
    INSERT INTO fts_artista (fts_artista, rowid, nombre) VALUES ('delete', OLD.rowid, OLD.nombre);
END;
