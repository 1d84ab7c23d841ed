# Every third-party dependency is found here once; targets link the imported names.
find_package(Threads REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)

if(CMAKE_CROSSCOMPILING)
  # The cross build's header-only libraries sit in the dependency prefix
  # (scripts/build-mingw-deps.sh); the host's CMake package files would point at /usr.
  find_path(VANTORA_HEADER_ONLY_DIR nlohmann/json.hpp REQUIRED)
  foreach(name nlohmann_json::nlohmann_json CLI11::CLI11 PkgConfig::HTTPLIB)
    add_library(${name} INTERFACE IMPORTED)
    set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${VANTORA_HEADER_ONLY_DIR}")
  endforeach()
  set_target_properties(PkgConfig::HTTPLIB PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ws2_32;crypt32")
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(CLI11 REQUIRED)
  find_package(PkgConfig REQUIRED)
  # Debian ships cpp-httplib as a shared library; its flags come from pkg-config.
  # Only tools/ and the tests use it (the local stand-ins and in-process fakes).
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
# Compressed PDF pages: the tax-site folder (built only beside mail) reads them, the replica writes them.
if(VANTORA_WITH_MAIL OR VANTORA_BUILD_TOOLS)
  # The Windows programs carry zlib inside, not as a DLL beside them.
  if(CMAKE_CROSSCOMPILING)
    set(ZLIB_USE_STATIC_LIBS ON)
  endif()
  find_package(ZLIB REQUIRED)
endif()

if(VANTORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VANTORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(VANTORA_WITH_UI)
  # Svg only for the brand drawings of tools/, which a cross build leaves out.
  set(qt_components Core Gui Widgets Test)
  if(VANTORA_BUILD_TOOLS)
    list(APPEND qt_components Svg)
  endif()
  find_package(Qt6 6.2 REQUIRED COMPONENTS ${qt_components})
  # ui/ and the wizard window turn on AUTOMOC for their own targets only.
endif()
