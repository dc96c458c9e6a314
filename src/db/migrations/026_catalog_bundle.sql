CREATE TABLE catalog_bundle (
    elenco_id TEXT PRIMARY KEY REFERENCES elenco(id) ON DELETE CASCADE,
    catalog_version INTEGER NOT NULL,
    tipo TEXT NOT NULL CHECK (tipo IN ('escuela', 'comunidad')),
    bundle_json TEXT NOT NULL,
    downloaded_at TEXT NOT NULL,
    applied_version INTEGER
);

CREATE INDEX idx_catalog_bundle_tipo ON catalog_bundle(tipo);
