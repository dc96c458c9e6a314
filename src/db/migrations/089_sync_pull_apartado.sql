-- Pulled rows that could not be written into their tables (a parent missing here, a column the
-- table needs that the server did not send): kept whole so that nothing the server sent is lost
-- while the type's pull watermark moves past them, tried again at every pull, and shown by the
-- sync status until one of them applies or a newer copy of the row replaces it. Device-local;
-- a user switch empties it with the outbox.
CREATE TABLE sync_pull_apartado (
    entidad_tipo TEXT NOT NULL,
    entidad_id TEXT NOT NULL,
    sync_version INTEGER NOT NULL,
    entidad TEXT NOT NULL,
    ultimo_error TEXT NOT NULL,
    intentos INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (entidad_tipo, entidad_id)
);
