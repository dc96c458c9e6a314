ALTER TABLE item_sesion ADD COLUMN fase_curva_id INTEGER REFERENCES fase_curva(id);

UPDATE item_sesion
SET fase_curva_id = (SELECT min(f.fase_curva_id) FROM danza_fase_curva f WHERE f.danza_id = item_sesion.danza_id)
WHERE eliminado = 0
  AND danza_id IS NOT NULL
  AND EXISTS (SELECT 1 FROM danza_fase_curva f WHERE f.danza_id = item_sesion.danza_id);
