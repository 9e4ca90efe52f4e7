# Writes the status page into a C++ source as one string, so the program
# serves it from memory.
file(READ ${INPUT} page)
set(delimiter "drelk_page")
file(WRITE ${OUTPUT} "// Made from status_page.html at build time.\n#include \"status_page.h\"\n\nnamespace drelk_http {\n\nconst char kStatusPage[] = R\"${delimiter}(${page})${delimiter}\";\n\n}  // namespace drelk_http\n")
