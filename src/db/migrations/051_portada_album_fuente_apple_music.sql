-- foreign_keys: off
CREATE TABLE portada_album_new (
    id TEXT PRIMARY KEY,
    album TEXT,
    artista_id TEXT REFERENCES artista(id),
    imagen BLOB,
    fuente TEXT NOT NULL CHECK (fuente IN ('id3', 'spotify', 'apple_music', 'musicbrainz', 'catalogo', 'placeholder')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    imagen_url TEXT,
    UNIQUE (album, artista_id)
);

INSERT INTO portada_album_new (rowid, id, album, artista_id, imagen, fuente, created_at, updated_at, sync_version, eliminado, eliminado_at, imagen_url)
SELECT rowid, id, album, artista_id, imagen, fuente, created_at, updated_at, sync_version, eliminado, eliminado_at, imagen_url
FROM portada_album;

DROP TABLE portada_album;
ALTER TABLE portada_album_new RENAME TO portada_album;
