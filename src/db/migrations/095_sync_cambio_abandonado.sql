-- Changes this device gave up after the server refused them past the retry budget: the outbox
-- row is gone, and the device waits for the server's row of the entity, which its type's next
-- pull brings again. Until then the device's own row is not one the server holds (a deletion
-- given up is no deletion of the server's, and rows under it do not follow it). Kept until the
-- server's row is applied here, a newer change of the device's own is answered, or the type's
-- pull reaches its end without the row (the server holds none); the change is then recorded as
-- a version conflict, so that the user learns it did not take. Device-local; a user switch
-- empties it with the outbox.
CREATE TABLE sync_cambio_abandonado (
    entidad_tipo TEXT NOT NULL,
    entidad_id TEXT NOT NULL,
    datos TEXT NOT NULL,
    ultimo_error_kind TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (entidad_tipo, entidad_id)
);
