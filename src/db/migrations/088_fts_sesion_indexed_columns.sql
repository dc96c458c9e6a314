-- The session index is rewritten only by updates that name an indexed column: touching a
-- session's time as its items change, storing its image or its estimated length leaves its
-- full-text entry as it is.
DROP TRIGGER fts_sesion_au;

CREATE TRIGGER fts_sesion_au AFTER UPDATE OF titulo, descripcion ON sesion BEGIN
    INSERT INTO fts_sesion (fts_sesion, rowid, titulo, descripcion) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.descripcion);
    INSERT INTO fts_sesion (rowid, titulo, descripcion) VALUES (NEW.rowid, NEW.titulo, NEW.descripcion);
END;
