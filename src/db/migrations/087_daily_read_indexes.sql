-- The daily reads look rows up by columns that had no index, once for every row of another
-- table, so their time grew with the square of the data: a student's groups (the birthdays),
-- a group's classes (its last class, history, statistics, calendar and accounts), a student's
-- marks (the attendance alerts and a student's history), a set's associations (the sets'
-- counts), a collection's subcollections (the landing) and a dance's uses in sessions (the
-- dances).
CREATE INDEX idx_grupo_alumno_alumno ON grupo_alumno(alumno_id);
CREATE INDEX idx_instancia_uso_grupo ON instancia_uso_sesion(grupo_id, fecha);
CREATE INDEX idx_registro_asistencia_alumno ON registro_asistencia(alumno_id);
CREATE INDEX idx_asociacion_origen_elenco ON asociacion_danza_cancion(origen_elenco_id);
CREATE INDEX idx_coleccion_padre ON coleccion(coleccion_padre_id);
CREATE INDEX idx_item_sesion_danza ON item_sesion(danza_id);
-- The bookkeeping reports of a period find the dues, payments and expenses of the period by
-- their dates instead of reading every row of every group, and the planned expenses among the
-- planned ones.
CREATE INDEX idx_cuota_periodo_inicio ON cuota(periodo_inicio);
CREATE INDEX idx_cuota_periodo_fin ON cuota(periodo_fin);
CREATE INDEX idx_registro_pago_fecha ON registro_pago(fecha);
CREATE INDEX idx_gasto_usuario_fin_periodo ON gasto(usuario_id, COALESCE(periodo_fin, fecha))
  WHERE periodo_inicio IS NOT NULL;
CREATE INDEX idx_gasto_previsto ON gasto(fecha) WHERE estado = 'previsto' AND eliminado = 0;
