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
