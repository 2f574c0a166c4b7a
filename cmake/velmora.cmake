# Shared build rules: warnings, sanitizers, and the helpers every folder uses.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Designated initializers that leave fields to their defaults are intended.
set(VELMORA_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# The fuzz configuration instruments every library, not only the targets: coverage feedback and
# address checks must reach the parsers the targets call.
if(VELMORA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(VELMORA_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# velmora_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder; headers are included from the repository root.
function(velmora_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder with headers only (or not yet any sources) still offers its include path and deps.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# velmora_test(<executable> LABEL <label> SOURCES ... [DEPS ...])
# One gtest executable; every TEST in it becomes a ctest test carrying the library's label,
# so `ctest -L <label>` runs one area.
function(velmora_test target)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  # Test sources compile without optimisation: they are most of a build's compile time and little
  # of its run time. The libraries they test keep the build's level (and its sanitizers).
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS} -O0)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${ARG_LABEL}:"
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# velmora_folder(<target> LABEL <label> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# The usual folder: every .cc (and internal/*.cc) that is not a test forms the library <target>;
# every *_test.cc forms one test executable <target>_tests whose tests carry <label>.
# New files join the build without editing this folder's CMakeLists.txt.
function(velmora_folder target)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cc)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cc$")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  velmora_library(${target} SOURCES ${srcs} ${ARG_EXTRA_SOURCES}
                  DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  if(tests)
    velmora_test(${target}_tests LABEL ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
                 SOURCES ${tests} DEPS ${target} ${ARG_TEST_DEPS})
  endif()
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(velmora_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# velmora_fuzz(<target> SOURCES ... DEPS ... [SECONDS n] [SEEDS dir] [DICT file])
# A libFuzzer target and a ctest entry (label "fuzz") that runs it for a bounded time. New inputs
# go to a corpus folder in the build tree; SEEDS (read-only, in the source tree) start it off.
function(velmora_fuzz target)
  cmake_parse_arguments(ARG "" "SECONDS;SEEDS;DICT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS} -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(NOT TARGET fuzz_all)
    add_custom_target(fuzz_all)
  endif()
  add_dependencies(fuzz_all ${target})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${target}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(run_args -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 -print_final_stats=1)
  if(ARG_DICT)
    list(APPEND run_args -dict=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT})
  endif()
  list(APPEND run_args ${corpus})
  if(ARG_SEEDS)
    list(APPEND run_args ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS})
  endif()
  add_test(NAME fuzz:${target} COMMAND ${target} ${run_args})
  set_tests_properties(fuzz:${target} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# velmora_bench(<target> SOURCES ... DEPS ...): a Google Benchmark program.
function(velmora_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
