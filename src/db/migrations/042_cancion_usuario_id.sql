ALTER TABLE cancion ADD COLUMN usuario_id TEXT;

CREATE INDEX idx_cancion_usuario_id ON cancion(usuario_id) WHERE usuario_id IS NOT NULL;
