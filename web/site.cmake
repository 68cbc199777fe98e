# The static site of the web build: build/web/site/ holds index.html, the
# page's script and style, the installer as setload.js + setload.wasm, and
# the packages the page uses, copied from web/node_modules (installed from
# web/package-lock.json with npm ci when missing). Nothing is fetched from
# elsewhere at run time.
set(SETLOAD_SITE ${CMAKE_BINARY_DIR}/site)
set(WEB_DIR ${CMAKE_SOURCE_DIR}/web)

if(NOT EXISTS ${WEB_DIR}/node_modules/7z-wasm/7zz.umd.js OR NOT EXISTS ${WEB_DIR}/node_modules/fflate
   OR NOT EXISTS ${WEB_DIR}/node_modules/hash-wasm)
  find_program(NPM npm REQUIRED)
  message(STATUS "Installing the page's packages (npm ci in web/)")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR}
                  RESULT_VARIABLE _npm_result)
  if(NOT _npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci in ${WEB_DIR} failed")
  endif()
endif()

set_source_files_properties(${CMAKE_SOURCE_DIR}/src/host/main_entry.cc PROPERTIES
                            COMPILE_DEFINITIONS main=setload_host_main)
# A new hard disk image for the output is written by setload-lib's own
# hdimage command, compiled in.
add_executable(setload src/host/main_entry.cc src/host/main_web.cc
               tools/setload-lib/hdimage.cpp tools/setload-lib/tool_errors.cpp)
target_include_directories(setload PRIVATE ${CMAKE_SOURCE_DIR}/tools/setload-lib)
target_link_libraries(setload PRIVATE sl_host ${SETLOAD_ALL_LIBS})
set_target_properties(setload PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SETLOAD_SITE} SUFFIX ".js")
# Debian's emscripten runs its JavaScript optimizer with the node on PATH,
# which may not look where Debian keeps the modules it needs (acorn).
if(EXISTS /usr/share/nodejs/acorn)
  set_target_properties(setload PROPERTIES CXX_LINKER_LAUNCHER
                        "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")
endif()
target_link_options(setload PRIVATE
  -fexceptions -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536 -sALLOW_MEMORY_GROWTH=1
  -sINITIAL_MEMORY=67108864
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sFORCE_FILESYSTEM=1 -sMODULARIZE=1 -sEXPORT_NAME=createSetload
  "-sEXPORTED_RUNTIME_METHODS=['FS','callMain','ccall']" "-sEXPORTED_FUNCTIONS=['_main','_setload_cp437_of','_setload_hdimage']")

set(SITE_FILES
  ${WEB_DIR}/index.html ${WEB_DIR}/page.js ${WEB_DIR}/page.css
  ${WEB_DIR}/node_modules/7z-wasm/7zz.umd.js ${WEB_DIR}/node_modules/7z-wasm/7zz.wasm
  ${WEB_DIR}/node_modules/fflate/umd/index.js ${WEB_DIR}/node_modules/hash-wasm/dist/index.umd.min.js)
set(SITE_NAMES index.html page.js page.css 7zz.umd.js 7zz.wasm fflate.js hash-wasm.js)
set(_site_outputs "")
foreach(src name IN ZIP_LISTS SITE_FILES SITE_NAMES)
  add_custom_command(OUTPUT ${SETLOAD_SITE}/${name} COMMAND ${CMAKE_COMMAND} -E copy ${src} ${SETLOAD_SITE}/${name}
                     DEPENDS ${src} VERBATIM)
  list(APPEND _site_outputs ${SETLOAD_SITE}/${name})
endforeach()
add_custom_target(site ALL DEPENDS ${_site_outputs})
