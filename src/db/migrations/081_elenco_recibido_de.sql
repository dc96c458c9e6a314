ALTER TABLE elenco ADD COLUMN recibido_de_usuario_id TEXT;
ALTER TABLE elenco ADD COLUMN recibido_de_nombre TEXT;
