-- Pulled or held rows of one thing of the user's (a tag's text) that two devices made under two
-- ids, and the id this device keeps for the thing in their place: a link that names the one not
-- kept (a session's or collection's tag) is applied to the one kept, whenever it arrives, as on
-- every device that settled the two alike. Device-local; a user switch empties it with the
-- outbox.
CREATE TABLE sync_fila_duplicada (
    entidad_tipo TEXT NOT NULL,
    entidad_id TEXT NOT NULL,
    conservada_id TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (entidad_tipo, entidad_id)
);

CREATE INDEX idx_sync_fila_duplicada_conservada ON sync_fila_duplicada (entidad_tipo, conservada_id);
