CREATE TABLE danza_categoria (
    danza_id TEXT NOT NULL REFERENCES danza(id),
    categoria_id INTEGER NOT NULL REFERENCES categoria_danza(id),
    PRIMARY KEY (danza_id, categoria_id)
);

-- "No category" becomes the absence of links rather than a link of its own.
INSERT OR IGNORE INTO danza_categoria (danza_id, categoria_id)
SELECT id, categoria_id
FROM danza
WHERE eliminado = 0
  AND categoria_id IS NOT NULL
  AND categoria_id NOT IN (SELECT id FROM categoria_danza WHERE codigo = 'SIN_CATEGORIA');

UPDATE danza SET categoria_id = NULL
WHERE categoria_id IN (SELECT id FROM categoria_danza WHERE codigo = 'SIN_CATEGORIA');

DELETE FROM categoria_danza WHERE codigo = 'SIN_CATEGORIA';
