ALTER TABLE item_sesion ADD COLUMN cambios_numero INTEGER NOT NULL DEFAULT 0;
ALTER TABLE item_sesion ADD COLUMN cambios_volumen REAL;
ALTER TABLE item_sesion ADD COLUMN cambios_duracion_segundos REAL;
