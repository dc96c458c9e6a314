-- The base schema in its first shape; later scripts reshape several of these tables.

-- Enumerations of the dance classification and their displayed names.
CREATE TABLE linea_vivencia (
    id INTEGER PRIMARY KEY,
    codigo TEXT NOT NULL UNIQUE
);

CREATE TABLE nivel (
    id INTEGER PRIMARY KEY,
    codigo TEXT NOT NULL UNIQUE
);

CREATE TABLE fase_curva (
    id INTEGER PRIMARY KEY,
    codigo TEXT NOT NULL UNIQUE
);

CREATE TABLE agrupacion (
    id INTEGER PRIMARY KEY,
    codigo TEXT NOT NULL UNIQUE
);

CREATE TABLE categoria_danza (
    id INTEGER PRIMARY KEY,
    codigo TEXT NOT NULL UNIQUE
);

CREATE TABLE enum_traduccion (
    tabla TEXT NOT NULL,
    id_enum INTEGER NOT NULL,
    idioma TEXT NOT NULL,
    nombre TEXT NOT NULL,
    PRIMARY KEY (tabla, id_enum, idioma)
);

-- People.
CREATE TABLE escuela (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    pais TEXT,
    ciudad TEXT,
    estado TEXT NOT NULL DEFAULT 'activa' CHECK (estado IN ('activa', 'inactiva')),
    es_manual INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);

CREATE TABLE usuario (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT,
    nombre TEXT NOT NULL,
    apellidos TEXT,
    telefono TEXT,
    telefono_verificado INTEGER NOT NULL DEFAULT 0,
    email_verificado INTEGER NOT NULL DEFAULT 0,
    escuela_id TEXT REFERENCES escuela(id),
    foto TEXT,
    descripcion TEXT,
    ubicacion TEXT,
    idioma TEXT NOT NULL DEFAULT 'es',
    perfil_visible INTEGER NOT NULL DEFAULT 1,
    busqueda_por_nombre INTEGER NOT NULL DEFAULT 1,
    filtro_solo_seguidos INTEGER NOT NULL DEFAULT 0,
    mostrar_actividad INTEGER NOT NULL DEFAULT 1,
    mostrar_seguidores INTEGER NOT NULL DEFAULT 1,
    oauth_google_id TEXT,
    oauth_apple_id TEXT,
    cuenta_activa INTEGER NOT NULL DEFAULT 1,
    fecha_desactivacion TEXT,
    anonimizado INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    rol TEXT NOT NULL DEFAULT 'facilitador'
        CHECK (rol IN ('alumno', 'facilitador', 'didacta', 'director', 'editor'))
);

CREATE TABLE preferencia_usuario (
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    clave TEXT NOT NULL,
    valor TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    PRIMARY KEY (usuario_id, clave)
);

