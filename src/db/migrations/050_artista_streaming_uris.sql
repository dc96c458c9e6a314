ALTER TABLE artista ADD COLUMN uri_spotify TEXT;
ALTER TABLE artista ADD COLUMN uri_apple_music TEXT;

CREATE UNIQUE INDEX idx_artista_uri_spotify ON artista(uri_spotify) WHERE uri_spotify IS NOT NULL;
CREATE UNIQUE INDEX idx_artista_uri_apple_music ON artista(uri_apple_music) WHERE uri_apple_music IS NOT NULL;
