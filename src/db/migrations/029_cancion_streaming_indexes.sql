CREATE INDEX idx_cancion_isrc ON cancion(isrc) WHERE isrc IS NOT NULL;
CREATE INDEX idx_cancion_uri_spotify ON cancion(uri_spotify) WHERE uri_spotify IS NOT NULL;
