# gumbo is the baseline of the HTML benchmarks: tv_bench_gumbo(TARGET) finds it (a configure error
# naming the bench where it is missing) and builds TARGET against it.
function(tv_bench_gumbo target)
  find_path(GUMBO_INCLUDE_DIR gumbo.h)
  find_library(GUMBO_LIBRARY gumbo)
  if(NOT GUMBO_INCLUDE_DIR OR NOT GUMBO_LIBRARY)
    message(FATAL_ERROR "bench/${target} needs gumbo as its baseline: apt-get install libgumbo-dev")
  endif()
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${GUMBO_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${GUMBO_LIBRARY})
  endif()
endfunction()
