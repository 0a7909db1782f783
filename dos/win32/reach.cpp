// Where byte-range locks reach on the Windows host, by the drive type of
// the volume that holds the path: a local disk (fixed, removable, a RAM
// disk, a CD) has every user on this computer, and a network drive is
// Windows' own SMB client, whose server keeps the locks. A volume whose
// type Windows does not know is taken as one whose locks do not reach.
// The name in messages is "local disk", or "network drive" with the file
// system the server reports ("network drive (NTFS)"); a local volume's
// file system is not asked for, since nothing is said of it.
#include "dos/win32/winimpl.h"

namespace {

// The root of the volume that holds host ("C:\", "\\server\share\").
std::wstring volume_of(const std::string& host) {
    const std::wstring w = dosimpl::syspath(host);
    std::wstring root(w.size() + 2, L'\0');
    if (!GetVolumePathNameW(w.c_str(), root.data(), static_cast<DWORD>(root.size()))) return {};
    root.resize(wcslen(root.c_str()));
    return root;
}

std::string fsname_of(const std::wstring& root) {
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return "";
    return dosimpl::narrow(name);
}

}  // namespace

int dos_lockreach(const char* path, std::string& fs) {
    fs.clear();
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return dosimpl::fail(rc);
    const std::wstring root = volume_of(host);
    if (root.empty()) return dosimpl::failwin(dosimpl::Op::path);
    const UINT type = GetDriveTypeW(root.c_str());
    bool reach = false;
    switch (type) {
        case DRIVE_FIXED:
        case DRIVE_RAMDISK:
        case DRIVE_REMOVABLE:
        case DRIVE_CDROM:
            fs = "local disk";
            reach = true;
            break;
        case DRIVE_REMOTE: {
            const std::string name = fsname_of(root);
            fs = "network drive" + (name.empty() ? std::string() : " (" + name + ")");
            reach = true;
            break;
        }
        default: fs = "a volume of unknown type"; break;
    }
    if (dosimpl::lockslocal()) return 1;
    return reach ? 1 : 0;
}
