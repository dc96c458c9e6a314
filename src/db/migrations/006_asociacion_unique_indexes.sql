CREATE UNIQUE INDEX idx_asoc_oficial ON asociacion_danza_cancion(danza_id, cancion_id, origen_elenco_id)
    WHERE origen_tipo = 'oficial';
CREATE UNIQUE INDEX idx_asoc_personal ON asociacion_danza_cancion(danza_id, cancion_id, origen_usuario_id)
    WHERE origen_tipo = 'personal';
