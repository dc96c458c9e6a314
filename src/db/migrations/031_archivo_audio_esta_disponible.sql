ALTER TABLE archivo_audio_local ADD COLUMN esta_disponible INTEGER NOT NULL DEFAULT 1;

CREATE INDEX idx_archivo_audio_esta_disponible ON archivo_audio_local(esta_disponible) WHERE esta_disponible = 0;
