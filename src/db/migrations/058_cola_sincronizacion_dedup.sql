-- At most one pending row per entity from now on: each group of pending rows collapses into its
-- row with the smallest id, which takes the newest data and the strongest operation.
UPDATE cola_sincronizacion
SET datos = (
        SELECT o.datos FROM cola_sincronizacion o
        WHERE o.estado = 'pendiente' AND o.entidad_tipo = cola_sincronizacion.entidad_tipo AND o.entidad_id = cola_sincronizacion.entidad_id
        ORDER BY o.created_at DESC, o.id DESC
        LIMIT 1),
    operacion = (
        SELECT CASE
                   WHEN max(o.operacion = 'eliminar') = 1 THEN 'eliminar'
                   WHEN max(o.operacion = 'crear') = 1 THEN 'crear'
                   ELSE 'actualizar'
               END
        FROM cola_sincronizacion o
        WHERE o.estado = 'pendiente' AND o.entidad_tipo = cola_sincronizacion.entidad_tipo AND o.entidad_id = cola_sincronizacion.entidad_id)
WHERE estado = 'pendiente'
  AND id = (SELECT min(o.id) FROM cola_sincronizacion o WHERE o.estado = 'pendiente' AND o.entidad_tipo = cola_sincronizacion.entidad_tipo AND o.entidad_id = cola_sincronizacion.entidad_id)
  AND (SELECT count(*) FROM cola_sincronizacion o WHERE o.estado = 'pendiente' AND o.entidad_tipo = cola_sincronizacion.entidad_tipo AND o.entidad_id = cola_sincronizacion.entidad_id) > 1;

DELETE FROM cola_sincronizacion
WHERE estado = 'pendiente'
  AND id > (SELECT min(o.id) FROM cola_sincronizacion o WHERE o.estado = 'pendiente' AND o.entidad_tipo = cola_sincronizacion.entidad_tipo AND o.entidad_id = cola_sincronizacion.entidad_id);

CREATE UNIQUE INDEX cola_sincronizacion_pending_unique ON cola_sincronizacion(entidad_tipo, entidad_id)
    WHERE estado = 'pendiente';
