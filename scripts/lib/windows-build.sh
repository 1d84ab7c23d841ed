# Sourced by the scripts that cross-build for Windows. Expects root. windows_configure_args sets
# windows_args (the cmake options of a cross build) and windows_qt (Qt's folder); it returns 3
# when Qt is not built yet within VANTORA_QT_BUILD_BUDGET (the next run goes on).
windows_configure_args() {
  local deps
  deps=$("$root/scripts/build-mingw-deps.sh" | tail -1)
  local status=0
  windows_qt=$("$root/scripts/build-mingw-qt.sh" | tail -1) || status=$?
  [ $status = 0 ] || return $status
  # GCC 12 reports a false -Wrestrict inside std::string at -O2; it stays a warning.
  windows_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" -DVANTORA_MINGW_PREFIX="$deps"
    -DVANTORA_MINGW_QT="$windows_qt" -DCMAKE_BUILD_TYPE=Release -DVANTORA_BUILD_BENCH=OFF
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict)
}
