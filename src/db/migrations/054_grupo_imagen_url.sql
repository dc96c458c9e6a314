ALTER TABLE grupo ADD COLUMN imagen_url TEXT;
