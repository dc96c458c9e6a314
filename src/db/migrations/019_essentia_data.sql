ALTER TABLE cancion ADD COLUMN essentia_data TEXT;
