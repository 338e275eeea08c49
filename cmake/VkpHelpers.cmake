# vkp_library(<name> SOURCES ... [DEPS ...])
#   One area of the core. Every area is a static library of its own so that
#   a change rebuilds and relinks only what depends on it; `vkpcore` joins them.
function(vkp_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY VKP_CORE_LIBRARIES ${name})
endfunction()

# vkp_test(<name> SOURCES ... [DEPS ...])
#   A GoogleTest executable; its cases are discovered when ctest runs.
function(vkp_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
      VKP_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VKP_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
