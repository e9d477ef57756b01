# Builds docseal.dll for 32- and 64-bit Windows with the MinGW-w64 presets and packs both DLLs,
# their import libraries and .def files, the header, LINKING.txt, README.md and LICENSE into
# docseal-VERSION-windows.zip.
#
#   cmake [-DBUILD_ROOT=DIR] [-DOUTPUT_DIR=DIR] -P packaging/windows/make_zip.cmake
#
# BUILD_ROOT holds the two cross builds (build-i686, build-x86_64; default build-windows-zip
# in the source tree); an existing build there is brought up to date, not redone. The zip goes
# to OUTPUT_DIR (default: BUILD_ROOT).
cmake_minimum_required(VERSION 3.20)

get_filename_component(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
if(NOT BUILD_ROOT)
  set(BUILD_ROOT ${SOURCE_DIR}/build-windows-zip)
endif()
get_filename_component(BUILD_ROOT ${BUILD_ROOT} ABSOLUTE)
if(NOT OUTPUT_DIR)
  set(OUTPUT_DIR ${BUILD_ROOT})
endif()
get_filename_component(OUTPUT_DIR ${OUTPUT_DIR} ABSOLUTE)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

foreach(arch i686 x86_64)
  set(build ${BUILD_ROOT}/build-${arch})
  message(STATUS "docseal.dll (${arch}) in ${build}")
  if(NOT EXISTS ${build}/CMakeCache.txt)
    run(${CMAKE_COMMAND} --preset windows-${arch} -B ${build})
  endif()
  run(${CMAKE_COMMAND} --build ${build} --target docseal -j6)
  file(REMOVE_RECURSE ${BUILD_ROOT}/stage-${arch})
  run(${CMAKE_COMMAND} --install ${build} --prefix ${BUILD_ROOT}/stage-${arch})
endforeach()

file(STRINGS ${BUILD_ROOT}/build-x86_64/CMakeCache.txt version_line
     REGEX "^CMAKE_PROJECT_VERSION:STATIC=")
string(REGEX REPLACE "^[^=]*=" "" version "${version_line}")
set(name docseal-${version}-windows)
set(root ${BUILD_ROOT}/${name})
file(REMOVE_RECURSE ${root})

foreach(arch i686 x86_64)
  set(stage ${BUILD_ROOT}/stage-${arch})
  file(COPY ${stage}/bin/docseal.dll ${stage}/lib/libdocseal.dll.a ${stage}/lib/docseal.def
       DESTINATION ${root}/${arch})
endforeach()
file(COPY ${BUILD_ROOT}/stage-x86_64/include DESTINATION ${root})
file(COPY ${SOURCE_DIR}/README.md ${SOURCE_DIR}/LICENSE DESTINATION ${root})
set(VERSION ${version})
configure_file(${CMAKE_CURRENT_LIST_DIR}/LINKING.txt ${root}/LINKING.txt @ONLY NEWLINE_STYLE CRLF)

file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(zip ${OUTPUT_DIR}/${name}.zip)
file(REMOVE ${zip})
# Paths in the archive start with the folder name.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${name}
                WORKING_DIRECTORY ${BUILD_ROOT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing ${zip} failed")
endif()
message(STATUS "Windows package: ${zip}")
