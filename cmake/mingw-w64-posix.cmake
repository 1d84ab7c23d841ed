# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them). VANTORA_MINGW_PREFIX names the folder scripts/build-mingw-deps.sh
# filled with the static OpenSSL, libcurl, SQLite, SQLiteCpp and GoogleTest; VANTORA_MINGW_QT the
# Qt that scripts/build-mingw-qt.sh built (host tools from the installed Linux Qt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

if(NOT VANTORA_MINGW_PREFIX AND DEFINED ENV{VANTORA_MINGW_PREFIX})
  set(VANTORA_MINGW_PREFIX "$ENV{VANTORA_MINGW_PREFIX}")
endif()
set(VANTORA_MINGW_PREFIX "${VANTORA_MINGW_PREFIX}" CACHE PATH "Static Windows dependencies")
set(VANTORA_MINGW_QT "${VANTORA_MINGW_QT}" CACHE PATH "Qt for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTORA_MINGW_PREFIX VANTORA_MINGW_QT)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VANTORA_MINGW_PREFIX} ${VANTORA_MINGW_QT})
if(VANTORA_MINGW_QT)
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime is shared, as Qt's is: the programs deploy it into "_internal" and the tests
# find it through WINEPATH (scripts/wine-run.sh). Only the launchers link it in.
set(OPENSSL_USE_STATIC_LIBS TRUE)
