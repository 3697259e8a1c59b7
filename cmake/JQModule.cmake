# jq_module(<target> [SOURCES_DIR <dir>] [DEPS <targets...>] [PUBLIC_LIBS <libs...>])
# Builds one static library from every .cpp/.c directly in the calling folder
# (or SOURCES_DIR, relative to it). The repository root is on the include path,
# so headers are included as "framework/core/JQString.h".
function(jq_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_LIBS;SOURCES_DIRS" ${ARGN})
  if(NOT ARG_SOURCES_DIRS)
    set(ARG_SOURCES_DIRS .)
  endif()
  set(srcs)
  foreach(d IN LISTS ARG_SOURCES_DIRS)
    file(GLOB s CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC_LIBS})
    set_property(GLOBAL APPEND PROPERTY JQ_MODULE_LIBRARIES ${target})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  jq_unity_batches(${target} "${srcs}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_LIBS} Threads::Threads)
  # The program, the benchmarks and the fuzz targets link every module library.
  set_property(GLOBAL APPEND PROPERTY JQ_MODULE_LIBRARIES ${target})
endfunction()

# Files of one module share most of their headers: compiling them in batches
# parses those headers once per batch instead of once per file. Files whose
# file-local names clash with a neighbour's are listed in
# cmake/JQUnityOptOut.cmake and compiled on their own.
option(JQ_UNITY "Compile each module's and test program's files in batches" ON)
include(${CMAKE_CURRENT_LIST_DIR}/JQUnityOptOut.cmake)
function(jq_unity_batches target srcs)
  if(NOT JQ_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # In a batch every file but the batch's own is an included one, so GCC
  # takes a class that uses a file-local type for a header's class and warns.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  foreach(src IN LISTS srcs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(rel IN_LIST JQ_UNITY_OPT_OUT)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# jq_module_tests(<module target> [DIR <dir>] [LIBS <extra libs...>])
# One GoogleTest program per module from every .cpp in <dir> (default: tests/).
function(jq_module_tests module)
  if(NOT JQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR;NAME" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR tests)
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME ${module}_tests)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${ARG_NAME} ${srcs} ${PROJECT_SOURCE_DIR}/cmake/JQTestEnvironment.cpp)
  # Test sources are mostly GoogleTest macro expansions: full optimisation
  # costs a third of their compile time and buys the tests nothing (the code
  # under test is in the module's library, built as configured).
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${ARG_NAME} PRIVATE -O1)
  endif()
  jq_unity_batches(${ARG_NAME} "${srcs}")
  target_link_libraries(${ARG_NAME} PRIVATE ${module} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE JQ_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
  # One value per property: the discovery would split a list of variables into properties.
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "JQ_DISPLAY=headless" ENVIRONMENT_MODIFICATION "JQ_SOUND=set:null")
endfunction()

# jq_benchmark(<name> <sources...> LIBS <libs...>)
function(jq_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# jq_fuzzer(<name> <sources...> LIBS <libs...>)
function(jq_fuzzer name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
