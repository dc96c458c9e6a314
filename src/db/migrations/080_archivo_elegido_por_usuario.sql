ALTER TABLE archivo_audio_local ADD COLUMN elegido_por_usuario INTEGER NOT NULL DEFAULT 0;
