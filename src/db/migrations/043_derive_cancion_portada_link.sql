-- A song without a cover takes its album's cover by its principal artist, else that artist's
-- cover for songs without a known album.
UPDATE cancion
SET portada_album_id = (
    SELECT p.id
    FROM cancion_artista ca
    JOIN portada_album p ON p.artista_id = ca.artista_id
    WHERE ca.cancion_id = cancion.id AND ca.rol = 'principal' AND ca.orden = 0
      AND p.eliminado = 0 AND p.album = cancion.album
    ORDER BY p.id
    LIMIT 1)
WHERE eliminado = 0 AND portada_album_id IS NULL
  AND EXISTS (
    SELECT 1
    FROM cancion_artista ca
    JOIN portada_album p ON p.artista_id = ca.artista_id
    WHERE ca.cancion_id = cancion.id AND ca.rol = 'principal' AND ca.orden = 0
      AND p.eliminado = 0 AND p.album = cancion.album);

UPDATE cancion
SET portada_album_id = (
    SELECT p.id
    FROM cancion_artista ca
    JOIN portada_album p ON p.artista_id = ca.artista_id
    WHERE ca.cancion_id = cancion.id AND ca.rol = 'principal' AND ca.orden = 0
      AND p.eliminado = 0 AND (p.album IS NULL OR p.album = '')
    ORDER BY p.id
    LIMIT 1)
WHERE eliminado = 0 AND portada_album_id IS NULL
  AND EXISTS (
    SELECT 1
    FROM cancion_artista ca
    JOIN portada_album p ON p.artista_id = ca.artista_id
    WHERE ca.cancion_id = cancion.id AND ca.rol = 'principal' AND ca.orden = 0
      AND p.eliminado = 0 AND (p.album IS NULL OR p.album = ''));
