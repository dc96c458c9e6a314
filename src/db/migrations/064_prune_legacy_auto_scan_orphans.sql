-- Songs an older folder scan made from files it could not match, with what only they used.
-- A song the user paired with a dance is kept: it is in use, and its association names it.
CREATE TEMP TABLE cancion_huerfana AS
    SELECT c.id FROM cancion c
    WHERE c.duracion_origen = 'analisis_local'
      AND c.eliminado = 0
      AND NOT EXISTS (SELECT 1 FROM usuario_cancion uc WHERE uc.cancion_id = c.id)
      AND NOT EXISTS (SELECT 1 FROM elenco_cancion ec WHERE ec.cancion_id = c.id)
      AND NOT EXISTS (SELECT 1 FROM item_sesion i WHERE i.cancion_id = c.id)
      AND NOT EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.cancion_id = c.id);

INSERT OR REPLACE INTO configuracion_local (clave, valor)
SELECT 'migration_064_orphan_canciones_pre', CAST(count(*) AS TEXT) FROM cancion_huerfana;
INSERT OR REPLACE INTO configuracion_local (clave, valor)
SELECT 'migration_064_cancion_total_pre', CAST(count(*) AS TEXT) FROM cancion WHERE eliminado = 0;

DELETE FROM archivo_audio_local WHERE cancion_id IN (SELECT id FROM cancion_huerfana);
DELETE FROM cancion_fingerprint WHERE cancion_id IN (SELECT id FROM cancion_huerfana);
DELETE FROM cancion WHERE id IN (SELECT id FROM cancion_huerfana);

DELETE FROM artista
WHERE es_desconocido = 0
  AND fuente <> 'catalogo'
  AND NOT EXISTS (SELECT 1 FROM cancion_artista ca WHERE ca.artista_id = artista.id)
  AND NOT EXISTS (SELECT 1 FROM portada_album p WHERE p.artista_id = artista.id);

DELETE FROM portada_album
WHERE fuente <> 'catalogo'
  AND NOT EXISTS (SELECT 1 FROM cancion c WHERE c.portada_album_id = portada_album.id);

INSERT OR REPLACE INTO configuracion_local (clave, valor)
SELECT 'migration_064_cancion_total_post', CAST(count(*) AS TEXT) FROM cancion WHERE eliminado = 0;
INSERT OR REPLACE INTO configuracion_local (clave, valor)
VALUES ('migration_064_applied_at', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));

DROP TABLE cancion_huerfana;
