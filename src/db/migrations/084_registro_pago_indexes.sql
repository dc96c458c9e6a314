-- Every account, allocation and duplicate check reads one student's payments in a group, and
-- the movements read a student's payments across groups: without these each read scans the table.
CREATE INDEX idx_registro_pago_grupo_alumno ON registro_pago(grupo_id, alumno_id);
CREATE INDEX idx_registro_pago_alumno ON registro_pago(alumno_id);
