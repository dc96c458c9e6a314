ALTER TABLE cancion ADD COLUMN generos_musicales TEXT NOT NULL DEFAULT '[]';
ALTER TABLE cancion_fingerprint ADD COLUMN calidad TEXT
    CHECK (calidad IS NULL OR calidad IN ('lossless','mp3-320','mp3-low','streaming'));
ALTER TABLE cancion_fingerprint ADD COLUMN origen TEXT
    CHECK (origen IS NULL OR origen IN ('vur','oficial','mb_lookup','chromaprint_local','usuario'));
ALTER TABLE elenco_cancion ADD COLUMN retirada_at TEXT;
