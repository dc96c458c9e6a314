-- The user's own dances get a readable code and are queued for the server.
UPDATE danza_contenido_bloque
SET clave = 'descripcion_consigna', orden = 3
WHERE clave = 'consigna'
  AND NOT EXISTS (SELECT 1 FROM danza_contenido_bloque b
                  WHERE b.contenido_fuente_id = danza_contenido_bloque.contenido_fuente_id
                    AND b.clave = 'descripcion_consigna');
DELETE FROM danza_contenido_bloque WHERE clave = 'consigna';

UPDATE danza SET code = 'usr-' || id
WHERE eliminado = 0 AND es_oficial = 0 AND creado_por_usuario_id IS NOT NULL AND code IS NULL;

-- Queued one second before the dance's own time, so the dance goes ahead of the links to it
-- that are already waiting.
INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado)
SELECT lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-a'
           || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
       'danza', d.id, 'crear',
       json_object(
           'id', d.id,
           'code', d.code,
           'nombre', d.nombre,
           'alias', d.alias,
           'resumen', d.resumen,
           'extension_aplicacion', d.extension_aplicacion,
           'es_oficial', json('false'),
           'creado_por_usuario_id', d.creado_por_usuario_id,
           'is_canonical', json('false'),
           'primera_fuente_elenco_id', d.primera_fuente_elenco_id,
           'consigna', (SELECT b.contenido
                        FROM danza_contenido_bloque b
                        JOIN danza_contenido_fuente f ON f.id = b.contenido_fuente_id
                        WHERE f.danza_id = d.id AND b.clave = 'descripcion_consigna'
                        ORDER BY b.orden, b.id
                        LIMIT 1),
           'created_at', d.created_at,
           'updated_at', d.updated_at),
       coalesce(strftime('%Y-%m-%dT%H:%M:%fZ', d.created_at, '-1 second'), d.created_at),
       'pendiente'
FROM danza d
WHERE d.eliminado = 0 AND d.es_oficial = 0 AND d.creado_por_usuario_id IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM cola_sincronizacion q
                  WHERE q.entidad_tipo = 'danza' AND q.entidad_id = d.id AND q.estado = 'pendiente');
