# Places the overlay's font (VOXELBENCH_FONT_FILE, Debian's Roboto Black by default) in the run
# folder under the name the program reads. Without it the program still runs, only without
# text, so a missing font is a warning.
if(EXISTS "${FONT}")
  configure_file("${FONT}" "${DEST}/Roboto-Black.ttf" COPYONLY)
else()
  message(WARNING "Font ${FONT} not found; install fonts-roboto-unhinted for the text overlay, "
                  "or point VOXELBENCH_FONT_FILE at a TrueType file.")
endif()
