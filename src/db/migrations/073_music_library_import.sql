CREATE TABLE music_app_pista_cancion (
    usuario_id TEXT NOT NULL,
    persistent_id TEXT NOT NULL,
    cancion_id TEXT NOT NULL,
    ruta_origen TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (usuario_id, persistent_id)
);

CREATE TABLE sesion_portada_pendiente (
    sesion_id TEXT PRIMARY KEY,
    ruta_archivo TEXT NOT NULL,
    intentos INTEGER NOT NULL DEFAULT 0,
    ultimo_error TEXT,
    created_at TEXT NOT NULL
);
