ALTER TABLE cancion_fingerprint ADD COLUMN lufs REAL;
ALTER TABLE cancion_fingerprint ADD COLUMN lufs_origen TEXT;

UPDATE cancion_fingerprint
SET lufs = (SELECT c.lufs FROM cancion c WHERE c.id = cancion_fingerprint.cancion_id),
    lufs_origen = (SELECT c.lufs_origen FROM cancion c WHERE c.id = cancion_fingerprint.cancion_id)
WHERE lufs IS NULL
  AND EXISTS (SELECT 1 FROM cancion c WHERE c.id = cancion_fingerprint.cancion_id AND c.lufs IS NOT NULL);
