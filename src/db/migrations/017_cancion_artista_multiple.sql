CREATE TABLE cancion_artista (
    cancion_id TEXT NOT NULL REFERENCES cancion(id) ON DELETE CASCADE,
    artista_id TEXT NOT NULL REFERENCES artista(id),
    rol TEXT NOT NULL DEFAULT 'principal' CHECK (rol IN ('principal', 'feat', 'compositor')),
    orden INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (cancion_id, artista_id, rol)
);

CREATE INDEX idx_cancion_artista_cancion ON cancion_artista(cancion_id);
CREATE INDEX idx_cancion_artista_artista ON cancion_artista(artista_id);

-- The old column carried no reference, so only artists that exist can be linked.
INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden)
SELECT id, artista_id, 'principal', 0
FROM cancion
WHERE eliminado = 0 AND artista_id IN (SELECT id FROM artista);

DROP INDEX idx_cancion_artista;
ALTER TABLE cancion DROP COLUMN artista_id;
ALTER TABLE cancion DROP COLUMN compositor;
