#include "platform/file_permissions.h"

#include <aclapi.h>
#include <windows.h>
#include <system_error>

namespace vantora::platform {

// Replaces the access list with one entry: full control for the current user, without
// inheriting the parent folder's entries.
bool set_owner_only(const std::filesystem::path& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    bool ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    CloseHandle(token);
    if (!ok) return false;
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());

    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    // A folder passes the entry on to what is created inside it later.
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(path, ec);
    access.grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(user->User.Sid);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    DWORD rc = ERROR_ACCESS_DENIED;
    if (folder) {
        // Through a handle the list is not pushed down into everything already inside (a browser
        // profile holds thousands of files), which the named call would do at every start.
        HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            rc = SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, acl, nullptr);
            CloseHandle(handle);
        }
    } else {
        std::wstring name = path.wstring();
        rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, acl, nullptr);
    }
    LocalFree(acl);
    return rc == ERROR_SUCCESS;
}

}  // namespace vantora::platform
