// Libraries the program opens on first use instead of at start-up, in groups that are opened
// whole: the media libraries (FFmpeg, Chromaprint, libebur128, libvips), libcurl, the PDF
// exports' Pango, cairo and fontconfig, the desktop's GLib, GIO and libsecret, and libzip.
// Code calls their functions as usual: every function listed in its group's lazy_<group>.def
// has an entry of its own name in the program that opens the group on its first call. A
// function not listed there fails to link, which says to add it.
#pragma once

namespace marvolt::platform {

// The numbers are the groups' in lazy_libraries.S.
enum class LazyLibraries { Media = 0, Network = 1, Documents = 2, Desktop = 3, Archives = 4 };

// Opens the group's libraries and binds every function listed for it now; a library or
// function that cannot be found is fatal. The first call of any listed function does the same.
void load_lazy_libraries(LazyLibraries group);

// Runs `hook` right after the group's libraries are opened (set it before any call into them).
void on_lazy_libraries_loaded(LazyLibraries group, void (*hook)());

}  // namespace marvolt::platform
