ALTER TABLE usuario ADD COLUMN foto_url TEXT;
