DELETE FROM archivo_audio_local
WHERE id NOT IN (SELECT min(id) FROM archivo_audio_local GROUP BY ruta_local);

CREATE UNIQUE INDEX idx_archivo_audio_ruta_unique ON archivo_audio_local(ruta_local);
