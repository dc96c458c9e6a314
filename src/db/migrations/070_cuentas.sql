-- Bookkeeping: courses with their calendar and rates, charges, expenses and recurring expenses.
CREATE TABLE grupo_curso (
    id TEXT PRIMARY KEY,
    grupo_id TEXT NOT NULL REFERENCES grupo(id),
    nombre TEXT NOT NULL,
    inicio TEXT NOT NULL,
    fin TEXT NOT NULL,
    frecuencia TEXT NOT NULL CHECK (frecuencia IN ('semanal', 'quincenal', 'semanas_mes', 'puntual')),
    dia_semana TEXT,
    semanas_mes TEXT,
    hora TEXT,
    bloques TEXT NOT NULL DEFAULT '[]',
    repartos TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_grupo_curso_grupo ON grupo_curso(grupo_id);

CREATE TABLE grupo_encuentro (
    id TEXT PRIMARY KEY,
    curso_id TEXT NOT NULL REFERENCES grupo_curso(id),
    fecha TEXT NOT NULL,
    extra INTEGER NOT NULL DEFAULT 0,
    cancelado INTEGER NOT NULL DEFAULT 0,
    celebrado INTEGER NOT NULL DEFAULT 0,
    nota TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_grupo_encuentro_curso ON grupo_encuentro(curso_id, fecha);

CREATE TABLE tarifa (
    id TEXT PRIMARY KEY,
    curso_id TEXT NOT NULL REFERENCES grupo_curso(id),
    nombre TEXT NOT NULL,
    modalidad TEXT NOT NULL CHECK (modalidad IN ('mensual', 'bloque', 'curso', 'clase_suelta')),
    importe_centimos INTEGER NOT NULL CHECK (importe_centimos >= 0),
    predeterminada INTEGER NOT NULL DEFAULT 0,
    orden INTEGER NOT NULL DEFAULT 0,
    archivada INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_tarifa_curso ON tarifa(curso_id);

CREATE TABLE cuota (
    id TEXT PRIMARY KEY,
    grupo_id TEXT NOT NULL REFERENCES grupo(id),
    alumno_id TEXT NOT NULL REFERENCES alumno(id),
    curso_id TEXT,
    tarifa_id TEXT,
    tipo TEXT NOT NULL CHECK (tipo IN ('mensual', 'bloque', 'curso', 'clase', 'cargo')),
    clave_periodo TEXT NOT NULL,
    periodo_inicio TEXT NOT NULL,
    periodo_fin TEXT NOT NULL,
    concepto TEXT NOT NULL,
    importe_centimos INTEGER,
    importe_base_centimos INTEGER,
    estado TEXT NOT NULL DEFAULT 'activa' CHECK (estado IN ('activa', 'perdonada')),
    motivo TEXT,
    recordada_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_cuota_grupo_alumno ON cuota(grupo_id, alumno_id, periodo_inicio);

CREATE TABLE gasto_recurrente (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    grupo_id TEXT REFERENCES grupo(id),
    categoria TEXT NOT NULL CHECK (categoria IN ('sala', 'formacion', 'supervision', 'seguro', 'musica', 'material', 'asociacion', 'publicidad', 'desplazamiento', 'reparto', 'otros')),
    concepto TEXT NOT NULL,
    proveedor TEXT,
    importe_centimos INTEGER NOT NULL CHECK (importe_centimos >= 0),
    cadencia TEXT NOT NULL CHECK (cadencia IN ('mensual', 'trimestral', 'anual', 'bloque', 'por_encuentro')),
    inicio TEXT NOT NULL,
    fin TEXT,
    dia_vencimiento INTEGER,
    metodo TEXT CHECK (metodo IN ('efectivo', 'bizum', 'transferencia', 'tarjeta', 'otro')),
    activo INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_gasto_recurrente_usuario ON gasto_recurrente(usuario_id);

CREATE TABLE gasto (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    grupo_id TEXT REFERENCES grupo(id),
    categoria TEXT NOT NULL CHECK (categoria IN ('sala', 'formacion', 'supervision', 'seguro', 'musica', 'material', 'asociacion', 'publicidad', 'desplazamiento', 'reparto', 'otros')),
    concepto TEXT NOT NULL,
    proveedor TEXT,
    importe_centimos INTEGER NOT NULL CHECK (importe_centimos >= 0),
    fecha TEXT NOT NULL,
    metodo TEXT CHECK (metodo IN ('efectivo', 'bizum', 'transferencia', 'tarjeta', 'otro')),
    periodo_inicio TEXT,
    periodo_fin TEXT,
    estado TEXT NOT NULL DEFAULT 'pagado' CHECK (estado IN ('pagado', 'previsto')),
    recurrente_id TEXT,
    notas TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_gasto_usuario_fecha ON gasto(usuario_id, fecha);
CREATE INDEX idx_gasto_grupo ON gasto(grupo_id);

ALTER TABLE grupo_alumno ADD COLUMN tarifa_id TEXT;
ALTER TABLE grupo_alumno ADD COLUMN precio_tipo TEXT CHECK (precio_tipo IN ('importe', 'porcentaje', 'voluntad', 'exento'));
ALTER TABLE grupo_alumno ADD COLUMN precio_valor INTEGER;
ALTER TABLE grupo_alumno ADD COLUMN precio_motivo TEXT;
ALTER TABLE grupo_alumno ADD COLUMN cobro_desde TEXT;

ALTER TABLE registro_pago ADD COLUMN importe_centimos INTEGER;
ALTER TABLE registro_pago ADD COLUMN metodo TEXT CHECK (metodo IN ('efectivo', 'bizum', 'transferencia', 'tarjeta', 'otro'));
ALTER TABLE registro_pago ADD COLUMN recibo_numero TEXT;
ALTER TABLE registro_pago ADD COLUMN recibo_concepto TEXT;
ALTER TABLE registro_pago ADD COLUMN recibo_emitido_at TEXT;

UPDATE registro_pago SET importe_centimos = CAST(round(importe * 100) AS INTEGER) WHERE importe_centimos IS NULL;
