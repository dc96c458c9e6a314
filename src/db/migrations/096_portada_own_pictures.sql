-- A picture that names neither album nor artist (none, or the unknown artist) used to be found
-- again for every song without either, so all those songs showed the first one's picture. The
-- earliest song that points to such a picture keeps it; the others stop borrowing it (their own
-- picture is in their file).
UPDATE cancion SET portada_album_id = NULL
WHERE id IN (
    SELECT id FROM (
        SELECT c.id, ROW_NUMBER() OVER (PARTITION BY c.portada_album_id ORDER BY c.created_at, c.rowid) AS n
        FROM cancion c JOIN portada_album p ON p.id = c.portada_album_id
        WHERE p.album IS NULL AND p.imagen IS NOT NULL
          AND (p.artista_id IS NULL OR p.artista_id = '00000000-0000-0000-0000-000000000001'))
    WHERE n > 1);
