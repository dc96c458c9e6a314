-- What this device held of a pulled row when its copy was set aside, in the columns where the copy
-- differs: a JSON object of the column values (a BLOB as {"sha256": its digest}), NULL when no row
-- was held here. A local change made while the copy stays aside keeps what it changed since, and
-- takes the copy's values in the columns it left as they were, so that it is pushed on the other
-- device's change rather than over it.
ALTER TABLE sync_pull_apartado ADD COLUMN datos_locales TEXT;
