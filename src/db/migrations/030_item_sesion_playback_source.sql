ALTER TABLE item_sesion ADD COLUMN playback_source_override TEXT DEFAULT NULL;
