ALTER TABLE cancion ADD COLUMN media_attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cancion ADD COLUMN media_attempted_at TEXT;

CREATE INDEX idx_cancion_media_orphan ON cancion(media_attempts, portada_album_id) WHERE portada_album_id IS NULL;
