-- The associations that may be shown: the user's own outside any set, and those of installed,
-- live sets.
CREATE VIEW asociacion_visible AS
SELECT adc.*
FROM asociacion_danza_cancion adc
WHERE adc.eliminado = 0
  AND (adc.origen_elenco_id IS NULL
       OR EXISTS (SELECT 1 FROM elenco e
                  WHERE e.id = adc.origen_elenco_id AND e.is_installed = 1 AND e.eliminado = 0));
