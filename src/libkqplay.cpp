// The shared library has no code of its own: it is the folder libraries linked whole (see
// CMakeLists.txt beside this file), exporting only the C interface (libkqplay.map).
