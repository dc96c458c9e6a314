ALTER TABLE item_sesion ADD COLUMN demora_segundos REAL NOT NULL DEFAULT 0;
ALTER TABLE item_sesion ADD COLUMN bucle_demora_entre_segundos REAL NOT NULL DEFAULT 0;
