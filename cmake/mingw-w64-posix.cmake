# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them). VANTORA_MINGW_PREFIX names the folder scripts/build-mingw-deps.sh
# filled with the static OpenSSL, libcurl, SQLite, SQLiteCpp and GoogleTest.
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
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTORA_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VANTORA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry the compiler's runtime, so the .exe runs without mingw DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(OPENSSL_USE_STATIC_LIBS TRUE)
