-- Full-text indexes over the searchable text, kept in step by triggers on their content tables.

CREATE VIRTUAL TABLE fts_danza USING fts5(
    nombre, alias, resumen,
    content='danza', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER fts_danza_ai AFTER INSERT ON danza BEGIN
    INSERT INTO fts_danza (rowid, nombre, alias, resumen) VALUES (NEW.rowid, NEW.nombre, NEW.alias, NEW.resumen);
END;

CREATE TRIGGER fts_danza_au AFTER UPDATE ON danza BEGIN
    INSERT INTO fts_danza (fts_danza, rowid, nombre, alias, resumen) VALUES ('delete', OLD.rowid, OLD.nombre, OLD.alias, OLD.resumen);
    INSERT INTO fts_danza (rowid, nombre, alias, resumen) VALUES (NEW.rowid, NEW.nombre, NEW.alias, NEW.resumen);
END;

CREATE TRIGGER fts_danza_ad AFTER DELETE ON danza BEGIN
    INSERT INTO fts_danza (fts_danza, rowid, nombre, alias, resumen) VALUES ('delete', OLD.rowid, OLD.nombre, OLD.alias, OLD.resumen);
END;

CREATE VIRTUAL TABLE fts_danza_contenido_fuente USING fts5(
    descripcion_consigna, objetivos, proyeccion_existencial, efecto_regulador, elementos_poeticos, campo_semantico, sugerencias_advertencias, notas_ruziv, autores,
    content='danza_contenido_fuente', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER fts_dcf_ai AFTER INSERT ON danza_contenido_fuente BEGIN
    INSERT INTO fts_danza_contenido_fuente (rowid, descripcion_consigna, objetivos, proyeccion_existencial, efecto_regulador, elementos_poeticos, campo_semantico, sugerencias_advertencias, notas_ruziv, autores) VALUES (NEW.rowid, NEW.descripcion_consigna, NEW.objetivos, NEW.proyeccion_existencial, NEW.efecto_regulador, NEW.elementos_poeticos, NEW.campo_semantico, NEW.sugerencias_advertencias, NEW.notas_ruziv, NEW.autores);
END;

CREATE TRIGGER fts_dcf_au AFTER UPDATE ON danza_contenido_fuente BEGIN
    INSERT INTO fts_danza_contenido_fuente (fts_danza_contenido_fuente, rowid, descripcion_consigna, objetivos, proyeccion_existencial, efecto_regulador, elementos_poeticos, campo_semantico, sugerencias_advertencias, notas_ruziv, autores) VALUES ('delete', OLD.rowid, OLD.descripcion_consigna, OLD.objetivos, OLD.proyeccion_existencial, OLD.efecto_regulador, OLD.elementos_poeticos, OLD.campo_semantico, OLD.sugerencias_advertencias, OLD.notas_ruziv, OLD.autores);
    INSERT INTO fts_danza_contenido_fuente (rowid, descripcion_consigna, objetivos, proyeccion_existencial, efecto_regulador, elementos_poeticos, campo_semantico, sugerencias_advertencias, notas_ruziv, autores) VALUES (NEW.rowid, NEW.descripcion_consigna, NEW.objetivos, NEW.proyeccion_existencial, NEW.efecto_regulador, NEW.elementos_poeticos, NEW.campo_semantico, NEW.sugerencias_advertencias, NEW.notas_ruziv, NEW.autores);
END;

CREATE TRIGGER fts_dcf_ad AFTER DELETE ON danza_contenido_fuente BEGIN
    INSERT INTO fts_danza_contenido_fuente (fts_danza_contenido_fuente, rowid, descripcion_consigna, objetivos, proyeccion_existencial, efecto_regulador, elementos_poeticos, campo_semantico, sugerencias_advertencias, notas_ruziv, autores) VALUES ('delete', OLD.rowid, OLD.descripcion_consigna, OLD.objetivos, OLD.proyeccion_existencial, OLD.efecto_regulador, OLD.elementos_poeticos, OLD.campo_semantico, OLD.sugerencias_advertencias, OLD.notas_ruziv, OLD.autores);
END;

CREATE VIRTUAL TABLE fts_cancion USING fts5(
    titulo, album,
    content='cancion', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER fts_cancion_ai AFTER INSERT ON cancion BEGIN
    INSERT INTO fts_cancion (rowid, titulo, album) VALUES (NEW.rowid, NEW.titulo, NEW.album);
END;

CREATE TRIGGER fts_cancion_au AFTER UPDATE ON cancion BEGIN
    INSERT INTO fts_cancion (fts_cancion, rowid, titulo, album) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.album);
    INSERT INTO fts_cancion (rowid, titulo, album) VALUES (NEW.rowid, NEW.titulo, NEW.album);
END;

CREATE TRIGGER fts_cancion_ad AFTER DELETE ON cancion BEGIN
    INSERT INTO fts_cancion (fts_cancion, rowid, titulo, album) VALUES ('delete', OLD.rowid, OLD.titulo, OLD.album);
END;

CREATE VIRTUAL TABLE fts_artista USING fts5(
    nombre,
    content='artista', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER fts_artista_ai AFTER INSERT ON artista BEGIN
    INSERT INTO fts_artista (rowid, nombre) VALUES (NEW.rowid, NEW.nombre);
END;

CREATE TRIGGER fts_artista_au AFTER UPDATE ON artista BEGIN
    INSERT INTO fts_artista (fts_artista, rowid, nombre) VALUES ('delete', OLD.rowid, OLD.nombre);
    INSERT INTO fts_artista (rowid, nombre) VALUES (NEW.rowid, NEW.nombre);
END;

CREATE TRIGGER fts_artista_ad AFTER DELETE ON artista BEGIN
    INSERT INTO fts_artista (fts_artista, rowid, nombre) VALUES ('delete', OLD.rowid, OLD.nombre);
END;

CREATE VIRTUAL TABLE fts_sesion USING fts5(
    titulo, descripcion,
    content='sesion', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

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

CREATE VIRTUAL TABLE fts_tag USING fts5(
    texto,
    content='tag', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER fts_tag_ai AFTER INSERT ON tag BEGIN
    INSERT INTO fts_tag (rowid, texto) VALUES (NEW.rowid, NEW.texto);
END;

CREATE TRIGGER fts_tag_au AFTER UPDATE ON tag BEGIN
    INSERT INTO fts_tag (fts_tag, rowid, texto) VALUES ('delete', OLD.rowid, OLD.texto);
    INSERT INTO fts_tag (rowid, texto) VALUES (NEW.rowid, NEW.texto);
END;

CREATE TRIGGER fts_tag_ad AFTER DELETE ON tag BEGIN
    INSERT INTO fts_tag (fts_tag, rowid, texto) VALUES ('delete', OLD.rowid, OLD.texto);
END;
