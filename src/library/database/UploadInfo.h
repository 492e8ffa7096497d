// One queued file handed to the engine's upload: its record and the addresses of a started upload
// session (empty when none).
#pragma once

#include <memory>
#include <string>

#include "config/XFile.h"

struct UploadInfo {
    std::unique_ptr<XFile> xfile;  // owned until the engine passes it on to its upload request
    std::string sessionUrl;
    std::string uploadUrl;
    int revisionAdded = 0;  // the file's revision: with its id, its place in a handover of the queue
};
