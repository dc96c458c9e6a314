-- The one role splits into the system permission and the person's role in the practice.
ALTER TABLE usuario ADD COLUMN auth_role TEXT NOT NULL DEFAULT 'usuario' CHECK (auth_role IN ('usuario','admin','editor'));
ALTER TABLE usuario ADD COLUMN perfil_rol TEXT
    CHECK (perfil_rol IS NULL OR perfil_rol IN ('alumno','facilitador','didacta','director'));

UPDATE usuario SET auth_role = rol WHERE rol IN ('admin', 'editor');
UPDATE usuario SET perfil_rol = rol WHERE rol IN ('alumno', 'facilitador', 'didacta', 'director');

ALTER TABLE usuario DROP COLUMN rol;
