# Common compile settings and the helpers every folder uses to declare its
# library, its tests and its benchmarks.

# The project's warnings reach its own targets through this interface target,
# which each of them links; code built here from elsewhere (GoogleTest from
# source, the SQLite amalgamation) keeps its own flags.
# With clang they include the thread-safety analysis of the annotations in
# host/util/thread_annotations.h.
add_library(qv_warnings INTERFACE)
target_compile_options(qv_warnings INTERFACE -Wall -Wextra $<$<BOOL:${QV_WERROR}>:-Werror>
                                             $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>)
if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# qv_header_view(TARGET TREE): links the headers of the current folder into
# build/<cfg>/TREE_headers/TARGET/ under their path from TREE/ (module/ or
# host/: "db/database.h") and puts that folder, and no other of the tree, on
# TARGET's public include path.
function(qv_header_view name tree)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/${tree} ${CMAKE_CURRENT_SOURCE_DIR})
  set(view ${PROJECT_BINARY_DIR}/${tree}_headers/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view}/${folder})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header ${headers})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${view}/${folder}/${header}
         SYMBOLIC COPY_ON_ERROR)
  endforeach()
  target_include_directories(${name} PUBLIC ${view})
endfunction()

# qv_module_library(NAME SOURCES... [DEPS targets...])
# A static layer of the module: position independent, symbols hidden, so
# that only the entry point is visible once linked into the shared library.
# Its include path shows its own headers and, through DEPS, those of the
# layers beneath it, and no others: each layer's headers are linked into a
# folder of the build tree under their path from module/ ("db/database.h"),
# so including a header of a layer not beneath fails to compile.
function(qv_module_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qv_warnings)
  qv_header_view(${name} module)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/abi)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# vokhost_layer(TARGET): TARGET, a host library built from its folder of
# host/, sees its own headers and, through the libraries it links, those of
# the layers beneath it, and no others, as a module layer does: including a
# header of a layer above, or of one it does not link, fails to compile.
function(vokhost_layer name)
  qv_header_view(${name} host)
endfunction()

# qv_test(NAME SOURCES... [DEPS targets...] [LABELS labels...] [TEST_PREFIX prefix] [SERIAL])
# A GoogleTest binary whose tests CTest discovers one by one. A binary
# labelled "concurrency" also runs under ThreadSanitizer; the target
# concurrency_tests builds just those binaries. SERIAL tests run alone, so
# that the time bounds of a load test hold whatever else ctest -j runs.
function(qv_test name)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TEST_PREFIX" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main qv_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if("concurrency" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY QV_CONCURRENCY_TARGETS ${name})
  endif()
  # Test discovery flattens list values, so the labels travel as one word
  # ("unit_concurrency"); ctest -L takes a pattern and matches each part.
  list(PREPEND ARG_LABELS unit)
  list(JOIN ARG_LABELS "_" label)
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  # On Windows the local zone is fixed when a process starts: UTC, as the
  # tests that switch zones elsewhere leave it.
  set(environment)
  if(WIN32)
    set(environment ENVIRONMENT TZ=UTC)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_TEST_PREFIX}"
                       PROPERTIES LABELS "${label}" TIMEOUT 600 RUN_SERIAL ${serial}
                                  ${environment})
endfunction()

# qv_test_on_libpq(NAME PREFIX LABEL): the PostgreSQL tests of the binary
# NAME once more, named PREFIX..., on the native backend instead of ODBC
# (tests/support/postgres_server.h); LABEL as qv_test joined it.
function(qv_test_on_libpq name prefix label)
  get_property(has_libpq GLOBAL PROPERTY QV_HAS_LIBPQ)
  if(TARGET ${name} AND has_libpq)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${prefix}"
                         PROPERTIES LABELS "${label}" TIMEOUT 600
                                    ENVIRONMENT VOKHOST_PG_BACKEND=libpq)
  endif()
endfunction()

# qv_benchmark(NAME SOURCES... [DEPS targets...])
function(qv_benchmark name)
  if(NOT QV_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark qv_warnings)
endfunction()

# qv_zone_tests(NAME TEST): runs the one test TEST of the GoogleTest binary
# NAME again in each of a few time zones that keep no daylight saving time,
# each process started in its zone (TZ) with the zone's standard bias in
# QUORVANE_TEST_ZONE_BIAS; the test skips without it. On Windows the zone is
# fixed when a process starts, so this is how zones are tested there.
function(qv_zone_tests name test)
  if(NOT TARGET ${name})
    return()
  endif()
  foreach(zone UTC:0 Asia/Tokyo:-540 America/Phoenix:420 Asia/Kolkata:-330)
    string(REPLACE ":" ";" parts ${zone})
    list(GET parts 0 tz)
    list(GET parts 1 bias)
    string(REPLACE "/" "_" zone_name ${tz})
    add_test(NAME zone.${zone_name}.${test} COMMAND ${name} --gtest_filter=${test})
    # Passing means the one test ran and passed, not that none matched.
    set_tests_properties(zone.${zone_name}.${test} PROPERTIES
                         LABELS unit ENVIRONMENT "TZ=${tz};QUORVANE_TEST_ZONE_BIAS=${bias}"
                         PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")
  endforeach()
endfunction()
