# cmake/BenchCommit.cmake outside a checkout says "unknown"; inside this one it names the
# commit HEAD is at, and a second run with the same answer leaves the header as it was.
# Run as: cmake -DSOURCE=<project> -DWORK=<scratch folder> -P BenchCommitTest.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/outside")

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE=${WORK}/outside -DOUTPUT=${WORK}/outside.h
                -P "${SOURCE}/cmake/BenchCommit.cmake" RESULT_VARIABLE failed)
file(READ "${WORK}/outside.h" outside)
if(failed OR NOT outside MATCHES "#define VOXELBENCH_COMMIT \"unknown\"\n#define VOXELBENCH_COMMIT_DIRTY 0")
  message(FATAL_ERROR "outside a checkout: ${outside}")
endif()

find_package(Git QUIET)
execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE}" rev-parse HEAD OUTPUT_VARIABLE head
                RESULT_VARIABLE notCheckout OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT GIT_FOUND OR notCheckout)
  message(STATUS "the project is not a git checkout here: only the outside case was checked")
  return()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE=${SOURCE} -DOUTPUT=${WORK}/inside.h
                -P "${SOURCE}/cmake/BenchCommit.cmake")
file(READ "${WORK}/inside.h" inside)
if(NOT inside MATCHES "#define VOXELBENCH_COMMIT \"${head}\"\n#define VOXELBENCH_COMMIT_DIRTY [01]\n")
  message(FATAL_ERROR "inside the checkout at ${head}: ${inside}")
endif()
# An unchanged answer must not touch the header, or every build would recompile the benchmark
# (a rewrite shows in the sub-second modification time).
file(TIMESTAMP "${WORK}/inside.h" before "%s%f")
execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE=${SOURCE} -DOUTPUT=${WORK}/inside.h
                -P "${SOURCE}/cmake/BenchCommit.cmake")
file(TIMESTAMP "${WORK}/inside.h" after "%s%f")
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the header was rewritten with the same commit")
endif()
file(REMOVE_RECURSE "${WORK}")
