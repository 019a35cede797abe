# Writes BenchCommit.h with the commit the source folder is checked out at and whether
# tracked files differ from it; "unknown" outside a git checkout. Run at every build, the
# header changes (and the benchmark recompiles) only when the answer does.
set(commit "unknown")
set(dirty 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE}" rev-parse HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND head MATCHES "^[0-9a-f]+$")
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
