-- A row's change time never falls below the time it already holds. The server keeps the latest
-- change of a row by these times, so a write stamped below the row's time (a device whose clock
-- was put back, or that holds a row stamped by a device whose clock runs ahead) would lose to the
-- write it replaces: such a write stamps the row a millisecond above the time it held, and the
-- outbox sends the change at that time (db/outbox.cpp). A write at the same time keeps it: the
-- rows a deletion takes along go at the deletion's time or their own, whichever is later.
--
-- What the connection writes as a copy the server or the catalogue sent is written as it came:
-- marvolt_local_write() is 0 while a db::ServerCopyScope is open on the connection.

CREATE TRIGGER elenco_change_time_floor AFTER UPDATE OF updated_at ON elenco
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE elenco SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER danza_change_time_floor AFTER UPDATE OF updated_at ON danza
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE danza SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER danza_contenido_fuente_change_time_floor AFTER UPDATE OF updated_at ON danza_contenido_fuente
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE danza_contenido_fuente SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER nota_personal_danza_change_time_floor AFTER UPDATE OF updated_at ON nota_personal_danza
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE nota_personal_danza SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER artista_change_time_floor AFTER UPDATE OF updated_at ON artista
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE artista SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER portada_album_change_time_floor AFTER UPDATE OF updated_at ON portada_album
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE portada_album SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER cancion_change_time_floor AFTER UPDATE OF updated_at ON cancion
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE cancion SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER asociacion_danza_cancion_change_time_floor AFTER UPDATE OF updated_at ON asociacion_danza_cancion
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE asociacion_danza_cancion SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER usuario_catalogo_instalado_change_time_floor AFTER UPDATE OF updated_at ON usuario_catalogo_instalado
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE usuario_catalogo_instalado SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER tag_change_time_floor AFTER UPDATE OF updated_at ON tag
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE tag SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER sesion_change_time_floor AFTER UPDATE OF updated_at ON sesion
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE sesion SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER sesion_favorita_change_time_floor AFTER UPDATE OF updated_at ON sesion_favorita
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE sesion_favorita SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER item_sesion_change_time_floor AFTER UPDATE OF updated_at ON item_sesion
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE item_sesion SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER coleccion_change_time_floor AFTER UPDATE OF updated_at ON coleccion
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE coleccion SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER coleccion_sesion_change_time_floor AFTER UPDATE OF updated_at ON coleccion_sesion
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE coleccion_sesion SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER plantilla_sesion_change_time_floor AFTER UPDATE OF updated_at ON plantilla_sesion
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE plantilla_sesion SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER preferencia_usuario_change_time_floor AFTER UPDATE OF updated_at ON preferencia_usuario
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE preferencia_usuario SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER usuario_cancion_change_time_floor AFTER UPDATE OF updated_at ON usuario_cancion
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE usuario_cancion SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER grupo_change_time_floor AFTER UPDATE OF updated_at ON grupo
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE grupo SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER alumno_change_time_floor AFTER UPDATE OF updated_at ON alumno
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE alumno SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER grupo_curso_change_time_floor AFTER UPDATE OF updated_at ON grupo_curso
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE grupo_curso SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER tarifa_change_time_floor AFTER UPDATE OF updated_at ON tarifa
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE tarifa SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER grupo_encuentro_change_time_floor AFTER UPDATE OF updated_at ON grupo_encuentro
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE grupo_encuentro SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER grupo_alumno_change_time_floor AFTER UPDATE OF updated_at ON grupo_alumno
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE grupo_alumno SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER instancia_uso_sesion_change_time_floor AFTER UPDATE OF updated_at ON instancia_uso_sesion
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE instancia_uso_sesion SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER registro_pago_change_time_floor AFTER UPDATE OF updated_at ON registro_pago
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE registro_pago SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER cuota_change_time_floor AFTER UPDATE OF updated_at ON cuota
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE cuota SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER gasto_recurrente_change_time_floor AFTER UPDATE OF updated_at ON gasto_recurrente
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE gasto_recurrente SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER gasto_change_time_floor AFTER UPDATE OF updated_at ON gasto
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE gasto SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER favorito_change_time_floor AFTER UPDATE OF updated_at ON favorito
WHEN NEW.updated_at < OLD.updated_at AND NEW.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'
  AND OLD.updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' AND marvolt_local_write()
BEGIN
  UPDATE favorito SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') WHERE rowid = NEW.rowid;
END;
