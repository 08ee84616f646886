# How ctest starts every test process (cmake/testenv.sh): a home, temporary folder
# and runtime folder of its own, removed when it ends, and TZ=UTC.
set(zr_test_launcher ${PROJECT_SOURCE_DIR}/cmake/testenv.sh)

# One static library per package folder. Sources are the folder's *.cpp files;
# *_test.cpp files form the folder's test program, *_bench.cpp its benchmark.
#
#   zr_package(core DEPS base ICU::uc PRIVATE_DEPS ZLIB::ZLIB TEST_DEPS httplib)
function(zr_package name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;BENCH_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|bench)\\.cpp$")
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  zr_tests(${name} ${name} ${A_TEST_DEPS})
  zr_benches(${name} ${name} ${A_BENCH_DEPS})
endfunction()

# The folder's *_bench.cpp files as one Google Benchmark program <name>_bench.
function(zr_benches name)
  if(ZR_BENCHMARKS)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
    if(benches)
      add_executable(${name}_bench ${benches})
      target_link_libraries(${name}_bench PRIVATE ${ARGN} benchmark::benchmark_main)
    endif()
  endif()
endfunction()

# The folder's *_test.cpp files as one GoogleTest program registered with ctest,
# its tests named "<name>.<suite>.<case>".
function(zr_tests name)
  zr_test_program(${name} "${name}." ${ARGN})
endfunction()

function(zr_test_program name prefix)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  zr_test_sources(${name} "${prefix}" "${tests}" ${ARGN})
endfunction()

# A test program <name>_test of the given sources (a list), otherwise as above; for a
# folder that holds more than one program.
function(zr_test_sources name prefix tests)
  add_executable(${name}_test ${tests})
  # Every test file parses GoogleTest and JSON again and instantiates the same
  # templates; compiled eight at a time (one unity file, as every target is built:
  # CMakeLists.txt) the test programs take half the time. So names at file scope
  # must be unique within a test program: helpers shared by several files go into
  # a *_test.hpp header.
  # No precompiled header: one of GoogleTest (with or without JSON and the common
  # standard headers) shared by every test program made their units slower with
  # GCC 12, as loading it (87 MB for GoogleTest alone) costs more than parsing the
  # part of it a unit uses.
  set_target_properties(${name}_test PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
  # Test code itself is light, and -O2 nearly doubles its compile time: optimised
  # builds compile the tests with -Og (ZR_TEST_OPT; the libraries they test keep -O2).
  target_compile_options(${name}_test PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-${ZR_TEST_OPT}>)
  target_link_libraries(${name}_test PRIVATE ${ARGN} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name}_test PRIVATE
    ZR_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    ZR_STANDIN_DIR="${ZR_STANDIN_DIR}")
  # Every process of the program, its listing included, starts through the test
  # launcher, which also names the stand-ins' folder of this build.
  set(launcher ${zr_test_launcher} "ZR_STANDIN_DIR=${ZR_STANDIN_DIR}")
  set_target_properties(${name}_test PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  # Programs whose cases leave windows and flyouts of a shared desktop behind run
  # each case in a process of its own even then.
  if(ZR_TEST_SUITES AND NOT name IN_LIST zr_one_case_per_process)
    set(batch ${ZR_TEST_BATCH})
    if(name IN_LIST zr_one_suite_per_process)
      set(batch 1)
    endif()
    zr_test_suites(${name}_test "${prefix}" "${launcher}" ${batch})
  else()
    gtest_discover_tests(${name}_test
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${prefix}"
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# The suites of test program <name>_test that compare a processor's paths (code
# built for AVX2 and for the baseline x86-64, chosen by base::HasAvx2) with each
# other and with the general ones, registered a second time with
# ZR_CPU_BASELINE=1, which holds every such choice to the baseline: a machine with
# AVX2 then tests the paths of one without. Named "<prefix>baseline.<suite>.<case>",
# or with ZR_TEST_SUITES "<prefix>baseline.<suite>+<suite>..." per batch.
#   zr_baseline_tests(standin_Metal "standin.Metal." Compare Render)
function(zr_baseline_tests name prefix)
  if(NOT TARGET ${name}_test)
    return()
  endif()
  set(launcher ${zr_test_launcher} "ZR_STANDIN_DIR=${ZR_STANDIN_DIR}" ZR_CPU_BASELINE=1)
  if(ZR_TEST_SUITES)
    zr_test_suites(${name}_test "${prefix}baseline." "${launcher}" ${ZR_TEST_BATCH} ${ARGN})
    return()
  endif()
  # A filter naming a suite the program lacks (misspelt, renamed) selects no case and
  # would drop out of the run unseen: the suites' listing fails the run for it.
  zr_test_suites(${name}_test "${prefix}baseline." "${launcher}" 0 ${ARGN})
  set(filter ${ARGN})
  list(TRANSFORM filter APPEND ".*")
  list(JOIN filter ":" filter)
  gtest_discover_tests(${name}_test
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${prefix}baseline."
    TEST_FILTER "${filter}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT ZR_CPU_BASELINE=1)
endfunction()

# One ctest test per GoogleTest suite ("<prefix><suite>"), or per `batch` suites
# ("<prefix><suite>+<suite>+..."), listed when ctest starts, as
# gtest_discover_tests does per test. Under the sanitizers a process start costs
# about half a second, more than most tests: a process per suite instead of per
# test saves most of a sanitizer run. Suites named after batch: only those. A batch
# of 0 registers none, only the failing tests for named suites the program lacks.
function(zr_test_suites target prefix launcher batch)
  string(MAKE_C_IDENTIFIER "${prefix}" id)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_${id}suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(exe [==[$<TARGET_FILE:${target}>]==])
set(prefix [==[${prefix}]==])
set(workdir [==[${CMAKE_CURRENT_SOURCE_DIR}]==])
set(launcher [==[${launcher}]==])
set(batch [==[${batch}]==])
set(only [==[${ARGN}]==])
set(list_file [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_${id}suites_by${batch}.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/suites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# A shared library that exports only the functions of a version script; static
# libraries linked into it stay hidden.
#   zr_exports(zrnative ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
function(zr_exports target map)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${map}
    -Wl,--exclude-libs,ALL
    -Wl,--no-undefined)
endfunction()
