INSERT OR IGNORE INTO linea_vivencia (id, codigo) VALUES
    (1, 'VITALIDAD'),
    (2, 'AFECTIVIDAD'),
    (3, 'SEXUALIDAD'),
    (4, 'CREATIVIDAD'),
    (5, 'TRASCENDENCIA');

INSERT OR IGNORE INTO nivel (id, codigo) VALUES
    (1, 'INICIACION'),
    (2, 'PROFUNDIZACION'),
    (3, 'RADICALIZACION');

INSERT OR IGNORE INTO fase_curva (id, codigo) VALUES
    (1, 'FASE_I'),
    (2, 'FASE_II'),
    (3, 'FASE_III'),
    (4, 'FASE_IV'),
    (5, 'FASE_V');

INSERT OR IGNORE INTO agrupacion (id, codigo) VALUES
    (1, 'INDIVIDUAL'),
    (2, 'PAREJA'),
    (3, 'PEQUENO_GRUPO'),
    (4, 'COLECTIVO');

INSERT OR IGNORE INTO categoria_danza (id, codigo) VALUES
    (1, 'RONDAS'),
    (2, 'MARCHAS'),
    (3, 'COORDINACIONES'),
    (4, 'DANZAS_RITMICAS'),
    (5, 'MOVIMIENTOS_SEGMENTARIOS'),
    (6, 'RESPIRACION'),
    (7, 'FLUIDEZ'),
    (8, 'ENCUENTROS'),
    (9, 'CARICIAS'),
    (10, 'EUTONIA'),
    (11, 'GRUPO_COMPACTO'),
    (12, 'COROS'),
    (13, 'DANZAS_YIN_YANG'),
    (14, 'POSICIONES_GENERATRICES'),
    (15, 'DANZAS_SECUENCIALES'),
    (16, 'DANZAS_ANGELES'),
    (17, 'ELEMENTOS'),
    (18, 'PROCEDIMIENTOS_FACILITACION');

INSERT OR IGNORE INTO enum_traduccion (tabla, id_enum, idioma, nombre) VALUES
    ('linea_vivencia', 1, 'es', 'Vitalidad'),
    ('linea_vivencia', 2, 'es', 'Afectividad'),
    ('linea_vivencia', 3, 'es', 'Sexualidad'),
    ('linea_vivencia', 4, 'es', 'Creatividad'),
    ('linea_vivencia', 5, 'es', 'Trascendencia'),
    ('nivel', 1, 'es', 'Iniciación'),
    ('nivel', 2, 'es', 'Profundización'),
    ('nivel', 3, 'es', 'Radicalización'),
    ('fase_curva', 1, 'es', 'Fase I – Inicio'),
    ('fase_curva', 2, 'es', 'Fase II – Adrenérgica'),
    ('fase_curva', 3, 'es', 'Fase III – Transición'),
    ('fase_curva', 4, 'es', 'Fase IV – Colinérgica'),
    ('fase_curva', 5, 'es', 'Fase V – Activación y Final'),
    ('agrupacion', 1, 'es', 'Individual'),
    ('agrupacion', 2, 'es', 'Pareja'),
    ('agrupacion', 3, 'es', 'Pequeño Grupo'),
    ('agrupacion', 4, 'es', 'Colectivo'),
    ('categoria_danza', 1, 'es', 'Rondas'),
    ('categoria_danza', 2, 'es', 'Marchas'),
    ('categoria_danza', 3, 'es', 'Coordinaciones / Sincronizaciones'),
    ('categoria_danza', 4, 'es', 'Danzas Rítmicas'),
    ('categoria_danza', 5, 'es', 'Movimientos Segmentarios'),
    ('categoria_danza', 6, 'es', 'Respiración'),
    ('categoria_danza', 7, 'es', 'Fluidez'),
    ('categoria_danza', 8, 'es', 'Encuentros'),
    ('categoria_danza', 9, 'es', 'Caricias'),
    ('categoria_danza', 10, 'es', 'Eutonía'),
    ('categoria_danza', 11, 'es', 'Grupo Compacto'),
    ('categoria_danza', 12, 'es', 'Coros'),
    ('categoria_danza', 13, 'es', 'Danzas Yin / Yang'),
    ('categoria_danza', 14, 'es', 'Posiciones Generatrices'),
    ('categoria_danza', 15, 'es', 'Danzas Secuenciales'),
    ('categoria_danza', 16, 'es', 'Danzas de los Ángeles'),
    ('categoria_danza', 17, 'es', 'Los Elementos'),
    ('categoria_danza', 18, 'es', 'Procedimientos de Facilitación');
