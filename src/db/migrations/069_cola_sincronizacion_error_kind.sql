ALTER TABLE cola_sincronizacion ADD COLUMN ultimo_error_kind TEXT;
