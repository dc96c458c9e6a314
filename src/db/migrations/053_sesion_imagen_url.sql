ALTER TABLE sesion ADD COLUMN imagen_url TEXT;
