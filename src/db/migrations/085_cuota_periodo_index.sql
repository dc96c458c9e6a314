-- The dues are read by group (and user) in student, period start and period key order: with the
-- period key in the index those reads come out in order and are never sorted. The new index
-- takes the old one's place; every read that used the old one uses this one.
DROP INDEX idx_cuota_grupo_alumno;
CREATE INDEX idx_cuota_grupo_alumno_periodo ON cuota(grupo_id, alumno_id, periodo_inicio, clave_periodo);
