// A tmpfs mounted on a folder for a test's life, for a full or read-only disk made as it happens;
// ok() is false where mounting is not allowed (the test then skips).
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace librarytest {

class ScopedTmpfs {
public:
    ScopedTmpfs(const std::string& folder, const std::string& options) : _folder(folder) {
        mkdir(folder.c_str(), 0700);
        _mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~ScopedTmpfs() {
        if (_mounted) {
            umount2(_folder.c_str(), MNT_DETACH);
        }
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool ok() const { return _mounted; }
    bool SetReadOnly(bool readOnly) {
        return mount(nullptr, _folder.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }

private:
    std::string _folder;
    bool _mounted = false;
};

}  // namespace librarytest
