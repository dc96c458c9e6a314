-- A dance's description becomes keyed blocks per source instead of one column per section.
CREATE TABLE contenido_bloque_catalogo (
    clave TEXT NOT NULL PRIMARY KEY,
    titulo_display TEXT NOT NULL,
    orden_default INTEGER NOT NULL
);

INSERT OR IGNORE INTO contenido_bloque_catalogo (clave, titulo_display, orden_default) VALUES
    ('resumen', 'Resumen', 1),
    ('definicion', 'Definición', 2),
    ('descripcion_consigna', 'Descripción / Consigna', 3),
    ('objetivos', 'Objetivos', 4),
    ('proyeccion_existencial', 'Proyección existencial', 5),
    ('efecto_regulador', 'Efecto regulador', 6),
    ('elementos_poeticos', 'Elementos poéticos', 7),
    ('campo_semantico', 'Campo semántico', 8),
    ('historia_contexto', 'Historia y contexto', 9),
    ('etapas_secuencia', 'Etapas de la danza', 10),
    ('observaciones', 'Observaciones', 11),
    ('sugerencias_advertencias', 'Sugerencias y advertencias', 12),
    ('notas_ruziv', 'Notas RUZIV', 13),
    ('nivel_recomendado', 'Nivel recomendado', 14),
    ('momento_curva', 'Momento en la curva', 15),
    ('autores', 'Autoría', 16);

CREATE TABLE danza_contenido_bloque (
    id TEXT NOT NULL PRIMARY KEY,
    contenido_fuente_id TEXT NOT NULL REFERENCES danza_contenido_fuente(id) ON DELETE CASCADE,
    clave TEXT NOT NULL,
    contenido TEXT NOT NULL,
    orden INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (contenido_fuente_id, clave)
);

CREATE INDEX idx_contenido_bloque_fuente ON danza_contenido_bloque(contenido_fuente_id);

CREATE TABLE danza_contenido_bloque_traduccion (
    contenido_bloque_id TEXT NOT NULL REFERENCES danza_contenido_bloque(id) ON DELETE CASCADE,
    idioma TEXT NOT NULL,
    contenido TEXT NOT NULL,
    PRIMARY KEY (contenido_bloque_id, idioma)
);

WITH campo (fuente_id, clave, contenido, created_at, updated_at) AS (
    SELECT id, 'descripcion_consigna', descripcion_consigna, created_at, updated_at FROM danza_contenido_fuente
    UNION ALL SELECT id, 'objetivos', objetivos, created_at, updated_at FROM danza_contenido_fuente
    UNION ALL SELECT id, 'proyeccion_existencial', proyeccion_existencial, created_at, updated_at FROM danza_contenido_fuente
    UNION ALL SELECT id, 'efecto_regulador', efecto_regulador, created_at, updated_at FROM danza_contenido_fuente
    UNION ALL SELECT id, 'elementos_poeticos', elementos_poeticos, created_at, updated_at FROM danza_contenido_fuente
    UNION ALL SELECT id, 'campo_semantico', campo_semantico, created_at, updated_at FROM danza_contenido_fuente
    UNION ALL SELECT id, 'sugerencias_advertencias', sugerencias_advertencias, created_at, updated_at FROM danza_contenido_fuente
    UNION ALL SELECT id, 'notas_ruziv', notas_ruziv, created_at, updated_at FROM danza_contenido_fuente
    UNION ALL SELECT id, 'autores', autores, created_at, updated_at FROM danza_contenido_fuente
)
INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, orden, created_at, updated_at)
SELECT 'dcb-' || lower(hex(randomblob(8))), c.fuente_id, c.clave, c.contenido, k.orden_default, c.created_at, c.updated_at
FROM campo c
JOIN contenido_bloque_catalogo k ON k.clave = c.clave
WHERE c.contenido <> '';

