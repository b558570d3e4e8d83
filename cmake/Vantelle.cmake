# One library target per area. Sources are every .cpp/.h directly in the folder
# (sub-folders are areas of their own), so adding a file needs no CMake edit.
function(vantelle_area target dir)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp"
    "${CMAKE_SOURCE_DIR}/src/${dir}/*.h")
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  # An area's main.cpp is a program's entry, not part of the area's library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${dir}/*.h")
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

# One test executable per area, labelled with the area's name.
function(vantelle_tests area)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp"
    "${CMAKE_SOURCE_DIR}/tests/${area}/*.h")
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name "${area}")
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE vantelle_testmain ${A_DEPS})
  gtest_discover_tests(test_${name}
    PROPERTIES LABELS "${area}"
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
endfunction()
