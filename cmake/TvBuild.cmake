# Build options and the helpers every folder uses to declare its targets.

option(TV_FUZZ "Build the libFuzzer targets beside the tests (needs clang)" OFF)
# What every object of a fuzzing tree is compiled with, so that the fuzz targets find coverage in the
# libraries they link; the fuzz targets' own sources get the fuzzer's full instrumentation. The
# tests of the same tree run with it: the fuzzer's full set (-fsanitize=fuzzer-no-link, which
# adds a call at every comparison) made them take a quarter more processor time in all, the FAT
# driver's twice as long, and its larger frames overflowed the stack of the deep-nesting layout
# and SVG tests; edge counters alone cost the tests next to nothing.
set(TV_FUZZ_COVERAGE "-fsanitize-coverage=inline-8bit-counters,pc-table" CACHE STRING
    "Coverage flags of a TV_FUZZ tree's objects")
option(TV_BENCH "Build the benchmarks" OFF)
# A tree that only builds what users run (the test script's Release tree) leaves the tests out.
option(TV_TESTS "Build the tests" ON)
option(TV_WERROR "Treat compiler warnings as errors (the test script's trees)" OFF)
set(TV_SANITIZE "" CACHE STRING "Comma-separated sanitizers: address,undefined or thread")

find_program(TV_CCACHE ccache)
if(TV_CCACHE)
  # The tests share one precompiled GoogleTest header; ccache caches their objects only when told
  # that the header's defines and time macros do not change what it compiles.
  # In depend mode ccache takes the headers a compile read from the compiler's own dependency file;
  # otherwise every miss (every file of a cold build) runs the preprocessor once more to find them.
  set(_tv_launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_DEPEND=1 ${TV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_tv_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_tv_launcher})
endif()

