-- Rows pulled from the server could carry numbers as text; put sane values in their place.
UPDATE elenco SET anio = NULL WHERE typeof(anio) = 'text';
UPDATE elenco SET catalog_version = 1 WHERE typeof(catalog_version) = 'text';
UPDATE elenco SET sync_version = 0 WHERE typeof(sync_version) = 'text';

UPDATE sesion SET linea_vivencial_principal_id = NULL WHERE typeof(linea_vivencial_principal_id) = 'text';
UPDATE sesion SET nivel_id = NULL WHERE typeof(nivel_id) = 'text';
UPDATE sesion SET duracion_estimada_segundos = NULL WHERE typeof(duracion_estimada_segundos) = 'text';
UPDATE sesion SET sync_version = 0 WHERE typeof(sync_version) = 'text';

UPDATE item_sesion SET posicion = 0 WHERE typeof(posicion) = 'text';
UPDATE item_sesion SET marcador_inicio_seg = 0 WHERE typeof(marcador_inicio_seg) = 'text';
UPDATE item_sesion SET fade_in_segundos = 0 WHERE typeof(fade_in_segundos) = 'text';
UPDATE item_sesion SET fade_out_segundos = 0 WHERE typeof(fade_out_segundos) = 'text';
UPDATE item_sesion SET marcador_fin_seg = NULL WHERE typeof(marcador_fin_seg) = 'text';
UPDATE item_sesion SET bucle_repeticiones = NULL WHERE typeof(bucle_repeticiones) = 'text';
UPDATE item_sesion SET fase_curva_id = NULL WHERE typeof(fase_curva_id) = 'text';
UPDATE item_sesion SET sync_version = 0 WHERE typeof(sync_version) = 'text';

UPDATE coleccion SET nivel_id = NULL WHERE typeof(nivel_id) = 'text';
UPDATE coleccion SET posicion = 0 WHERE typeof(posicion) = 'text';
UPDATE coleccion SET sync_version = 0 WHERE typeof(sync_version) = 'text';

UPDATE favorito SET sync_version = 0 WHERE typeof(sync_version) = 'text';
UPDATE sesion_favorita SET sync_version = 0 WHERE typeof(sync_version) = 'text';
UPDATE nota_personal_danza SET sync_version = 0 WHERE typeof(sync_version) = 'text';
UPDATE grupo SET sync_version = 0 WHERE typeof(sync_version) = 'text';
UPDATE alumno SET sync_version = 0 WHERE typeof(sync_version) = 'text';
UPDATE instancia_uso_sesion SET sync_version = 0 WHERE typeof(sync_version) = 'text';
UPDATE registro_pago SET sync_version = 0 WHERE typeof(sync_version) = 'text';

UPDATE instancia_uso_sesion SET duracion_real_segundos = NULL WHERE typeof(duracion_real_segundos) = 'text';
UPDATE registro_pago SET importe = 0 WHERE typeof(importe) = 'text';
