CREATE TABLE usuario_catalogo_instalado (
    usuario_id TEXT NOT NULL REFERENCES usuario(id) ON DELETE CASCADE,
    elenco_id TEXT NOT NULL REFERENCES elenco(id),
    installed_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (usuario_id, elenco_id)
);

CREATE INDEX idx_uci_sync_version ON usuario_catalogo_instalado(sync_version);
CREATE INDEX idx_uci_elenco ON usuario_catalogo_instalado(elenco_id);
