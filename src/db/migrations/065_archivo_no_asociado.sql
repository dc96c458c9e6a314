CREATE TABLE archivo_no_asociado (
    ruta_local TEXT PRIMARY KEY,
    fingerprint TEXT NOT NULL,
    duracion_segundos REAL,
    scan_at TEXT NOT NULL
);

CREATE INDEX idx_archivo_no_asociado_fingerprint ON archivo_no_asociado(fingerprint);
