ALTER TABLE elenco ADD COLUMN importada_de_id TEXT;
