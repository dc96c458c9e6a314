// The media libraries (FFmpeg, Chromaprint, libvips) are opened on first use instead of at
// start-up. Code calls their functions as usual: every function listed in media_symbols.def has
// an entry of its own name in the program that opens the libraries on its first call. A function
// not listed there fails to link, which says to add it.
#pragma once

namespace marvolt::platform {

// Opens the libraries and binds every listed function now; a library or function that cannot
// be found is fatal. The first call of any listed function does the same.
void load_media_libraries();

// Runs `hook` right after the libraries are opened (set it before any media call).
void on_media_libraries_loaded(void (*hook)());

}  // namespace marvolt::platform
