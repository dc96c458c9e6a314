ALTER TABLE grupo_encuentro ADD COLUMN presentes TEXT;
