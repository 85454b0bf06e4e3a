# qx_add_tests(<name> SOURCES <files...> LIBS <targets...>)
# One Catch executable per module, registered with CTest under its own name.
function(qx_add_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qx_catch_main ${T_LIBS})
  # Fixtures find the simulators and fixture files from any working directory.
  target_compile_definitions(${name} PRIVATE QX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QX_SOURCE_DIR=${CMAKE_SOURCE_DIR};QX_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# qx_glob_tests(<prefix> LIBS <targets...>)
# Every test_<name>.cpp in the calling directory becomes the executable <prefix>_<name>_tests.
function(qx_glob_tests prefix)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "^test_" "" area ${stem})
    qx_add_tests(${prefix}_${area}_tests SOURCES ${src} LIBS ${T_LIBS})
  endforeach()
endfunction()

# qx_glob_library(<target> <dir>): a static library of every .cpp under <dir>.
# A module with no sources yet still builds (from an empty unit in the build tree).
function(qx_glob_library target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${target} STATIC ${sources})
endfunction()
