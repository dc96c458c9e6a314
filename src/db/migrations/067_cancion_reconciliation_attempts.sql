ALTER TABLE cancion ADD COLUMN reconciliation_attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cancion ADD COLUMN reconciliation_last_error TEXT;
