CREATE TABLE cancion_fingerprint (
    id TEXT PRIMARY KEY,
    cancion_id TEXT NOT NULL REFERENCES cancion(id),
    fingerprint TEXT NOT NULL,
    duracion_segundos REAL,
    fuente_elenco_id TEXT REFERENCES elenco(id),
    created_at TEXT NOT NULL,
    UNIQUE (cancion_id, fingerprint)
);

CREATE INDEX idx_cancion_fingerprint_cancion ON cancion_fingerprint(cancion_id);

INSERT OR IGNORE INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, created_at)
SELECT 'cfp-' || substr(id, 5), id, fingerprint_chromaprint, duracion_segundos, updated_at
FROM cancion
WHERE eliminado = 0 AND fingerprint_chromaprint IS NOT NULL AND fingerprint_chromaprint <> '';
