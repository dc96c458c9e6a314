ALTER TABLE portada_album ADD COLUMN imagen_url TEXT;
