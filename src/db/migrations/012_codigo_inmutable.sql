ALTER TABLE danza ADD COLUMN code TEXT;
ALTER TABLE cancion ADD COLUMN code TEXT;

CREATE UNIQUE INDEX idx_danza_code ON danza(code) WHERE code IS NOT NULL AND eliminado = 0;
CREATE UNIQUE INDEX idx_cancion_code ON cancion(code) WHERE code IS NOT NULL AND eliminado = 0;
