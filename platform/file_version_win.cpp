/*
 * Loads a file's version resource into memory and unpacks the four 16-bit numbers of its fixed
 * block.
 */
#include "platform/file_version.h"

#include <windows.h>
#include <winver.h>

#include <vector>

namespace vantora::platform {

std::optional<FileVersion> read_file_version(const std::filesystem::path& executable) {
    const std::wstring path = executable.wstring();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    // A size of 0 covers both an unreadable file and one without a version resource.
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, buffer.data())) return std::nullopt;
    void* block = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(buffer.data(), L"\\", &block, &length) || !block || length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    // The block points into buffer, so it must not be used after buffer is gone.
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
    // Each 32-bit word holds two numbers: 0x00780001 gives 120 from the high half and 1 from the
    // low half.
    FileVersion version{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                        HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
    if (version.major == 0) return std::nullopt;
    return version;
}

}  // namespace vantora::platform
