# Shared build rules: warnings, sanitizers, and the helpers every folder uses.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# -pthread on every compile, not only on those whose packages ask for it: a precompiled header
# (below) is used only where the macros it defines (_REENTRANT) match.
add_compile_options(-pthread)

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

# lld links the large sanitizer test programs in a fraction of ld.bfd's time; links are most of
# what a build on a warm cache still spends.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELMORA_HAVE_LLD)
if(VELMORA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Precompiled headers (GCC and clang): the standard, JSON and test framework headers that most
# sources include take a few seconds to parse in each of them. One header is built for the libraries
# and one for the test programs, each shared by every target of its kind (their compile flags
# match); -Winvalid-pch, which CMake adds, makes a mismatch an error under VELMORA_WERROR. Through the
# header GCC 12 reports the standard library's false -Wmaybe-uninitialized, -Warray-bounds and
# -Wstringop-overflow findings (which it keeps quiet for headers it reads as system headers) where
# code inlined from it meets optimisation; a library source that meets one is listed in
# VELMORA_PCH_APART and compiles without the header.
option(VELMORA_PCH "Precompile the most used headers" ON)
set(VELMORA_PCH_APART
    app/profiles/look_for_controller.cc
    app/velmora/startup.cc
    messaging/services/ks_session_crypto.cc
    platform/device/geocoder.cc
)
set(VELMORA_PCH_HEADERS
    <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <deque>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
    <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
    <nlohmann/json.hpp>)
# clang writes the build folder's absolute path into its header, so one clone's header differs from
# another's and so would the ccache key of every compile that hashed it. Its users therefore name it
# relative to the build folder (where Ninja runs every compile) and ccache hashes in its place a
# checksum of what it is built from (its headers' preprocessed text and the flags), the same in
# every clone. -fno-pch-timestamp keeps the headers' mtimes out of it: without it ccache caches
# neither the header nor its users.
set(VELMORA_PCH_CREATE_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VELMORA_PCH_CREATE_OPTIONS -Xclang -fno-pch-timestamp)
endif()
if(VELMORA_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  find_package(nlohmann_json REQUIRED)
  add_library(vl_pch_library OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cc)
  target_compile_options(vl_pch_library PRIVATE ${VELMORA_WARNINGS} ${VELMORA_PCH_CREATE_OPTIONS})
  target_link_libraries(vl_pch_library PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(vl_pch_library PRIVATE ${VELMORA_PCH_HEADERS})
  if(VELMORA_TESTS)
    add_library(vl_pch_test OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cc)
    target_compile_options(vl_pch_test PRIVATE ${VELMORA_WARNINGS} -O0 ${VELMORA_PCH_CREATE_OPTIONS})
    target_link_libraries(vl_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest
                                              Threads::Threads)
    target_precompile_headers(vl_pch_test PRIVATE ${VELMORA_PCH_HEADERS} <gtest/gtest.h>)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(pch IN ITEMS vl_pch_library vl_pch_test)
      if(NOT TARGET ${pch})
        continue()
      endif()
      set(dir CMakeFiles/${pch}.dir)
      # The flags the header is built with, from the configure (those of a build type included).
      string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
      separate_arguments(flags UNIX_COMMAND
                         "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
      get_target_property(options ${pch} COMPILE_OPTIONS)
      string(REPLACE ";" "\\;" flag_list "${flags};${options};-std=c++${CMAKE_CXX_STANDARD}")
      add_custom_command(
          OUTPUT ${PROJECT_BINARY_DIR}/${dir}/cmake_pch.hxx.pch.sum
          COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER}
                  "-DFLAGS=${flag_list}" -DHEADER=${dir}/cmake_pch.hxx
                  -DOUTPUT=${dir}/cmake_pch.hxx.pch.sum -P ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
          DEPENDS ${PROJECT_BINARY_DIR}/${dir}/cmake_pch.hxx.pch ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
          WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
          COMMENT "Checksum of the precompiled header of ${pch}")
      add_custom_target(${pch}_sum DEPENDS ${PROJECT_BINARY_DIR}/${dir}/cmake_pch.hxx.pch.sum)
      add_dependencies(${pch}_sum ${pch})
    endforeach()
  endif()
endif()

# velmora_use_pch(<target> <pch target> <original sources> -- <compiled sources>): the target's
# compiles use the header of the pch target, except those of the sources in VELMORA_PCH_APART.
function(velmora_use_pch target pch)
  list(FIND ARGN -- split)
  list(SUBLIST ARGN 0 ${split} originals)
  math(EXPR split "${split} + 1")
  list(SUBLIST ARGN ${split} -1 compiled)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} REUSE_FROM ${pch})
    velmora_sources_apart(SKIP_PRECOMPILE_HEADERS VELMORA_PCH_APART ${originals})
    return()
  endif()
  set(file CMakeFiles/${pch}.dir/cmake_pch.hxx.pch)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    # Other generators compile in each folder's own build folder.
    set(file ${PROJECT_BINARY_DIR}/${file})
  endif()
  foreach(src IN LISTS compiled)
    get_filename_component(path ${src} ABSOLUTE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    if(NOT relative IN_LIST VELMORA_PCH_APART AND path MATCHES "\\.cc$")
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -include-pch ${file})
      set_property(SOURCE ${src} APPEND PROPERTY OBJECT_DEPENDS
                   ${PROJECT_BINARY_DIR}/CMakeFiles/${pch}.dir/cmake_pch.hxx.pch)
    endif()
  endforeach()
  add_dependencies(${target} ${pch}_sum)
endfunction()

# Unity builds: library and test sources include the same heavy headers and instantiate the same
# templates, and compiled eight to a unit they take about half the CPU. Each source goes to the
# first unit that holds none of its file-scope names (velmora_unity_sources' SPREAD); a source
# that needs a unit of its own for a reason the names do not show is listed here and compiles
# apart: app/foundation/manager.cc, given compile definitions of its own that its unit would not
# carry, and testkit/api/internal/password_hash.cc, whose macro must come before the first
# include.
# The units are written here rather than by CMake's UNITY_BUILD: CMake's include their sources by
# absolute path, so a clone in another folder misses ccache on every unit; these include them
# from the project root, which is on the include path, and every clone hits.
option(VELMORA_UNITY "Compile the sources eight to a unit" ON)
set(VELMORA_UNITY_APART
    app/foundation/manager.cc
    testkit/api/internal/password_hash.cc
)

# velmora_sources_apart(<property> <list variable> <sources...>): sets the source property on
# those of the sources whose path from the project root is in the list.
function(velmora_sources_apart property list)
  foreach(src IN LISTS ARGN)
    get_filename_component(path ${src} ABSOLUTE)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
    if(path IN_LIST ${list})
      set_source_files_properties(${src} PROPERTIES ${property} ON)
    endif()
  endforeach()
endfunction()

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
  set(sources ${ARG_SOURCES})
  if(VELMORA_UNITY)
    velmora_unity_sources(sources ${target} SPREAD ${ARG_SOURCES})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  if(TARGET vl_pch_library)
    velmora_use_pch(${target} vl_pch_library ${ARG_SOURCES} -- ${sources})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# velmora_file_local_names(<out variable> <source>): the names a source declares at file scope
# (lines that start at column 0: variables, functions, types, aliases, macros), file-local or
# not. Two sources that share one would clash in a unit; those of another scope (members, names
# written qualified) and namespaces are left out.
function(velmora_file_local_names out src)
  file(STRINGS ${src} lines REGEX "^([A-Za-z_#])")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(namespace|return|template|extern \")")
      continue()
    endif()
    # An alias may be declared again to the same type, so sources whose alias lines match share
    # a unit: it is kept as name=digest of the line.
    if(line MATCHES "^using ([A-Za-z_][A-Za-z0-9_]*) = ")
      set(alias ${CMAKE_MATCH_1})
      string(MD5 digest "${line}")
      list(APPEND names "${alias}=${digest}")
    # A type is named by what follows its key (not by its base, as the general pattern would
    # read "class A : public B {"); a declaration alone ("class A;") and a member type defined
    # outside its class ("struct A::B {") name nothing of file scope.
    elseif(line MATCHES "^(class|struct|union|enum|enum class|enum struct) ([A-Za-z_][A-Za-z0-9_]*)")
      set(type ${CMAKE_MATCH_2})
      if(NOT line MATCHES "^[a-z ]+ [A-Za-z_][A-Za-z0-9_]*(;|::)")
        list(APPEND names ${type})
      endif()
    elseif(line MATCHES "^#define ([A-Za-z_][A-Za-z0-9_]*)"
       OR line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>,*& ]* [*&]*([A-Za-z_][A-Za-z0-9_]*) *(\\(|\\[| =| {| :|;)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# velmora_unity_sources(<out variable> <target> [SPREAD] <sources...>): the target's sources with
# those not kept apart gathered eight to a generated unit. Without SPREAD the sources fill the units
# in turn; with SPREAD each goes to the first unit that holds none of its file-scope names
# (velmora_file_local_names), so that sources which reuse the same file-local helper names (the
# libraries' sources often do) still share units.
function(velmora_unity_sources out target)
  set(sources ${ARGN})
  set(spread OFF)
  if(sources AND "${ARGV2}" STREQUAL "SPREAD")
    set(spread ON)
    list(POP_FRONT sources)
  endif()
  set(result "")
  set(units_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity)
  set(unit_total 0)
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    file(RELATIVE_PATH in_build ${PROJECT_BINARY_DIR} ${path})
    if(relative IN_LIST VELMORA_UNITY_APART OR relative IN_LIST VELMORA_PCH_APART
       OR relative MATCHES "^\\.\\./" OR NOT in_build MATCHES "^\\.\\./" OR NOT relative MATCHES "\\.cc$")
      list(APPEND result ${src})
      continue()
    endif()
    set(names "")
    if(spread)
      velmora_file_local_names(names ${path})
      # A name added to a source may clash in its unit: an edit runs cmake again, which regroups
      # (and rewrites only the units that change).
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
    # The first unit with room (and, spread, none of the names); without SPREAD only the last.
    set(chosen -1)
    set(first 0)
    if(NOT spread AND unit_total GREATER 0)
      math(EXPR first "${unit_total} - 1")
    endif()
    if(unit_total GREATER first)
      math(EXPR last "${unit_total} - 1")
      foreach(i RANGE ${first} ${last})
        if(unit_${i}_count LESS 8)
          set(clash OFF)
          foreach(name IN LISTS names)
            string(REGEX REPLACE "=.*" "" key "${name}")
            if(key IN_LIST unit_${i}_keys AND NOT (name MATCHES "=" AND name IN_LIST unit_${i}_names))
              set(clash ON)
              break()
            endif()
          endforeach()
          if(NOT clash)
            set(chosen ${i})
            break()
          endif()
        endif()
      endforeach()
    endif()
    if(chosen EQUAL -1)
      set(chosen ${unit_total})
      math(EXPR unit_total "${unit_total} + 1")
      set(unit_${chosen}_text "")
      set(unit_${chosen}_count 0)
      set(unit_${chosen}_names "")
      set(unit_${chosen}_keys "")
    endif()
    string(APPEND unit_${chosen}_text "#include \"${relative}\"\n")
    math(EXPR unit_${chosen}_count "${unit_${chosen}_count} + 1")
    list(APPEND unit_${chosen}_names ${names})
    foreach(name IN LISTS names)
      string(REGEX REPLACE "=.*" "" key "${name}")
      list(APPEND unit_${chosen}_keys ${key})
    endforeach()
  endforeach()
  set(units "")
  if(unit_total GREATER 0)
    math(EXPR last "${unit_total} - 1")
    foreach(i RANGE ${last})
      file(CONFIGURE OUTPUT ${units_dir}/unit_${i}.cc CONTENT "${unit_${i}_text}" @ONLY)
      list(APPEND units ${units_dir}/unit_${i}.cc)
    endforeach()
  endif()
  # GCC takes an included source for a header and warns of its types that hold file-local ones,
  # which in a source of its own are fine (the libraries' sources have such types).
  if(spread AND units AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
  set(${out} ${result} ${units} PARENT_SCOPE)
endfunction()

# velmora_build_paths(<target> <name> <value> [<name> <value> ...]): defines
# testkit::build_paths::<name> (testkit/build_paths.h) as <value>, generator expressions allowed,
# in a source generated for the target.
function(velmora_build_paths target)
  set(text "// Generated by CMake for ${target}.\n#include \"testkit/build_paths.h\"\n\n")
  string(APPEND text "namespace testkit::build_paths {\n")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    string(APPEND text "const char* const ${name} = \"${value}\";\n")
  endwhile()
  string(APPEND text "}  // namespace testkit::build_paths\n")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.build_paths.cc CONTENT "${text}")
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.build_paths.cc)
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
  set(sources ${ARG_SOURCES})
  if(VELMORA_UNITY)
    velmora_unity_sources(sources ${target} SPREAD ${ARG_SOURCES})
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  # Test sources compile without optimisation: they are most of a build's compile time and little
  # of its run time. The libraries they test keep the build's level (and its sanitizers).
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS} -O0)
  if(TARGET vl_pch_test)
    velmora_use_pch(${target} vl_pch_test ${ARG_SOURCES} -- ${sources})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  # Every test runs in a process of its own: a position-independent test program spends a third
  # of its start relocating (millions of relative relocations under ASan, each dirtying a page).
  target_link_options(${target} PRIVATE -no-pie)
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
