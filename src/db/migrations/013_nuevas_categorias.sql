-- No explicit ids: the engine numbers them after the seeded ones.
INSERT OR IGNORE INTO categoria_danza (codigo) VALUES ('ANIMALES');
INSERT OR IGNORE INTO categoria_danza (codigo) VALUES ('JUEGOS');
INSERT OR IGNORE INTO categoria_danza (codigo) VALUES ('SIN_CATEGORIA');
