ALTER TABLE item_sesion ADD COLUMN muestra_activa INTEGER NOT NULL DEFAULT 0;
ALTER TABLE item_sesion ADD COLUMN muestra_inicio_seg REAL NOT NULL DEFAULT 0;
ALTER TABLE item_sesion ADD COLUMN muestra_fin_seg REAL;
ALTER TABLE item_sesion ADD COLUMN muestra_fade_in_activo INTEGER NOT NULL DEFAULT 1;
ALTER TABLE item_sesion ADD COLUMN muestra_fade_in_segundos REAL NOT NULL DEFAULT 2;
ALTER TABLE item_sesion ADD COLUMN muestra_fade_out_activo INTEGER NOT NULL DEFAULT 1;
ALTER TABLE item_sesion ADD COLUMN muestra_fade_out_segundos REAL NOT NULL DEFAULT 3;
ALTER TABLE item_sesion ADD COLUMN muestra_demora_segundos REAL NOT NULL DEFAULT 5;
