ALTER TABLE artista ADD COLUMN code TEXT;

CREATE UNIQUE INDEX idx_artista_code ON artista(code) WHERE code IS NOT NULL;
