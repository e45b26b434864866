# The run of every benchmark program (scripts/run-benchmarks.sh) over a
# build folder whose bench/ holds a program that passes and one with a
# benchmark that fails its own check: the run goes on past the failing
# program, names it and the failed benchmark, and ends with exit code 1.
#
#   cmake -DSCRIPT=<run-benchmarks.sh> -DBUILD=<folder with bench/> -P RunBenchmarks.cmake
foreach(required SCRIPT BUILD)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "RunBenchmarks.cmake needs -D${required}=...")
  endif()
endforeach()

execute_process(COMMAND bash ${SCRIPT} ${BUILD} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the run ended with ${status}, not 1:\n${all}")
endif()
foreach(line "== BenchChecksFail failed with exit code 1" "failed: BM_FailsItsCheck: a round allocated"
             "1 benchmark program(s) failed:" "  BenchChecksFail (exit code 1)" "== BenchChecksPass")
  string(FIND "${all}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line \"${line}\" in the run's output:\n${all}")
  endif()
endforeach()
string(FIND "${all}" "BenchChecksPass (exit code" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the passing program is named as failed:\n${all}")
endif()
