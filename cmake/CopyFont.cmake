# Places the Roboto Black font from Debian's fonts-roboto-unhinted in the run folder.
# Without it the program still runs, only without text, so a missing font is a warning.
if(EXISTS "${FONT}")
  file(COPY "${FONT}" DESTINATION "${DEST}")
else()
  message(WARNING "Font ${FONT} not found; install fonts-roboto-unhinted for the text overlay.")
endif()
