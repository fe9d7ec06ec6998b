# Where libzul.so lies, relative to this folder. `cmake --install` writes this file anew
# with the installed library's place; this one leaves the search to the system's loader.
LIBRARY = "libzul.so"
