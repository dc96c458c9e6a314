-- The three predefined session templates; they belong to nobody.
INSERT OR IGNORE INTO plantilla_sesion (id, nombre, descripcion, es_predefinida, usuario_id, estructura, created_at, updated_at)
VALUES ('00000000-0000-0000-0000-000000000001', 'Sesión estándar',
    'Estructura clásica de 12 danzas distribuidas en las 5 fases de la curva.',
    1, NULL,
    '[{"posicion":0,"fase_curva_id":1,"etiqueta":"Ronda de inicio"},{"posicion":1,"fase_curva_id":1,"etiqueta":"Caminar"},{"posicion":2,"fase_curva_id":2,"etiqueta":"Danza rítmica"},{"posicion":3,"fase_curva_id":2,"etiqueta":"Coordinación"},{"posicion":4,"fase_curva_id":2,"etiqueta":"Danza de vitalidad"},{"posicion":5,"fase_curva_id":3,"etiqueta":"Danza de transición"},{"posicion":6,"fase_curva_id":3,"etiqueta":"Encuentro"},{"posicion":7,"fase_curva_id":4,"etiqueta":"Danza de fluidez"},{"posicion":8,"fase_curva_id":4,"etiqueta":"Danza de afectividad"},{"posicion":9,"fase_curva_id":4,"etiqueta":"Caricias"},{"posicion":10,"fase_curva_id":5,"etiqueta":"Ronda de cierre"},{"posicion":11,"fase_curva_id":5,"etiqueta":"Nido"}]',
    '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');

INSERT OR IGNORE INTO plantilla_sesion (id, nombre, descripcion, es_predefinida, usuario_id, estructura, created_at, updated_at)
VALUES ('00000000-0000-0000-0000-000000000002', 'Sesión corta',
    'Estructura reducida de 8 danzas para sesiones de menor duración.',
    1, NULL,
    '[{"posicion":0,"fase_curva_id":1,"etiqueta":"Ronda de inicio"},{"posicion":1,"fase_curva_id":2,"etiqueta":"Danza rítmica"},{"posicion":2,"fase_curva_id":2,"etiqueta":"Coordinación"},{"posicion":3,"fase_curva_id":3,"etiqueta":"Danza de transición"},{"posicion":4,"fase_curva_id":4,"etiqueta":"Danza de fluidez"},{"posicion":5,"fase_curva_id":4,"etiqueta":"Encuentro"},{"posicion":6,"fase_curva_id":4,"etiqueta":"Caricias"},{"posicion":7,"fase_curva_id":5,"etiqueta":"Ronda de cierre"}]',
    '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');

INSERT OR IGNORE INTO plantilla_sesion (id, nombre, descripcion, es_predefinida, usuario_id, estructura, created_at, updated_at)
VALUES ('00000000-0000-0000-0000-000000000003', 'Sesión larga',
    'Estructura extendida de 16 danzas para intensivas o festivales.',
    1, NULL,
    '[{"posicion":0,"fase_curva_id":1,"etiqueta":"Ronda de inicio"},{"posicion":1,"fase_curva_id":1,"etiqueta":"Caminar"},{"posicion":2,"fase_curva_id":1,"etiqueta":"Marcha"},{"posicion":3,"fase_curva_id":2,"etiqueta":"Danza rítmica"},{"posicion":4,"fase_curva_id":2,"etiqueta":"Coordinación"},{"posicion":5,"fase_curva_id":2,"etiqueta":"Danza de vitalidad"},{"posicion":6,"fase_curva_id":2,"etiqueta":"Movimientos segmentarios"},{"posicion":7,"fase_curva_id":3,"etiqueta":"Danza de transición"},{"posicion":8,"fase_curva_id":3,"etiqueta":"Encuentro"},{"posicion":9,"fase_curva_id":4,"etiqueta":"Danza de fluidez"},{"posicion":10,"fase_curva_id":4,"etiqueta":"Danza de afectividad"},{"posicion":11,"fase_curva_id":4,"etiqueta":"Caricias"},{"posicion":12,"fase_curva_id":4,"etiqueta":"Eutonía"},{"posicion":13,"fase_curva_id":4,"etiqueta":"Grupo compacto"},{"posicion":14,"fase_curva_id":5,"etiqueta":"Ronda de cierre"},{"posicion":15,"fase_curva_id":5,"etiqueta":"Nido"}]',
    '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');
