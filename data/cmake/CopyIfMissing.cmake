# cmake -DSOURCE=file -DDESTINATION=file -P CopyIfMissing.cmake
# Puts a default file in place only when there is none: the program folder may hold the user's
# own version (settings are rewritten by the program), and a rebuild must never undo it.
if(NOT EXISTS "${DESTINATION}")
  get_filename_component(folder "${DESTINATION}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${SOURCE}" "${DESTINATION}")
endif()
