CREATE TABLE elenco_carpeta (
    id TEXT PRIMARY KEY,
    elenco_id TEXT NOT NULL REFERENCES elenco(id) ON DELETE CASCADE,
    orden INTEGER NOT NULL,
    numero INTEGER,
    nombre TEXT NOT NULL,
    nombre_original TEXT,
    UNIQUE (elenco_id, orden)
);

CREATE TABLE elenco_carpeta_cancion (
    carpeta_id TEXT NOT NULL REFERENCES elenco_carpeta(id) ON DELETE CASCADE,
    orden INTEGER NOT NULL,
    cancion_id TEXT NOT NULL REFERENCES cancion(id),
    numero INTEGER,
    nota TEXT,
    PRIMARY KEY (carpeta_id, orden)
);

CREATE INDEX idx_elenco_carpeta_cancion_cancion ON elenco_carpeta_cancion(cancion_id);
