# Writes BenchCommit.h with the commit the source folder is checked out at and whether
# tracked files differ from it; "unknown" outside a git checkout, also when the folder merely
# lies inside some other repository. Run at every build, the header changes (and the
# benchmark recompiles) only when the answer does.
set(commit "unknown")
set(dirty 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE}" rev-parse --show-toplevel HEAD
                  OUTPUT_VARIABLE answer RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" answer "${answer}")
  list(LENGTH answer parts)
  set(head "")
  if(NOT failed AND parts EQUAL 2)
    list(GET answer 0 top)
    list(GET answer 1 head)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE}" source)
    if(NOT top STREQUAL source)
      set(head "")
    endif()
  endif()
  if(head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND NOT changes STREQUAL "")
      set(dirty 1)
    endif()
  endif()
endif()
file(WRITE "${OUTPUT}.new" "#pragma once\n#define VOXELBENCH_COMMIT \"${commit}\"\n#define VOXELBENCH_COMMIT_DIRTY ${dirty}\n")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
