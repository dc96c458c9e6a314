INSERT INTO fts_danza (fts_danza) VALUES ('rebuild');
INSERT INTO fts_danza_contenido_bloque (fts_danza_contenido_bloque) VALUES ('rebuild');
INSERT INTO fts_cancion (fts_cancion) VALUES ('rebuild');
INSERT INTO fts_artista (fts_artista) VALUES ('rebuild');
INSERT INTO fts_sesion (fts_sesion) VALUES ('rebuild');
INSERT INTO fts_tag (fts_tag) VALUES ('rebuild');
