ALTER TABLE alumno ADD COLUMN fecha_nacimiento TEXT;
