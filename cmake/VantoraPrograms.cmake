# vantora_add_program(NAME n DESCRIPTION d SOURCES ... LIBS ...): a program the install ships.
# Elsewhere an ordinary executable. On Windows the program is a library in "_internal", where
# the Qt and C++ runtime libraries are, and n.exe is a small launcher (the icon and the version)
# that loads it from there; the sources define their entry with VANTORA_PROGRAM_MAIN.
set(VANTORA_LAUNCHER_DIR ${CMAKE_CURRENT_LIST_DIR}/../apps/launcher)
function(vantora_add_program)
  cmake_parse_arguments(ARG "" "NAME;DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  if(NOT WIN32)
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
    set_target_properties(${ARG_NAME} PROPERTIES AUTOMOC ON)
    install(TARGETS ${ARG_NAME} RUNTIME DESTINATION .)
    return()
  endif()
  set(program ${ARG_NAME}_program)
  add_library(${program} SHARED ${ARG_SOURCES})
  target_link_libraries(${program} PRIVATE ${ARG_LIBS})
  target_compile_definitions(${program} PRIVATE VANTORA_PROGRAM_LIBRARY)
  set_target_properties(${program} PROPERTIES AUTOMOC ON AUTORCC ON OUTPUT_NAME ${ARG_NAME} PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/_internal)
  # Qt finds its plugins and translations in "_internal", wherever the two folders are copied.
  target_sources(${program} PRIVATE ${VANTORA_LAUNCHER_DIR}/qt_paths.qrc)

  set(VANTORA_LAUNCHER_NAME ${ARG_NAME})
  set(VANTORA_LAUNCHER_DESCRIPTION ${ARG_DESCRIPTION})
  set(VANTORA_LAUNCHER_ICON ${PROJECT_SOURCE_DIR}/assets/brand/app.ico)
  configure_file(${VANTORA_LAUNCHER_DIR}/launcher.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_launcher.rc @ONLY)
  add_executable(${ARG_NAME} WIN32 ${VANTORA_LAUNCHER_DIR}/launcher_main.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_launcher.rc)
  target_link_libraries(${ARG_NAME} PRIVATE vantora::platform)
  target_compile_definitions(${ARG_NAME} PRIVATE VANTORA_PROGRAM_NAME="${ARG_NAME}")
  # The launcher runs before any library is found: it carries its own C and C++ runtime.
  target_link_options(${ARG_NAME} PRIVATE -static)
  add_dependencies(${ARG_NAME} ${program})
  install(TARGETS ${ARG_NAME} RUNTIME DESTINATION .)
  install(TARGETS ${program} RUNTIME DESTINATION _internal LIBRARY DESTINATION _internal)
  set_property(GLOBAL APPEND PROPERTY VANTORA_PROGRAM_LIBRARIES ${program})
endfunction()
