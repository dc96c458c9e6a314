CREATE TABLE usuario_cancion (
    usuario_id TEXT NOT NULL,
    cancion_id TEXT NOT NULL,
    added_at TEXT NOT NULL DEFAULT (datetime('now', 'subsec')),
    source TEXT NOT NULL CHECK (source IN ('local_file', 'spotify_search', 'apple_music_search', 'spotify_playlist_import', 'apple_music_playlist_import', 'session_editor_quick_add')),
    path_relative TEXT,
    file_size_bytes INTEGER,
    file_managed_by_app INTEGER NOT NULL DEFAULT 0,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'subsec')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'subsec')),
    PRIMARY KEY (usuario_id, cancion_id),
    FOREIGN KEY (cancion_id) REFERENCES cancion(id) ON DELETE CASCADE
);

CREATE INDEX idx_usuario_cancion_added_at ON usuario_cancion(usuario_id, added_at);
CREATE INDEX idx_usuario_cancion_cancion_id ON usuario_cancion(cancion_id);
CREATE INDEX idx_usuario_cancion_sync_version ON usuario_cancion(sync_version);

ALTER TABLE cancion ADD COLUMN primer_usuario_id TEXT;
ALTER TABLE cancion ADD COLUMN acoustid_attempted_at TEXT;
ALTER TABLE cancion ADD COLUMN acoustid_no_match_at TEXT;
ALTER TABLE cancion ADD COLUMN acoustid_pending INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cancion ADD COLUMN acoustid_attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cancion ADD COLUMN pending_reconciliation INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cancion ADD COLUMN client_provisional_id TEXT;

CREATE INDEX idx_cancion_primer_usuario_id ON cancion(primer_usuario_id);
CREATE INDEX idx_cancion_acoustid_pending ON cancion(acoustid_pending, acoustid_attempts);
CREATE INDEX idx_cancion_pending_reconciliation ON cancion(pending_reconciliation) WHERE pending_reconciliation = 1;
