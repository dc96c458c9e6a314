-- foreign_keys: off
-- The new table takes the old one's name at the end, so the references of meetings and rates
-- keep pointing at it.
CREATE TABLE grupo_curso_new (
    id TEXT PRIMARY KEY,
    grupo_id TEXT NOT NULL REFERENCES grupo(id),
    nombre TEXT NOT NULL,
    inicio TEXT NOT NULL,
    fin TEXT NOT NULL,
    frecuencia TEXT NOT NULL CHECK (frecuencia IN ('semanal', 'quincenal', 'semanas_mes', 'a_mano', 'puntual')),
    dia_semana TEXT,
    semanas_mes TEXT,
    hora TEXT,
    bloques TEXT NOT NULL DEFAULT '[]',
    repartos TEXT NOT NULL DEFAULT '[]',
    tramos TEXT NOT NULL DEFAULT '[]',
    pausas TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

INSERT INTO grupo_curso_new (rowid, id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, semanas_mes, hora, bloques, repartos, created_at, updated_at, sync_version, eliminado, eliminado_at)
SELECT rowid, id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, semanas_mes, hora, bloques, repartos, created_at, updated_at, sync_version, eliminado, eliminado_at
FROM grupo_curso;

DROP TABLE grupo_curso;
ALTER TABLE grupo_curso_new RENAME TO grupo_curso;

CREATE INDEX idx_grupo_curso_grupo ON grupo_curso(grupo_id);

ALTER TABLE grupo_encuentro ADD COLUMN movido_desde TEXT;
