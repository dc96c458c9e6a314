-- foreign_keys: off
CREATE TABLE usuario_cancion_new (
    usuario_id TEXT NOT NULL,
    cancion_id TEXT NOT NULL,
    added_at TEXT NOT NULL DEFAULT (datetime('now', 'subsec')),
    source TEXT NOT NULL CHECK (source IN ('local_file', 'spotify_search', 'apple_music_search', 'spotify_playlist_import', 'apple_music_playlist_import', 'session_editor_quick_add', 'music_app_local_library_import')),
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

INSERT INTO usuario_cancion_new (rowid, usuario_id, cancion_id, added_at, source, path_relative, file_size_bytes, file_managed_by_app, sync_version, eliminado, eliminado_at, created_at, updated_at)
SELECT rowid, usuario_id, cancion_id, added_at, source, path_relative, file_size_bytes, file_managed_by_app, sync_version, eliminado, eliminado_at, created_at, updated_at
FROM usuario_cancion;

DROP TABLE usuario_cancion;
ALTER TABLE usuario_cancion_new RENAME TO usuario_cancion;

CREATE INDEX idx_usuario_cancion_added_at ON usuario_cancion(usuario_id, added_at);
CREATE INDEX idx_usuario_cancion_cancion_id ON usuario_cancion(cancion_id);
CREATE INDEX idx_usuario_cancion_sync_version ON usuario_cancion(sync_version);
