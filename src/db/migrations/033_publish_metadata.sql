ALTER TABLE coleccion ADD COLUMN nivel_id INTEGER REFERENCES nivel(id);
ALTER TABLE coleccion ADD COLUMN cadena_autoria TEXT;

CREATE TABLE coleccion_tag (
    coleccion_id TEXT NOT NULL REFERENCES coleccion(id) ON DELETE CASCADE,
    tag_id TEXT NOT NULL REFERENCES tag(id) ON DELETE CASCADE,
    PRIMARY KEY (coleccion_id, tag_id)
);

CREATE INDEX idx_coleccion_tag_coleccion ON coleccion_tag(coleccion_id);
CREATE INDEX idx_coleccion_tag_tag ON coleccion_tag(tag_id);

ALTER TABLE elenco ADD COLUMN es_publica INTEGER NOT NULL DEFAULT 0;
ALTER TABLE usuario ADD COLUMN publicacion_avisada INTEGER NOT NULL DEFAULT 0;
