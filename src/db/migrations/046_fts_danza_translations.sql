CREATE VIRTUAL TABLE fts_danza_traduccion USING fts5(
    nombre, alias, resumen, idioma UNINDEXED,
    content='danza_traduccion', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

INSERT INTO fts_danza_traduccion (fts_danza_traduccion) VALUES ('rebuild');

CREATE TRIGGER fts_danza_traduccion_ai AFTER INSERT ON danza_traduccion BEGIN
    INSERT INTO fts_danza_traduccion (rowid, nombre, alias, resumen, idioma) VALUES (NEW.rowid, NEW.nombre, NEW.alias, NEW.resumen, NEW.idioma);
END;

CREATE TRIGGER fts_danza_traduccion_au AFTER UPDATE ON danza_traduccion BEGIN
    INSERT INTO fts_danza_traduccion (fts_danza_traduccion, rowid, nombre, alias, resumen, idioma) VALUES ('delete', OLD.rowid, OLD.nombre, OLD.alias, OLD.resumen, OLD.idioma);
    INSERT INTO fts_danza_traduccion (rowid, nombre, alias, resumen, idioma) VALUES (NEW.rowid, NEW.nombre, NEW.alias, NEW.resumen, NEW.idioma);
END;

CREATE TRIGGER fts_danza_traduccion_ad AFTER DELETE ON danza_traduccion BEGIN
    INSERT INTO fts_danza_traduccion (fts_danza_traduccion, rowid, nombre, alias, resumen, idioma) VALUES ('delete', OLD.rowid, OLD.nombre, OLD.alias, OLD.resumen, OLD.idioma);
END;

CREATE VIRTUAL TABLE fts_danza_contenido_bloque_traduccion USING fts5(
    contenido, idioma UNINDEXED,
    content='danza_contenido_bloque_traduccion', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

INSERT INTO fts_danza_contenido_bloque_traduccion (fts_danza_contenido_bloque_traduccion) VALUES ('rebuild');

CREATE TRIGGER fts_dcbt_ai AFTER INSERT ON danza_contenido_bloque_traduccion BEGIN
    INSERT INTO fts_danza_contenido_bloque_traduccion (rowid, contenido, idioma) VALUES (NEW.rowid, NEW.contenido, NEW.idioma);
END;

CREATE TRIGGER fts_dcbt_au AFTER UPDATE ON danza_contenido_bloque_traduccion BEGIN
    INSERT INTO fts_danza_contenido_bloque_traduccion (fts_danza_contenido_bloque_traduccion, rowid, contenido, idioma) VALUES ('delete', OLD.rowid, OLD.contenido, OLD.idioma);
    INSERT INTO fts_danza_contenido_bloque_traduccion (rowid, contenido, idioma) VALUES (NEW.rowid, NEW.contenido, NEW.idioma);
END;

CREATE TRIGGER fts_dcbt_ad AFTER DELETE ON danza_contenido_bloque_traduccion BEGIN
    INSERT INTO fts_danza_contenido_bloque_traduccion (fts_danza_contenido_bloque_traduccion, rowid, contenido, idioma) VALUES ('delete', OLD.rowid, OLD.contenido, OLD.idioma);
END;
