# Sourced by the scripts that cross-build for Windows. Expects root. windows_configure_args sets
# windows_args (the cmake options of a cross build) and windows_qt (Qt's folder, with the
# interface on). It returns 3, with the interface off in windows_args, when Qt is not built
# within VANTORA_QT_BUILD_BUDGET seconds: the next run goes on with Qt's build.
windows_configure_args() {
  local deps status=0
  deps=$("$root/scripts/build-mingw-deps.sh" | tail -1)
  # GCC 12 reports a false -Wrestrict inside std::string and a false -Wmaybe-uninitialized inside
  # std::function at -O2 and above; they stay warnings.
  windows_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" -DVANTORA_MINGW_PREFIX="$deps"
    -DCMAKE_BUILD_TYPE=Release -DVANTORA_BUILD_BENCH=OFF
    "-DCMAKE_CXX_FLAGS=-Wno-error=restrict -Wno-error=maybe-uninitialized")
  windows_qt=$("$root/scripts/build-mingw-qt.sh" | tail -1) || status=$?
  if [ $status = 0 ]; then
    windows_args+=(-DVANTORA_MINGW_QT="$windows_qt" -DVANTORA_WITH_UI=ON)
  else
    windows_qt=""
    windows_args+=(-DVANTORA_WITH_UI=OFF)
  fi
  return $status
}

# windows_forget_old_libraries BUILD_DIR: a build folder configured with other dependency or Qt
# folders (a new version was built) is configured afresh; CMake would keep the old ones.
windows_forget_old_libraries() {
  local cache=$1/CMakeCache.txt arg
  [ -f "$cache" ] || return 0
  for arg in "${windows_args[@]}"; do
    case $arg in
    -DVANTORA_MINGW_PREFIX=* | -DVANTORA_MINGW_QT=*)
      local name=${arg#-D} && name=${name%%=*}
      grep -qxF "$name:PATH=${arg#*=}" "$cache" || { rm -rf "$cache" "$1/CMakeFiles"; return 0; }
      ;;
    esac
  done
}
