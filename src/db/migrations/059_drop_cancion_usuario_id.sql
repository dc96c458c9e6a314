DROP INDEX idx_cancion_usuario_id;
ALTER TABLE cancion DROP COLUMN usuario_id;
