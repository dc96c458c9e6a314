-- Associations of song sets that are present but uninstalled, shown apart on the song and dance
-- pages.
CREATE VIEW asociacion_no_instalada AS
SELECT adc.*
FROM asociacion_danza_cancion adc
WHERE adc.eliminado = 0
  AND adc.origen_elenco_id IS NOT NULL
  AND EXISTS (SELECT 1 FROM elenco e
              WHERE e.id = adc.origen_elenco_id AND e.is_installed = 0 AND e.eliminado = 0);
