-- A full-text entry is rewritten only when its text changes: an update that names none of the
-- index's columns (a synced row's version written back, a date, a flag), or that stores them as
-- they were (a pulled row applied again), leaves the entry as it is instead of deleting and
-- inserting it again and merging the index's segments for each row a sync marks or applies.

DROP TRIGGER fts_danza_au;

CREATE TRIGGER fts_danza_au AFTER UPDATE OF nombre, alias, resumen ON danza
WHEN OLD.nombre IS NOT NEW.nombre
    OR OLD.alias IS NOT NEW.alias
    OR OLD.resumen IS NOT NEW.resumen BEGIN
    INSERT INTO fts_danza (fts_danza, rowid, nombre, alias, resumen) VALUES ('delete', OLD.rowid, OLD.nombre, OLD.alias, OLD.resumen);
    INSERT INTO fts_danza (rowid, nombre, alias, resumen) VALUES (NEW.rowid, NEW.nombre, NEW.alias, NEW.resumen);
END;

DROP TRIGGER fts_artista_au;

CREATE TRIGGER fts_artista_au AFTER UPDATE OF nombre ON artista
WHEN OLD.nombre IS NOT NEW.nombre BEGIN
    INSERT INTO fts_artista (fts_artista, rowid, nombre) VALUES ('delete', OLD.rowid, OLD.nombre);
    INSERT INTO fts_artista (rowid, nombre) VALUES (NEW.rowid, NEW.nombre);
END;

DROP TRIGGER fts_sesion_au;

CREATE TRIGGER fts_sesion_au AFTER UPDATE OF titulo, descripcion ON sesion
WHEN OLD.titulo IS NOT NEW.titulo
    OR OLD.descripcion IS NOT NEW.descripcion BEGIN
    INSERT INTO fts_sesion (fts_sesion, rowid, titulo, descripcion) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.descripcion);
    INSERT INTO fts_sesion (rowid, titulo, descripcion) VALUES (NEW.rowid, NEW.titulo, NEW.descripcion);
END;

DROP TRIGGER fts_tag_au;

CREATE TRIGGER fts_tag_au AFTER UPDATE OF texto ON tag
WHEN OLD.texto IS NOT NEW.texto BEGIN
    INSERT INTO fts_tag (fts_tag, rowid, texto) VALUES ('delete', OLD.rowid, OLD.texto);
    INSERT INTO fts_tag (rowid, texto) VALUES (NEW.rowid, NEW.texto);
END;

DROP TRIGGER fts_cancion_au;

CREATE TRIGGER fts_cancion_au AFTER UPDATE OF titulo, album, artistas_concat ON cancion
WHEN OLD.titulo IS NOT NEW.titulo
    OR OLD.album IS NOT NEW.album
    OR OLD.artistas_concat IS NOT NEW.artistas_concat BEGIN
    INSERT INTO fts_cancion (fts_cancion, rowid, titulo, album, artistas_concat) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.album, OLD.artistas_concat);
    INSERT INTO fts_cancion (rowid, titulo, album, artistas_concat) VALUES (NEW.rowid, NEW.titulo, NEW.album, NEW.artistas_concat);
END;

DROP TRIGGER fts_dcb_au;

CREATE TRIGGER fts_dcb_au AFTER UPDATE OF contenido ON danza_contenido_bloque
WHEN OLD.contenido IS NOT NEW.contenido BEGIN
    INSERT INTO fts_danza_contenido_bloque (fts_danza_contenido_bloque, rowid, contenido) VALUES ('delete', OLD.rowid, OLD.contenido);
    INSERT INTO fts_danza_contenido_bloque (rowid, contenido) VALUES (NEW.rowid, NEW.contenido);
END;

DROP TRIGGER fts_danza_traduccion_au;

CREATE TRIGGER fts_danza_traduccion_au AFTER UPDATE OF nombre, alias, resumen, idioma ON danza_traduccion
WHEN OLD.nombre IS NOT NEW.nombre
    OR OLD.alias IS NOT NEW.alias
    OR OLD.resumen IS NOT NEW.resumen
    OR OLD.idioma IS NOT NEW.idioma BEGIN
    INSERT INTO fts_danza_traduccion (fts_danza_traduccion, rowid, nombre, alias, resumen, idioma) VALUES ('delete', OLD.rowid, OLD.nombre, OLD.alias, OLD.resumen, OLD.idioma);
    INSERT INTO fts_danza_traduccion (rowid, nombre, alias, resumen, idioma) VALUES (NEW.rowid, NEW.nombre, NEW.alias, NEW.resumen, NEW.idioma);
END;

DROP TRIGGER fts_dcbt_au;

CREATE TRIGGER fts_dcbt_au AFTER UPDATE OF contenido, idioma ON danza_contenido_bloque_traduccion
WHEN OLD.contenido IS NOT NEW.contenido
    OR OLD.idioma IS NOT NEW.idioma BEGIN
    INSERT INTO fts_danza_contenido_bloque_traduccion (fts_danza_contenido_bloque_traduccion, rowid, contenido, idioma) VALUES ('delete', OLD.rowid, OLD.contenido, OLD.idioma);
    INSERT INTO fts_danza_contenido_bloque_traduccion (rowid, contenido, idioma) VALUES (NEW.rowid, NEW.contenido, NEW.idioma);
END;
