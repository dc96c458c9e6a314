-- The artists' names are kept on the song so that one full-text query matches title, album
-- and artists together.
DROP TRIGGER fts_cancion_ai;
DROP TRIGGER fts_cancion_au;
DROP TRIGGER fts_cancion_ad;
DROP TABLE fts_cancion;

ALTER TABLE cancion ADD COLUMN artistas_concat TEXT NOT NULL DEFAULT '';

UPDATE cancion SET artistas_concat = coalesce((
        SELECT group_concat(a.nombre, ' ' ORDER BY ca.orden, ca.rol)
        FROM cancion_artista ca
        JOIN artista a ON a.id = ca.artista_id
        WHERE ca.cancion_id = cancion.id), '');

CREATE TRIGGER cancion_artista_ai_concat AFTER INSERT ON cancion_artista BEGIN
    UPDATE cancion SET artistas_concat = coalesce((
        SELECT group_concat(a.nombre, ' ' ORDER BY ca.orden, ca.rol)
        FROM cancion_artista ca
        JOIN artista a ON a.id = ca.artista_id
        WHERE ca.cancion_id = NEW.cancion_id), '')
    WHERE id = NEW.cancion_id;
END;

CREATE TRIGGER cancion_artista_au_concat AFTER UPDATE ON cancion_artista BEGIN
    UPDATE cancion SET artistas_concat = coalesce((
        SELECT group_concat(a.nombre, ' ' ORDER BY ca.orden, ca.rol)
        FROM cancion_artista ca
        JOIN artista a ON a.id = ca.artista_id
        WHERE ca.cancion_id = NEW.cancion_id), '')
    WHERE id = NEW.cancion_id;
END;

CREATE TRIGGER cancion_artista_ad_concat AFTER DELETE ON cancion_artista BEGIN
    UPDATE cancion SET artistas_concat = coalesce((
        SELECT group_concat(a.nombre, ' ' ORDER BY ca.orden, ca.rol)
        FROM cancion_artista ca
        JOIN artista a ON a.id = ca.artista_id
        WHERE ca.cancion_id = OLD.cancion_id), '')
    WHERE id = OLD.cancion_id;
END;

CREATE TRIGGER artista_au_recalc_concat AFTER UPDATE OF nombre ON artista
WHEN OLD.nombre IS NOT NEW.nombre BEGIN
    UPDATE cancion SET artistas_concat = coalesce((
        SELECT group_concat(a.nombre, ' ' ORDER BY ca.orden, ca.rol)
        FROM cancion_artista ca
        JOIN artista a ON a.id = ca.artista_id
        WHERE ca.cancion_id = cancion.id), '')
    WHERE id IN (SELECT cancion_id FROM cancion_artista WHERE artista_id = NEW.id);
END;

CREATE VIRTUAL TABLE fts_cancion USING fts5(
    titulo, album, artistas_concat,
    content='cancion', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

INSERT INTO fts_cancion (fts_cancion) VALUES ('rebuild');

CREATE TRIGGER fts_cancion_ai AFTER INSERT ON cancion BEGIN
    INSERT INTO fts_cancion (rowid, titulo, album, artistas_concat) VALUES (NEW.rowid, NEW.titulo, NEW.album, NEW.artistas_concat);
END;

CREATE TRIGGER fts_cancion_au AFTER UPDATE ON cancion BEGIN
    INSERT INTO fts_cancion (fts_cancion, rowid, titulo, album, artistas_concat) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.album, OLD.artistas_concat);
    INSERT INTO fts_cancion (rowid, titulo, album, artistas_concat) VALUES (NEW.rowid, NEW.titulo, NEW.album, NEW.artistas_concat);
END;

CREATE TRIGGER fts_cancion_ad AFTER DELETE ON cancion BEGIN
    INSERT INTO fts_cancion (fts_cancion, rowid, titulo, album, artistas_concat) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.album, OLD.artistas_concat);
END;