add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter
                    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The project's warnings are GCC's. A tree built by clang (the test script's sanitizer and fuzz
  # trees) leaves off what clang adds to the same groups and GCC does not warn of: anonymous types
  # in anonymous unions (the Windows headers' layouts), a virtual function hiding an overload,
  # deleting a polymorphic class that nothing derives from, an unused lambda capture, string
  # literals split on purpose. Code that builds clean under GCC builds clean under both.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-nested-anon-types> $<$<COMPILE_LANGUAGE:CXX>:-Wno-overloaded-virtual>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-delete-non-abstract-non-virtual-dtor>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-unused-lambda-capture> -Wno-string-concatenation)
endif()
if(TV_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # A sanitizer tree links a few hundred large programs: lld links one in a quarter of the
  # processor time the system's linker takes.
  find_program(TV_LLD ld.lld)
  if(TV_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(TV_SANITIZE)
  string(REPLACE "," ";" _tv_sanitizers "${TV_SANITIZE}")
  foreach(s IN LISTS _tv_sanitizers)
    add_compile_options(-fsanitize=${s})
    add_link_options(-fsanitize=${s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Locals start as a pattern rather than as whatever the stack held (a zeroed stack hides it): an
  # uninitialised local that reaches a reply or a decision shows under the sanitizers too. GCC
  # clears the padding of such locals instead; padding in replies is kept out at compile time
  # (drivers/common/reply_record.h).
  add_compile_options(-ftrivial-auto-var-init=pattern)
endif()

if(TV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TV_FUZZ needs clang: configure the tree with -DCMAKE_CXX_COMPILER=clang++ "
                        "-DCMAKE_C_COMPILER=clang, or leave TV_FUZZ off")
  endif()
  # The tests and the fuzz targets share one tree: every object carries the coverage the fuzzer
  # reads, and the sanitizers' runtime gives it somewhere to go in the tests. The targets add the
  # fuzzer's driver and are built only through tv_fuzzers, after the tests' own build.
  separate_arguments(_tv_fuzz_coverage UNIX_COMMAND "${TV_FUZZ_COVERAGE}")
  add_compile_options(${_tv_fuzz_coverage})
  add_custom_target(tv_fuzzers)
endif()

# Where the outside conformance suites and other shared material live: testdata/ in this folder.
# Without it the suite tests report themselves skipped (failed under CI=true).
get_filename_component(_tv_shared_default ${CMAKE_SOURCE_DIR}/../shared ABSOLUTE)
set(TV_SHARED_DIR ${_tv_shared_default} CACHE PATH "Folder whose testdata/ holds the outside conformance suites")
if(NOT IS_DIRECTORY ${TV_SHARED_DIR}/testdata)
  message(STATUS "No conformance suites in ${TV_SHARED_DIR}/testdata: their tests will be skipped "
                 "(set -DTV_SHARED_DIR=FOLDER to a folder holding testdata/)")
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(TV_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Every test program includes GoogleTest; parsing it once for all of them is a good part of the
# build's time. The test programs reuse this target's precompiled header, so they share its
# definitions (each test's own come after the header and do not reach it). It is a program like
# them, so that the header is compiled with the same code-generation flags.
function(_tv_test_settings target)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  # Libraries found through pkg-config compile their users with -pthread, which defines _REENTRANT;
  # every test does, so that the shared header fits them all.
  target_compile_options(${target} PRIVATE -pthread)
  target_compile_definitions(${target} PRIVATE TV_SHARED_DIR="${TV_SHARED_DIR}"
                             TV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # What tests of several folders share (tests/common).
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
endfunction()
add_executable(tv_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
_tv_test_settings(tv_test_pch)
target_precompile_headers(tv_test_pch PRIVATE <gtest/gtest.h>)
set_target_properties(tv_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)

# tv_test(NAME SOURCES src... [LIBS lib...] [LABELS label...] [UNITY] [SECONDS s])
# One GoogleTest program, run as one CTest test; UNITY compiles its sources together. SECONDS,
# about what the test takes under the sanitizers, lets ctest -j start the long tests first, so
# that they do not run on alone at the end of a cold run.
function(tv_test name)
  cmake_parse_arguments(T "UNITY" "SECONDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  _tv_test_settings(${name})
  target_precompile_headers(${name} REUSE_FROM tv_test_pch)
  # A test program is linked at a fixed address: a position-independent one carries a dynamic
  # relocation for every pointer in the sanitizers' data, a quarter of its size, and the test trees
  # hold a few hundred such programs.
  target_link_options(${name} PRIVATE -no-pie)
  if(T_UNITY)
    # Its files compiled eight at a time: each file alone pays for the shared header and the
    # sanitizers' instrumentation of what GoogleTest inlines, which costs more than its own tests.
    # Only for files whose file-local names do not collide.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
  if(T_SECONDS)
    set_tests_properties(${name} PROPERTIES COST ${T_SECONDS})
  endif()
endfunction()

# tv_suite_test(NAME PROGRAM target [ARGS arg...] [LABELS label...])
# A conformance harness run over an outside suite as one CTest test. The harness exits with
# TV_SUITE_SKIP_CODE, which CTest counts as a skip, when its suite folder is missing.
set(TV_SUITE_SKIP_CODE 77)
function(tv_suite_test name)
  cmake_parse_arguments(S "" "PROGRAM" "ARGS;LABELS" ${ARGN})
  target_compile_definitions(${S_PROGRAM} PRIVATE TV_SUITE_SKIP_CODE=${TV_SUITE_SKIP_CODE})
  add_test(NAME ${name} COMMAND ${S_PROGRAM} ${S_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "${S_LABELS}" TIMEOUT 600
                       SKIP_RETURN_CODE ${TV_SUITE_SKIP_CODE})
endfunction()

# tv_fuzzer(NAME SOURCES src... [LIBS lib...]): a libFuzzer target, declared only with TV_FUZZ and
# built only as part of tv_fuzzers.
function(tv_fuzzer name)
  if(NOT TV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(tv_fuzzers ${name})
endfunction()

# tv_bench(NAME SOURCES src... [LIBS lib...]): a Google Benchmark program, built only with TV_BENCH.
function(tv_bench name)
  if(NOT TV_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()

# tv_machine_bench(NAME SOURCES src... [LIBS lib...] [NEEDS target...]): a benchmark that starts
# the machine; built after the machine, its drivers and the targets it NEEDS.
function(tv_machine_bench name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS;NEEDS" ${ARGN})
  tv_bench(${name} SOURCES ${M_SOURCES} LIBS ${M_LIBS})
  if(NOT TARGET ${name})
    return()
  endif()
  target_compile_definitions(${name} PRIVATE TV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(${name} tellvane-host ${M_NEEDS})
  foreach(driver tvengine tvport)
    if(TARGET ${driver})
      add_dependencies(${name} ${driver})
    endif()
  endforeach()
endfunction()

# tv_include_root(TARGET FOLDER): TARGET's headers are included as "<name>/header.h", the name
# being FOLDER's, through an include root of its own in the build tree that holds only a link to
# FOLDER. Only TARGET and the targets that link it get that root, so a library that includes the
# headers of one it does not link fails to compile.
function(tv_include_root target folder)
  get_filename_component(name ${folder} NAME)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
