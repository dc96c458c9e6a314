-- The song index is rewritten only by updates that name an indexed column: storing a link, a
-- cover or a flag on a song leaves its full-text entry as it is.
DROP TRIGGER fts_cancion_au;

CREATE TRIGGER fts_cancion_au AFTER UPDATE OF titulo, album, artistas_concat ON cancion BEGIN
    INSERT INTO fts_cancion (fts_cancion, rowid, titulo, album, artistas_concat) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.album, OLD.artistas_concat);
    INSERT INTO fts_cancion (rowid, titulo, album, artistas_concat) VALUES (NEW.rowid, NEW.titulo, NEW.album, NEW.artistas_concat);
END;
