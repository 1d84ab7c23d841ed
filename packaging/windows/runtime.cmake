# The runtime folder "_internal" of the Windows install: the program libraries (their own
# install rules), the toolkit's plugins and texts, and every library they import that Windows
# does not have — found by reading the import tables, so nothing is listed by hand.
set(internal _internal)
set(plugins "")
foreach(plugin IN ITEMS QWindowsIntegrationPlugin:platforms QWindowsVistaStylePlugin:styles QICOPlugin:imageformats)
  string(REPLACE ":" ";" parts ${plugin})
  list(GET parts 0 target)
  list(GET parts 1 folder)
  if(TARGET Qt6::${target})
    install(FILES $<TARGET_FILE:Qt6::${target}> DESTINATION ${internal}/plugins/${folder})
    list(APPEND plugins "\${CMAKE_INSTALL_PREFIX}/${internal}/plugins/${folder}/$<TARGET_FILE_NAME:Qt6::${target}>")
  endif()
endforeach()
get_target_property(qt_core_location Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(qt_bin ${qt_core_location} DIRECTORY)
get_filename_component(qt_prefix ${qt_bin} DIRECTORY)
install(FILES ${qt_prefix}/translations/qtbase_zh_CN.qm DESTINATION ${internal}/translations)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE cxx_runtime
  OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll OUTPUT_VARIABLE threads_runtime
  OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(cxx_runtime_dir ${cxx_runtime} DIRECTORY)
get_filename_component(threads_runtime_dir ${threads_runtime} DIRECTORY)
get_property(program_libraries GLOBAL PROPERTY VANTORA_PROGRAM_LIBRARIES)
set(libraries "")
foreach(program IN LISTS program_libraries)
  list(APPEND libraries "\${CMAKE_INSTALL_PREFIX}/${internal}/$<TARGET_FILE_NAME:${program}>")
endforeach()
find_program(VANTORA_PE_OBJDUMP NAMES ${CMAKE_CXX_COMPILER_TARGET}-objdump x86_64-w64-mingw32-objdump objdump REQUIRED)

install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/deploy_runtime.cmake\")
  vantora_deploy_runtime(\"${VANTORA_PE_OBJDUMP}\" \"\${CMAKE_INSTALL_PREFIX}/${internal}\"
    \"${qt_bin};${cxx_runtime_dir};${threads_runtime_dir}\" ${libraries} ${plugins})
")
