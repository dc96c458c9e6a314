ALTER TABLE cancion ADD COLUMN enrichment_attempted_at TEXT;
