-- An attribution footer written into a session's description moves to its chain of authorship;
-- only a footer that ends the description (no line feed after the phrase) is moved.
WITH pie AS (
    SELECT id, descripcion AS d, instr(descripcion, char(10, 10) || 'Basada en sesión de ') AS p
    FROM sesion
    WHERE eliminado = 0 AND cadena_autoria IS NULL AND descripcion IS NOT NULL
)
UPDATE sesion
SET cadena_autoria = CASE WHEN pie.p > 0 THEN substr(pie.d, pie.p + 2) ELSE pie.d END,
    descripcion = CASE WHEN pie.p > 0 THEN substr(pie.d, 1, pie.p - 1) ELSE NULL END
FROM pie
WHERE sesion.id = pie.id
  AND ((pie.p > 0 AND instr(substr(pie.d, pie.p + 2), char(10)) = 0)
       OR (pie.p = 0 AND substr(pie.d, 1, 20) = 'Basada en sesión de ' AND instr(pie.d, char(10)) = 0));
