-- Pulled rows that wait for their parent to settle (a child written after its parent's deletion
-- here, while that deletion has not reached the server or the parent's rows have not all come)
-- are kept beside the rows set aside, so that their type's pull watermark can move past them and
-- every later row of the type arrives; they are tried again at every pull until they apply or a
-- newer copy of the row replaces them. A waiting row is not a failure: the sync status leaves it
-- out.
ALTER TABLE sync_pull_apartado ADD COLUMN en_espera INTEGER NOT NULL DEFAULT 0;
