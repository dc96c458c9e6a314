-- foreign_keys: off
CREATE TABLE usuario_new (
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
        CHECK (rol IN ('alumno', 'facilitador', 'didacta', 'director', 'editor', 'admin'))
);

INSERT INTO usuario_new (rowid, id, email, password_hash, nombre, apellidos, telefono, telefono_verificado, email_verificado, escuela_id, foto, descripcion, ubicacion, idioma, perfil_visible, busqueda_por_nombre, filtro_solo_seguidos, mostrar_actividad, mostrar_seguidores, oauth_google_id, oauth_apple_id, cuenta_activa, fecha_desactivacion, anonimizado, created_at, updated_at, rol)
SELECT rowid, id, email, password_hash, nombre, apellidos, telefono, telefono_verificado, email_verificado, escuela_id, foto, descripcion, ubicacion, idioma, perfil_visible, busqueda_por_nombre, filtro_solo_seguidos, mostrar_actividad, mostrar_seguidores, oauth_google_id, oauth_apple_id, cuenta_activa, fecha_desactivacion, anonimizado, created_at, updated_at, rol
FROM usuario;

DROP TABLE usuario;
ALTER TABLE usuario_new RENAME TO usuario;
