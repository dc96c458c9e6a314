-- The time of the latest change a queued row holds, which the push sends as the entry's
-- updated_at and the server compares to keep the last write; created_at stays the time the row
-- was first queued, which orders the queue. A row queued before takes the change time its data
-- names (the record's updated_at, or a deletion's eliminado_at), else its queue time.
ALTER TABLE cola_sincronizacion ADD COLUMN updated_at TEXT;
UPDATE cola_sincronizacion SET updated_at = COALESCE(
    CASE WHEN json_valid(datos) THEN
        CASE WHEN json_type(datos, '$.updated_at') = 'text' THEN json_extract(datos, '$.updated_at')
             WHEN json_type(datos, '$.eliminado_at') = 'text' THEN json_extract(datos, '$.eliminado_at') END
    END,
    created_at);
