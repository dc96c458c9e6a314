-- foreign_keys: off
-- One notes column in place of the public and the private note; where both exist the public
-- one comes first, then a blank line, then the private one.
CREATE TABLE sesion_new (
    id TEXT PRIMARY KEY,
    titulo TEXT NOT NULL,
    descripcion TEXT,
    imagen BLOB,
    fecha TEXT,
    linea_vivencial_principal_id INTEGER REFERENCES linea_vivencia(id),
    nivel_id INTEGER REFERENCES nivel(id),
    notas_generales TEXT,
    es_publica INTEGER NOT NULL DEFAULT 0,
    es_colaborativa INTEGER NOT NULL DEFAULT 0,
    cadena_autoria TEXT,
    duracion_estimada_segundos INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

INSERT INTO sesion_new (rowid, id, titulo, descripcion, imagen, fecha, linea_vivencial_principal_id, nivel_id, notas_generales, es_publica, es_colaborativa, cadena_autoria, duracion_estimada_segundos, created_at, updated_at, sync_version, eliminado, eliminado_at)
SELECT rowid, id, titulo, descripcion, imagen, fecha, linea_vivencial_principal_id, nivel_id,
       CASE WHEN nullif(nota_publica, '') IS NOT NULL AND nullif(nota_privada, '') IS NOT NULL
            THEN nota_publica || char(10, 10) || nota_privada
            ELSE coalesce(nullif(nota_publica, ''), nullif(nota_privada, ''), nota_publica, nota_privada) END,
       es_publica, es_colaborativa, cadena_autoria, duracion_estimada_segundos, created_at, updated_at, sync_version, eliminado, eliminado_at
FROM sesion;

DROP TABLE sesion;
ALTER TABLE sesion_new RENAME TO sesion;

CREATE INDEX idx_sesion_updated ON sesion(updated_at);

CREATE TABLE item_sesion_new (
    id TEXT PRIMARY KEY,
    sesion_id TEXT NOT NULL REFERENCES sesion(id),
    posicion INTEGER NOT NULL,
    danza_id TEXT REFERENCES danza(id),
    cancion_id TEXT REFERENCES cancion(id),
    es_sin_musica INTEGER NOT NULL DEFAULT 0,
    notas TEXT,
    marcador_inicio_seg REAL NOT NULL DEFAULT 0,
    marcador_fin_seg REAL,
    fade_in_activo INTEGER NOT NULL DEFAULT 0,
    fade_in_segundos REAL NOT NULL DEFAULT 0,
    fade_out_activo INTEGER NOT NULL DEFAULT 0,
    fade_out_segundos REAL NOT NULL DEFAULT 0,
    bucle_activo INTEGER NOT NULL DEFAULT 0,
    bucle_repeticiones INTEGER,
    bucle_fades_entre_rep INTEGER NOT NULL DEFAULT 0,
    fase_curva_id INTEGER REFERENCES fase_curva(id),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

INSERT INTO item_sesion_new (rowid, id, sesion_id, posicion, danza_id, cancion_id, es_sin_musica, notas, marcador_inicio_seg, marcador_fin_seg, fade_in_activo, fade_in_segundos, fade_out_activo, fade_out_segundos, bucle_activo, bucle_repeticiones, bucle_fades_entre_rep, fase_curva_id, created_at, updated_at, sync_version, eliminado, eliminado_at)
SELECT rowid, id, sesion_id, posicion, danza_id, cancion_id, es_sin_musica,
       CASE WHEN nullif(nota_publica, '') IS NOT NULL AND nullif(nota_privada, '') IS NOT NULL
            THEN nota_publica || char(10, 10) || nota_privada
            ELSE coalesce(nullif(nota_publica, ''), nullif(nota_privada, ''), nota_publica, nota_privada) END,
       marcador_inicio_seg, marcador_fin_seg, fade_in_activo, fade_in_segundos, fade_out_activo, fade_out_segundos, bucle_activo, bucle_repeticiones, bucle_fades_entre_rep, fase_curva_id, created_at, updated_at, sync_version, eliminado, eliminado_at
FROM item_sesion;

DROP TABLE item_sesion;
ALTER TABLE item_sesion_new RENAME TO item_sesion;

CREATE INDEX idx_item_sesion_posicion ON item_sesion(sesion_id, posicion);
