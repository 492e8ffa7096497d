// The atomic writer's two ways of naming the new file: over what the name held, or only where the
// name is free. Either way no temporary file is left beside it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "platform/AtomicFileWriter.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return names;
}

mode_t Mode(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(AtomicFileWriterTest, ReplaceAndNoReplace) {
    testsupport::ScratchFolder folder;
    const std::string path = folder / "file";

    EXPECT_EQ(0, WriteFileAtomically(path, std::string("one\0two", 7), 0640));
    EXPECT_EQ(std::string("one\0two", 7), Read(path));
    EXPECT_EQ(0640u, Mode(path));
    EXPECT_EQ(0, WriteFileAtomically(path, "replaced", 0600));
    EXPECT_EQ("replaced", Read(path));
    EXPECT_EQ(0600u, Mode(path));

    // The name is taken: nothing changes and the caller learns it.
    EXPECT_EQ(EEXIST, WriteFileAtomically(path, "second", 0644, AtomicWrite::kNoReplace));
    EXPECT_EQ("replaced", Read(path));
    EXPECT_EQ(0600u, Mode(path));

    const std::string fresh = folder / "fresh";
    EXPECT_EQ(0, WriteFileAtomically(fresh, "first", 0600, AtomicWrite::kNoReplace));
    EXPECT_EQ("first", Read(fresh));
    EXPECT_EQ(0600u, Mode(fresh));

    EXPECT_EQ(ENOENT, WriteFileAtomically(folder / "missing/file", "x", 0600, AtomicWrite::kNoReplace));
    std::vector<std::string> names = Names(folder.Path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"file", "fresh"}), names);
}

}  // namespace
