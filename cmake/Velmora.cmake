# velmora_library(name SOURCES ... [LIBS ...])
#   A static library whose headers are included from the repository root.
function(velmora_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${VELMORA_ROOT_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${VELMORA_ROOT_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  endif()
endfunction()

# velmora_gtest(name SOURCES ... [LIBS ...])
#   A GoogleTest program whose cases are registered with CTest one by one.
#   Tests run with POCL's kernel cache inside the build tree; scripts/test.sh
#   also points the fixed-path root at a scratch folder in the build tree.
#   Each case carries its program's name as a CTest label (ctest -L).
function(velmora_gtest name)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${VELMORA_ROOT_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "POCL_CACHE_DIR=${VELMORA_POCL_CACHE}"
               LABELS ${name}
    TIMEOUT 600)
endfunction()
