-- The catalogue apply once wrote its dances and their translations by replacing the stored
-- rows. A replace deletes the old row without its delete trigger, so the old text stayed in the
-- index under the old row number, and a later row given that number was found by it. The three
-- indexes of the tables it wrote so are built again from their tables.
INSERT INTO fts_danza (fts_danza) VALUES ('rebuild');
INSERT INTO fts_danza_traduccion (fts_danza_traduccion) VALUES ('rebuild');
INSERT INTO fts_danza_contenido_bloque_traduccion (fts_danza_contenido_bloque_traduccion) VALUES ('rebuild');
