-- The rebuild of the session table took its triggers with it.
CREATE TRIGGER fts_sesion_ai AFTER INSERT ON sesion BEGIN
    INSERT INTO fts_sesion (rowid, titulo, descripcion) VALUES (NEW.rowid, NEW.titulo, NEW.descripcion);
END;

CREATE TRIGGER fts_sesion_au AFTER UPDATE ON sesion BEGIN
    INSERT INTO fts_sesion (fts_sesion, rowid, titulo, descripcion) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.descripcion);
    INSERT INTO fts_sesion (rowid, titulo, descripcion) VALUES (NEW.rowid, NEW.titulo, NEW.descripcion);
END;

CREATE TRIGGER fts_sesion_ad AFTER DELETE ON sesion BEGIN
    INSERT INTO fts_sesion (fts_sesion, rowid, titulo, descripcion) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.descripcion);
END;

INSERT INTO fts_sesion (fts_sesion) VALUES ('rebuild');
