-- A session's items are read by position and then by id, since two devices can each give an
-- item the same position; the index on the session and the position holds the id as well, so
-- that the item list and the session summaries read the items in that order without sorting.
DROP INDEX IF EXISTS idx_item_sesion_posicion;
CREATE INDEX idx_item_sesion_posicion ON item_sesion(sesion_id, posicion, id);
