ALTER TABLE danza ADD COLUMN is_canonical INTEGER NOT NULL DEFAULT 0;
ALTER TABLE danza ADD COLUMN primera_fuente_elenco_id TEXT REFERENCES elenco(id) ON DELETE SET NULL;
UPDATE danza SET is_canonical = 1;

ALTER TABLE elenco ADD COLUMN is_installed INTEGER NOT NULL DEFAULT 1;
ALTER TABLE elenco ADD COLUMN uninstalled_at TEXT;
ALTER TABLE elenco ADD COLUMN catalog_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE elenco ADD COLUMN autor_nombre TEXT;
ALTER TABLE elenco ADD COLUMN autor_logo_url TEXT;
ALTER TABLE elenco ADD COLUMN permiso_url TEXT;
ALTER TABLE elenco ADD COLUMN permiso_fecha TEXT;
ALTER TABLE elenco ADD COLUMN descripcion_publica TEXT;

CREATE INDEX idx_elenco_installed ON elenco(is_installed, tipo);
CREATE INDEX idx_danza_canonical ON danza(is_canonical);
CREATE INDEX idx_elenco_danza_danza ON elenco_danza(danza_id);
CREATE INDEX idx_elenco_cancion_cancion ON elenco_cancion(cancion_id);