WITH campo (fuente_id, clave, contenido, idioma) AS (
    SELECT contenido_fuente_id, 'descripcion_consigna', descripcion_consigna, idioma FROM danza_contenido_fuente_traduccion
    UNION ALL SELECT contenido_fuente_id, 'objetivos', objetivos, idioma FROM danza_contenido_fuente_traduccion
    UNION ALL SELECT contenido_fuente_id, 'proyeccion_existencial', proyeccion_existencial, idioma FROM danza_contenido_fuente_traduccion
    UNION ALL SELECT contenido_fuente_id, 'efecto_regulador', efecto_regulador, idioma FROM danza_contenido_fuente_traduccion
    UNION ALL SELECT contenido_fuente_id, 'elementos_poeticos', elementos_poeticos, idioma FROM danza_contenido_fuente_traduccion
    UNION ALL SELECT contenido_fuente_id, 'campo_semantico', campo_semantico, idioma FROM danza_contenido_fuente_traduccion
    UNION ALL SELECT contenido_fuente_id, 'sugerencias_advertencias', sugerencias_advertencias, idioma FROM danza_contenido_fuente_traduccion
    UNION ALL SELECT contenido_fuente_id, 'notas_ruziv', notas_ruziv, idioma FROM danza_contenido_fuente_traduccion
    UNION ALL SELECT contenido_fuente_id, 'autores', autores, idioma FROM danza_contenido_fuente_traduccion
)
INSERT OR IGNORE INTO danza_contenido_bloque_traduccion (contenido_bloque_id, idioma, contenido)
SELECT b.id, c.idioma, c.contenido
FROM campo c
JOIN danza_contenido_bloque b ON b.contenido_fuente_id = c.fuente_id AND b.clave = c.clave
WHERE c.contenido <> '';

DROP TRIGGER fts_dcf_ai;
DROP TRIGGER fts_dcf_au;
DROP TRIGGER fts_dcf_ad;
DROP TABLE fts_danza_contenido_fuente;

ALTER TABLE danza_contenido_fuente DROP COLUMN descripcion_consigna;
ALTER TABLE danza_contenido_fuente DROP COLUMN objetivos;
ALTER TABLE danza_contenido_fuente DROP COLUMN proyeccion_existencial;
ALTER TABLE danza_contenido_fuente DROP COLUMN efecto_regulador;
ALTER TABLE danza_contenido_fuente DROP COLUMN elementos_poeticos;
ALTER TABLE danza_contenido_fuente DROP COLUMN campo_semantico;
ALTER TABLE danza_contenido_fuente DROP COLUMN sugerencias_advertencias;
ALTER TABLE danza_contenido_fuente DROP COLUMN notas_ruziv;
ALTER TABLE danza_contenido_fuente DROP COLUMN autores;

DROP TABLE danza_contenido_fuente_traduccion;

CREATE VIRTUAL TABLE fts_danza_contenido_bloque USING fts5(
    contenido,
    content='danza_contenido_bloque', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);

INSERT INTO fts_danza_contenido_bloque (fts_danza_contenido_bloque) VALUES ('rebuild');

CREATE TRIGGER fts_dcb_ai AFTER INSERT ON danza_contenido_bloque BEGIN
    INSERT INTO fts_danza_contenido_bloque (rowid, contenido) VALUES (NEW.rowid, NEW.contenido);
END;

CREATE TRIGGER fts_dcb_au AFTER UPDATE ON danza_contenido_bloque BEGIN
    INSERT INTO fts_danza_contenido_bloque (fts_danza_contenido_bloque, rowid, contenido) VALUES ('delete', OLD.rowid, OLD.contenido);
    INSERT INTO fts_danza_contenido_bloque (rowid, contenido) VALUES (NEW.rowid, NEW.contenido);
END;

CREATE TRIGGER fts_dcb_ad AFTER DELETE ON danza_contenido_bloque BEGIN
    INSERT INTO fts_danza_contenido_bloque (fts_danza_contenido_bloque, rowid, contenido) VALUES ('delete', OLD.rowid, OLD.contenido);
END;

ALTER TABLE cancion ADD COLUMN compositor TEXT;
ALTER TABLE asociacion_danza_cancion ADD COLUMN notas_asociacion TEXT;
ALTER TABLE asociacion_danza_cancion ADD COLUMN musica_propuesta_por TEXT;
