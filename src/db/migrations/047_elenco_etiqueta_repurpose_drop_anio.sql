-- The short label of the known catalogue sets replaces the year.
UPDATE elenco SET etiqueta = 'E. 2009' WHERE id = 'el-2009';
UPDATE elenco SET etiqueta = 'E. 2012' WHERE id = 'el-2012';
UPDATE elenco SET etiqueta = 'E. 2018' WHERE id = 'el-2018';
UPDATE elenco SET etiqueta = 'E. Zodaz' WHERE nombre = 'Elenco Escuela de Zodaz';
UPDATE elenco SET etiqueta = 'E. VUR' WHERE nombre = 'Ruzodavi Do 5.0 - Música Ortodoxa';
UPDATE elenco SET etiqueta = 'E. VUR - Compartida' WHERE nombre = 'Ruzodavi Do 5.0 - Música Compartida';
UPDATE elenco SET etiqueta = 'E. VUR - Experimental' WHERE nombre = 'Ruzodavi Do 5.0 - Música Experimental';
UPDATE elenco SET etiqueta = 'E. Bs. As.', nombre = 'Elenco Escuela de Buenos Aires' WHERE nombre = 'ZERE Dorazed O83';

ALTER TABLE elenco DROP COLUMN anio;
