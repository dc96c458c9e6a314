-- Templates saved on another device reached this one without their owner and were listed for
-- nobody: the pull brings only the signed-in user's rows, so a template that is not predefined
-- and names no user is the store owner's.
UPDATE plantilla_sesion
   SET usuario_id = (SELECT valor FROM configuracion_local WHERE clave = 'last_user_id')
 WHERE es_predefinida = 0
   AND usuario_id IS NULL
   AND EXISTS (SELECT 1 FROM usuario
                WHERE id = (SELECT valor FROM configuracion_local WHERE clave = 'last_user_id'));