-- Song sets and dances.
CREATE TABLE elenco (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    tipo TEXT NOT NULL CHECK (tipo IN ('oficial', 'personalizado')),
    descripcion TEXT,
    anio INTEGER,
    imagen BLOB,
    usuario_id TEXT REFERENCES usuario(id),
    es_raiz INTEGER NOT NULL DEFAULT 0,
    cadena_autoria TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE TABLE elenco_danza (
    elenco_id TEXT NOT NULL REFERENCES elenco(id),
    danza_id TEXT NOT NULL,
    PRIMARY KEY (elenco_id, danza_id)
);

CREATE TABLE elenco_cancion (
    elenco_id TEXT NOT NULL REFERENCES elenco(id),
    cancion_id TEXT NOT NULL,
    PRIMARY KEY (elenco_id, cancion_id)
);

CREATE TABLE danza (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    alias TEXT,
    resumen TEXT,
    extension_aplicacion TEXT,
    categoria_id INTEGER REFERENCES categoria_danza(id),
    es_oficial INTEGER NOT NULL DEFAULT 0,
    creado_por_usuario_id TEXT REFERENCES usuario(id),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_danza_nombre ON danza(nombre);
CREATE INDEX idx_danza_categoria ON danza(categoria_id);

CREATE TABLE danza_linea_vivencia (
    danza_id TEXT NOT NULL REFERENCES danza(id),
    linea_vivencia_id INTEGER NOT NULL REFERENCES linea_vivencia(id),
    es_principal INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (danza_id, linea_vivencia_id)
);

CREATE TABLE danza_nivel (
    danza_id TEXT NOT NULL REFERENCES danza(id),
    nivel_id INTEGER NOT NULL REFERENCES nivel(id),
    PRIMARY KEY (danza_id, nivel_id)
);

CREATE TABLE danza_fase_curva (
    danza_id TEXT NOT NULL REFERENCES danza(id),
    fase_curva_id INTEGER NOT NULL REFERENCES fase_curva(id),
    PRIMARY KEY (danza_id, fase_curva_id)
);

CREATE TABLE danza_agrupacion (
    danza_id TEXT NOT NULL REFERENCES danza(id),
    agrupacion_id INTEGER NOT NULL REFERENCES agrupacion(id),
    PRIMARY KEY (danza_id, agrupacion_id)
);

-- A dance's description per song set, one text column per section.
CREATE TABLE danza_contenido_fuente (
    id TEXT PRIMARY KEY,
    danza_id TEXT NOT NULL REFERENCES danza(id),
    elenco_id TEXT NOT NULL REFERENCES elenco(id),
    descripcion_consigna TEXT,
    objetivos TEXT,
    proyeccion_existencial TEXT,
    efecto_regulador TEXT,
    elementos_poeticos TEXT,
    campo_semantico TEXT,
    sugerencias_advertencias TEXT,
    notas_ruziv TEXT,
    autores TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    UNIQUE (danza_id, elenco_id)
);

CREATE INDEX idx_danza_contenido_fuente_danza ON danza_contenido_fuente(danza_id);

CREATE TABLE danza_contenido_fuente_traduccion (
    contenido_fuente_id TEXT NOT NULL REFERENCES danza_contenido_fuente(id),
    idioma TEXT NOT NULL,
    descripcion_consigna TEXT,
    objetivos TEXT,
    proyeccion_existencial TEXT,
    efecto_regulador TEXT,
    elementos_poeticos TEXT,
    campo_semantico TEXT,
    sugerencias_advertencias TEXT,
    notas_ruziv TEXT,
    autores TEXT,
    PRIMARY KEY (contenido_fuente_id, idioma)
);

CREATE TABLE danza_traduccion (
    danza_id TEXT NOT NULL REFERENCES danza(id),
    idioma TEXT NOT NULL,
    nombre TEXT NOT NULL,
    alias TEXT,
    resumen TEXT,
    PRIMARY KEY (danza_id, idioma)
);

CREATE TABLE nota_personal_danza (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    danza_id TEXT NOT NULL REFERENCES danza(id),
    titulo TEXT NOT NULL,
    contenido TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

-- Songs, artists, covers and associations. A song has a single artist in this shape; the
-- column carries no reference so that it can be dropped once songs get several.
CREATE TABLE artista (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    nombre_normalizado TEXT NOT NULL,
    foto_url TEXT,
    fuente TEXT NOT NULL CHECK (fuente IN ('catalogo', 'musicbrainz', 'id3', 'desconocido')),
    musicbrainz_id TEXT,
    es_desconocido INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_artista_nombre_normalizado ON artista(nombre_normalizado);

CREATE TABLE portada_album (
    id TEXT PRIMARY KEY,
    album TEXT,
    artista_id TEXT REFERENCES artista(id),
    imagen BLOB,
    fuente TEXT NOT NULL CHECK (fuente IN ('id3', 'spotify', 'musicbrainz', 'catalogo', 'placeholder')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    UNIQUE (album, artista_id)
);

CREATE TABLE cancion (
    id TEXT PRIMARY KEY,
    titulo TEXT NOT NULL,
    album TEXT,
    artista_id TEXT,
    duracion_segundos REAL,
    duracion_origen TEXT CHECK (duracion_origen IN ('analisis_local', 'catalogo_oficial', 'servicio_externo')),
    fingerprint_chromaprint TEXT,
    portada_album_id TEXT REFERENCES portada_album(id),
    uri_spotify TEXT,
    uri_apple_music TEXT,
    uri_tidal TEXT,
    isrc TEXT,
    musicbrainz_recording_id TEXT,
    bpm REAL,
    bpm_origen TEXT CHECK (bpm_origen IN ('analisis_local', 'catalogo_oficial', 'servicio_externo')),
    energia REAL,
    energia_origen TEXT CHECK (energia_origen IN ('analisis_local', 'catalogo_oficial', 'servicio_externo')),
    densidad REAL,
    densidad_origen TEXT CHECK (densidad_origen IN ('analisis_local', 'catalogo_oficial', 'servicio_externo')),
    lufs REAL,
    lufs_origen TEXT CHECK (lufs_origen IN ('analisis_local', 'catalogo_oficial', 'servicio_externo')),
    waveform_data BLOB,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_cancion_titulo ON cancion(titulo);
CREATE INDEX idx_cancion_artista ON cancion(artista_id);
CREATE INDEX idx_cancion_fingerprint ON cancion(fingerprint_chromaprint);

CREATE TABLE asociacion_danza_cancion (
    id TEXT PRIMARY KEY,
    danza_id TEXT NOT NULL REFERENCES danza(id),
    cancion_id TEXT NOT NULL REFERENCES cancion(id),
    origen_tipo TEXT NOT NULL CHECK (origen_tipo IN ('oficial', 'personal')),
    origen_elenco_id TEXT REFERENCES elenco(id),
    origen_usuario_id TEXT REFERENCES usuario(id),
    contador_social INTEGER NOT NULL DEFAULT 0,
    coleccion_referencia TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_asociacion_danza ON asociacion_danza_cancion(danza_id);
CREATE INDEX idx_asociacion_cancion ON asociacion_danza_cancion(cancion_id);

CREATE TABLE favorito (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    tipo TEXT NOT NULL CHECK (tipo IN ('danza', 'cancion')),
    referencia_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    UNIQUE (usuario_id, tipo, referencia_id)
);

CREATE INDEX idx_favorito_usuario_tipo ON favorito(usuario_id, tipo);

CREATE TABLE archivo_audio_local (
    id TEXT PRIMARY KEY,
    cancion_id TEXT NOT NULL REFERENCES cancion(id),
    ruta_local TEXT NOT NULL,
    es_principal INTEGER NOT NULL DEFAULT 1,
    formato TEXT,
    tamano_bytes INTEGER,
    created_at TEXT NOT NULL
);

CREATE INDEX idx_archivo_audio_cancion ON archivo_audio_local(cancion_id);

-- Sessions, tags, collections and templates. Sessions and items keep their notes for the
-- public and for the author apart in this shape.
CREATE TABLE sesion (
    id TEXT PRIMARY KEY,
    titulo TEXT NOT NULL,
    descripcion TEXT,
    imagen BLOB,
    fecha TEXT,
    linea_vivencial_principal_id INTEGER REFERENCES linea_vivencia(id),
    nivel_id INTEGER REFERENCES nivel(id),
    nota_publica TEXT,
    nota_privada TEXT,
    es_publica INTEGER NOT NULL DEFAULT 0,
    es_colaborativa INTEGER NOT NULL DEFAULT 0,
    cadena_autoria TEXT,
    duracion_estimada_segundos INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_sesion_updated ON sesion(updated_at);

CREATE TABLE sesion_autor (
    sesion_id TEXT NOT NULL REFERENCES sesion(id),
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    rol TEXT NOT NULL CHECK (rol IN ('propietario', 'colaborador')),
    fecha_incorporacion TEXT NOT NULL,
    PRIMARY KEY (sesion_id, usuario_id)
);

CREATE TABLE historial_cambio_sesion (
    id TEXT PRIMARY KEY,
    sesion_id TEXT NOT NULL REFERENCES sesion(id),
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    descripcion TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX idx_historial_cambio ON historial_cambio_sesion(sesion_id, created_at DESC);

CREATE TABLE item_sesion (
    id TEXT PRIMARY KEY,
    sesion_id TEXT NOT NULL REFERENCES sesion(id),
    posicion INTEGER NOT NULL,
    danza_id TEXT REFERENCES danza(id),
    cancion_id TEXT REFERENCES cancion(id),
    es_sin_musica INTEGER NOT NULL DEFAULT 0,
    nota_publica TEXT,
    nota_privada TEXT,
    marcador_inicio_seg REAL NOT NULL DEFAULT 0,
    marcador_fin_seg REAL,
    fade_in_activo INTEGER NOT NULL DEFAULT 0,
    fade_in_segundos REAL NOT NULL DEFAULT 0,
    fade_out_activo INTEGER NOT NULL DEFAULT 0,
    fade_out_segundos REAL NOT NULL DEFAULT 0,
    bucle_activo INTEGER NOT NULL DEFAULT 0,
    bucle_repeticiones INTEGER,
    bucle_fades_entre_rep INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_item_sesion_posicion ON item_sesion(sesion_id, posicion);

CREATE TABLE tag (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    texto TEXT NOT NULL,
    texto_normalizado TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    UNIQUE (usuario_id, texto_normalizado)
);

CREATE INDEX idx_tag_usuario_texto ON tag(usuario_id, texto_normalizado);

CREATE TABLE sesion_tag (
    sesion_id TEXT NOT NULL REFERENCES sesion(id),
    tag_id TEXT NOT NULL REFERENCES tag(id),
    PRIMARY KEY (sesion_id, tag_id)
);

CREATE TABLE sesion_grupo (
    sesion_id TEXT NOT NULL REFERENCES sesion(id),
    grupo_id TEXT NOT NULL,
    PRIMARY KEY (sesion_id, grupo_id)
);

CREATE TABLE coleccion (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    descripcion TEXT,
    imagen BLOB,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    coleccion_padre_id TEXT REFERENCES coleccion(id),
    es_publica INTEGER NOT NULL DEFAULT 0,
    posicion INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE INDEX idx_coleccion_usuario ON coleccion(usuario_id);

CREATE TABLE coleccion_sesion (
    coleccion_id TEXT NOT NULL REFERENCES coleccion(id),
    sesion_id TEXT NOT NULL REFERENCES sesion(id),
    posicion INTEGER NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    PRIMARY KEY (coleccion_id, sesion_id)
);

CREATE TABLE plantilla_sesion (
    id TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    descripcion TEXT,
    es_predefinida INTEGER NOT NULL DEFAULT 0,
    usuario_id TEXT REFERENCES usuario(id),
    estructura TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

-- Groups, students, classes given and payments.
CREATE TABLE grupo (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    nombre TEXT NOT NULL,
    nivel_id INTEGER NOT NULL REFERENCES nivel(id),
    estado TEXT NOT NULL CHECK (estado IN ('activo', 'pausado', 'finalizado')),
    tipo TEXT NOT NULL CHECK (tipo IN ('regular', 'puntual')),
    descripcion TEXT,
    dia_semana TEXT,
    horario TEXT,
    periodicidad TEXT,
    ubicacion TEXT,
    fecha_inicio TEXT,
    imagen BLOB,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE TABLE alumno (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    nombre TEXT NOT NULL,
    apellidos TEXT,
    email TEXT,
    telefono TEXT,
    foto BLOB,
    notas_privadas TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE TABLE grupo_alumno (
    grupo_id TEXT NOT NULL REFERENCES grupo(id),
    alumno_id TEXT NOT NULL REFERENCES alumno(id),
    fecha_incorporacion TEXT,
    estado TEXT NOT NULL DEFAULT 'activo' CHECK (estado IN ('activo', 'inactivo', 'baja')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT,
    PRIMARY KEY (grupo_id, alumno_id)
);

CREATE TABLE instancia_uso_sesion (
    id TEXT PRIMARY KEY,
    sesion_id TEXT NOT NULL REFERENCES sesion(id),
    grupo_id TEXT REFERENCES grupo(id),
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    fecha TEXT NOT NULL,
    duracion_real_segundos INTEGER,
    hubo_modificaciones INTEGER NOT NULL DEFAULT 0,
    notas_post_sesion TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

CREATE TABLE registro_asistencia (
    instancia_uso_id TEXT NOT NULL REFERENCES instancia_uso_sesion(id),
    alumno_id TEXT NOT NULL REFERENCES alumno(id),
    presente INTEGER NOT NULL,
    PRIMARY KEY (instancia_uso_id, alumno_id)
);

CREATE TABLE registro_pago (
    id TEXT PRIMARY KEY,
    alumno_id TEXT NOT NULL REFERENCES alumno(id),
    grupo_id TEXT NOT NULL REFERENCES grupo(id),
    importe REAL NOT NULL,
    fecha TEXT NOT NULL,
    periodo_cubierto TEXT,
    modalidad TEXT NOT NULL CHECK (modalidad IN ('por_clase', 'mensual', 'trimestral', 'anual')),
    estado TEXT NOT NULL CHECK (estado IN ('pagado', 'pendiente')),
    notas TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sync_version INTEGER NOT NULL DEFAULT 0,
    eliminado INTEGER NOT NULL DEFAULT 0,
    eliminado_at TEXT
);

-- Community tables that mirror the server's model.
CREATE TABLE seguimiento (
    seguidor_id TEXT NOT NULL REFERENCES usuario(id),
    seguido_id TEXT NOT NULL REFERENCES usuario(id),
    created_at TEXT NOT NULL,
    PRIMARY KEY (seguidor_id, seguido_id),
    CHECK (seguidor_id != seguido_id)
);

CREATE INDEX idx_seguimiento_seguido ON seguimiento(seguido_id);

CREATE TABLE bloqueo (
    bloqueador_id TEXT NOT NULL REFERENCES usuario(id),
    bloqueado_id TEXT NOT NULL REFERENCES usuario(id),
    created_at TEXT NOT NULL,
    PRIMARY KEY (bloqueador_id, bloqueado_id)
);

CREATE TABLE contenido_compartido (
    id TEXT PRIMARY KEY,
    emisor_id TEXT NOT NULL REFERENCES usuario(id),
    receptor_id TEXT NOT NULL REFERENCES usuario(id),
    tipo TEXT NOT NULL CHECK (tipo IN ('sesion', 'elenco', 'danza', 'cancion')),
    referencia_id TEXT NOT NULL,
    snapshot_datos TEXT NOT NULL,
    mensaje TEXT,
    estado TEXT NOT NULL CHECK (estado IN ('pendiente', 'importado', 'rechazado', 'retirado')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX idx_contenido_compartido_receptor ON contenido_compartido(receptor_id);

CREATE TABLE reporte_contenido (
    id TEXT PRIMARY KEY,
    reportador_id TEXT NOT NULL REFERENCES usuario(id),
    contenido_compartido_id TEXT NOT NULL REFERENCES contenido_compartido(id),
    motivo TEXT NOT NULL CHECK (motivo IN ('spam', 'inapropiado', 'suplantacion')),
    created_at TEXT NOT NULL
);

CREATE TABLE dispositivo (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    nombre TEXT,
    tipo TEXT,
    ultima_actividad TEXT,
    created_at TEXT NOT NULL
);

CREATE TABLE cache_feed (
    id TEXT PRIMARY KEY,
    autor_id TEXT NOT NULL,
    autor_nombre TEXT NOT NULL,
    autor_foto TEXT,
    tipo_accion TEXT NOT NULL
        CHECK (tipo_accion IN ('sesion_publica', 'coleccion_publica', 'elenco_compartido', 'perfil_actualizado')),
    contenido_nombre TEXT NOT NULL,
    contenido_descripcion TEXT,
    contenido_id TEXT NOT NULL,
    fecha TEXT NOT NULL,
    cacheado_at TEXT NOT NULL
);

CREATE TABLE notificacion (
    id TEXT PRIMARY KEY,
    usuario_id TEXT NOT NULL REFERENCES usuario(id),
    tipo TEXT NOT NULL CHECK (tipo IN ('social', 'colaboracion', 'grupos', 'sistema')),
    titulo TEXT NOT NULL,
    contenido TEXT,
    referencia_tipo TEXT,
    referencia_id TEXT,
    leido INTEGER NOT NULL DEFAULT 0,
    archivado INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);

CREATE INDEX idx_notificacion_usuario ON notificacion(usuario_id, leido, created_at DESC);

-- The outbox, conflict records and the device's own settings.
CREATE TABLE cola_sincronizacion (
    id TEXT PRIMARY KEY,
    entidad_tipo TEXT NOT NULL,
    entidad_id TEXT NOT NULL,
    operacion TEXT NOT NULL CHECK (operacion IN ('crear', 'actualizar', 'eliminar')),
    datos TEXT NOT NULL,
    created_at TEXT NOT NULL,
    estado TEXT NOT NULL DEFAULT 'pendiente' CHECK (estado IN ('pendiente', 'sincronizado', 'error')),
    intentos INTEGER NOT NULL DEFAULT 0,
    ultimo_error TEXT
);

CREATE INDEX idx_cola_sync_estado ON cola_sincronizacion(estado);

CREATE TABLE version_conflicto (
    id TEXT PRIMARY KEY,
    entidad_tipo TEXT NOT NULL,
    entidad_id TEXT NOT NULL,
    datos_descartados TEXT NOT NULL,
    datos_aplicados TEXT NOT NULL,
    fecha_conflicto TEXT NOT NULL,
    notificado INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE configuracion_local (
    clave TEXT PRIMARY KEY,
    valor TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
