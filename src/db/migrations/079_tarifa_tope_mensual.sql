ALTER TABLE tarifa ADD COLUMN tope_mensual_centimos INTEGER;
