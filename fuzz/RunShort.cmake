# One short fixed fuzz run (ctest): every seed, then RUNS generated inputs from a fixed seed.
#   cmake -DFUZZER=... -DSEEDS=dir -DSCRATCH=dir -DARTIFACTS=dir -DRUNS=n -P RunShort.cmake
# New inputs go to SCRATCH, emptied first, so the seeds stay as their writer made them and each
# run starts from the same inputs; a crash, leak, sanitizer report or time-out is kept in
# ARTIFACTS and fails the test.
foreach(var FUZZER SEEDS SCRATCH ARTIFACTS RUNS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunShort.cmake: ${var} is not set")
  endif()
endforeach()
file(GLOB seeds "${SEEDS}/*")
if(NOT seeds)
  message(FATAL_ERROR "No seeds in ${SEEDS}: the seed writer (tavro_fuzz_make_seeds) wrote nothing")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}" "${ARTIFACTS}")
get_filename_component(name "${FUZZER}" NAME)
execute_process(
  COMMAND "${FUZZER}" -runs=${RUNS} -seed=1 -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=60
          -max_total_time=300 -print_final_stats=1 "-artifact_prefix=${ARTIFACTS}/${name}-"
          "${SCRATCH}" "${SEEDS}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name} failed (${result}); the input that failed is in ${ARTIFACTS}")
endif()
