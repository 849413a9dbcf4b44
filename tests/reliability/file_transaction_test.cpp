// SPDX-License-Identifier: GPL-3.0-or-later
// The writer of files used directly: outputs staged as bytes and as streams
// appear only at commit, together; an abandoned transaction leaves the
// folder as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "files/file_util.hpp"

// The writer's fsync is this one: a definition in the test program takes the
// C library's place for the code linked into it. While syncsFail is set it
// fails as a disk that cannot store the bytes does.
namespace {
bool syncsFail = false;
}
extern "C" int fsync(int fd) {
    if (syncsFail) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace retrace {
namespace {

namespace fs = std::filesystem;

class Transaction : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("retrace-transaction-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
        return out;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

const std::vector<uint8_t> kBytes = {'x', 'y', 'z'};

TEST_F(Transaction, StreamsAndBytesAppearTogetherAtCommit) {
    std::ofstream(at("old")) << "old";
    FileTransaction files;
    int fd = -1;
    ASSERT_EQ(files.addStream(at("video"), fd), std::nullopt);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ASSERT_EQ(files.add(at("old"), kBytes, true), std::nullopt);
    EXPECT_EQ(read(at("old")), "old");  // nothing visible before the commit
    EXPECT_FALSE(fs::exists(at("video")));
    ASSERT_EQ(files.commit(), std::nullopt);
    EXPECT_EQ(names(), (std::set<std::string>{"old", "video"}));  // no temporary file left
    EXPECT_EQ(read(at("video")), "abc");
    EXPECT_EQ(read(at("old")), "xyz");
    struct stat st {};
    ASSERT_EQ(::stat(at("old").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);  // executable on request
}

TEST_F(Transaction, AbandonedOrFailedTransactionsLeaveTheFolderAsItWas) {
    std::ofstream(at("old")) << "old";
    {
        FileTransaction files;  // never committed
        int fd = -1;
        ASSERT_EQ(files.addStream(at("video"), fd), std::nullopt);
        ASSERT_EQ(files.add(at("old"), kBytes), std::nullopt);
    }
    EXPECT_EQ(names(), std::set<std::string>{"old"});
    EXPECT_EQ(read(at("old")), "old");

    fs::create_directory(at("dir"));
    FileTransaction files;
    int fd = -1;
    ASSERT_EQ(files.addStream(at("video"), fd), std::nullopt);
    ASSERT_EQ(files.add(at("old"), kBytes), std::nullopt);
    const auto error = files.add(at("dir"), kBytes);  // a directory is never replaced
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("is a directory"), std::string::npos) << *error;
    EXPECT_TRUE(files.commit().has_value());  // the transaction as a whole failed
    EXPECT_EQ(names(), (std::set<std::string>{"old", "dir"}));
    EXPECT_EQ(read(at("old")), "old");
}

// A file is renamed into place only once its bytes are on the disk: when the
// sync fails, the target keeps its old bytes, a new name is not made, and no
// temporary file is left.
TEST_F(Transaction, NothingIsReplacedWhenTheBytesCannotBeSynced) {
    std::ofstream(at("old")) << "old";
    const std::function<std::optional<std::string>(const std::string&)> writes[] = {
        [](const std::string& path) { return writeFileAtomic(path, kBytes); },
        [](const std::string& path) {
            FileTransaction files;
            int fd = -1;
            if (auto e = files.addStream(path, fd)) return e;
            if (::write(fd, "abc", 3) != 3) return std::optional<std::string>("the stream took no bytes");
            return files.commit();
        },
        [this](const std::string& path) {
            return writeFolderAtomic(dir_.string(), {{fs::path(path).filename().string(), kBytes}});
        },
    };
    for (size_t i = 0; i < std::size(writes); ++i) {
        for (const char* name : {"old", "new"}) {
            SCOPED_TRACE(std::to_string(i) + ": " + name);
            syncsFail = true;
            const auto error = writes[i](at(name));
            syncsFail = false;
            ASSERT_TRUE(error.has_value());
            EXPECT_NE(error->find(std::string(name) + ": cannot write: "), std::string::npos) << *error;
            EXPECT_NE(error->find(std::strerror(EIO)), std::string::npos) << *error;
            EXPECT_EQ(names(), std::set<std::string>{"old"});
            EXPECT_EQ(read(at("old")), "old");
        }
    }
}

TEST_F(Transaction, AStreamToACharacterDeviceIsWrittenInPlace) {
    if (!fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null";
    FileTransaction files;
    int fd = -1;
    ASSERT_EQ(files.addStream("/dev/null", fd), std::nullopt);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ASSERT_EQ(files.commit(), std::nullopt);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace retrace
