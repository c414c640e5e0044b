// SPDX-License-Identifier: MIT
#pragma once

// File systems for tests that need a real one of a given kind: a small tmpfs,
// a read-only view, and disk images: exFAT through exfat-fuse (no hard links,
// no RENAME_NOREPLACE, Windows' names only, blind to letter case) and NTFS
// through ntfs-3g or the kernel, all mounted in a mount namespace of the test
// process's own.

#include "child_process.h"
#include "course_fixture.h"
#include "wait_for.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Mounts made by these tests stay inside a mount namespace of this process's
// own and vanish with it. unshare() refuses a process whose threads share its
// file-system attributes, so the namespace is entered before any test starts
// a thread.
class private_mounts : public testing::Environment {
public:
    void SetUp() override
    {
        available_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    static bool available() { return available_; }

private:
    static inline bool available_ = false;
};
[[maybe_unused]] inline testing::Environment* const k_private_mounts =
    testing::AddGlobalTestEnvironment(new private_mounts);

// Whether this test process may mount a FUSE file system (a disk_mount of
// exFAT or ntfs-3g): it needs its own mount namespace, root and /dev/fuse.
inline bool can_mount_fuse()
{
    return private_mounts::available() && ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0;
}

// A tmpfs of `bytes` on a new folder `where`, taken down on destruction;
// `more_options` start with a comma.
class tmpfs_mount {
public:
    tmpfs_mount(const std::filesystem::path& where, size_t bytes, const std::string& more_options = "")
        : where_(where)
    {
        std::filesystem::create_directory(where_);
        const std::string options = "size=" + std::to_string(bytes) + more_options;
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~tmpfs_mount()
    {
        if (mounted_)
            ::umount2(where_.c_str(), MNT_DETACH);
    }
    tmpfs_mount(const tmpfs_mount&) = delete;
    tmpfs_mount& operator=(const tmpfs_mount&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

// `folder` seen read-only through a bind mount of itself, taken down on destruction.
class read_only_view {
public:
    explicit read_only_view(const std::filesystem::path& folder) : folder_(folder)
    {
        mounted_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(folder_.c_str(), MNT_DETACH);
            mounted_ = false;
        }
    }
    ~read_only_view()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    read_only_view(const read_only_view&) = delete;
    read_only_view& operator=(const read_only_view&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

// The full path of the system program `name`, found where Debian puts them.
inline std::string system_program(const std::string& name)
{
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((folder + name).c_str(), X_OK) == 0)
            return folder + name;
    return name;
}

// What a disk image is made with and which driver mounts it.
struct disk_format {
    // The program that makes the file system, and its arguments before the image.
    std::vector<std::string> make;
    // A FUSE driver that runs in the foreground, and its arguments before the
    // device and the mount point; empty for a kernel driver, named by `type`.
    std::vector<std::string> fuse_driver;
    std::string type;
};

// exFAT through exfat-fuse (Debian's exfat-fuse and exfatprogs); "-d" keeps
// the driver in the foreground, and also logs every call.
inline disk_format exfat_fuse_format()
{
    return {{system_program("mkfs.exfat")}, {system_program("mount.exfat-fuse"), "-d"}, "fuseblk"};
}

// NTFS through ntfs-3g (Debian's ntfs-3g), the way most NTFS drives are mounted.
inline disk_format ntfs_3g_format()
{
    return {{system_program("mkntfs"), "-F", "-Q", "-q"}, {system_program("ntfs-3g"), "-o", "no_detach"}, "fuseblk"};
}

// NTFS through the kernel's own driver, where the kernel has it.
inline disk_format ntfs3_format()
{
    return {{system_program("mkntfs"), "-F", "-Q", "-q"}, {}, "ntfs3"};
}

// A file system of `bytes` in an image file `image`, made by `format` and
// mounted on a new folder `where` through a loop device that goes with the
// mount. A FUSE driver is a child of this process and dies with it, so no
// mount outlives a crashed test. `failure()` says why nothing was mounted.
class disk_mount {
public:
    disk_mount(const std::filesystem::path& image, const std::filesystem::path& where, size_t bytes,
               const disk_format& format)
        : where_(where)
    {
        std::filesystem::create_directory(where_);
        const std::string log = image.string() + ".log";
        {
            const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
            if (fd >= 0)
                ::close(fd);
            if (!sized) {
                failure_ = "cannot make the image";
                return;
            }
        }
        std::vector<std::string> make = format.make;
        make.push_back(image.string());
        child_process mkfs(make, {.log_path = log});
        const auto made = mkfs.wait_for_end(std::chrono::seconds(60));
        if (!made || !WIFEXITED(*made) || WEXITSTATUS(*made) != 0) {
            failure_ = make.front() + " failed (is its package installed?): " + read_file_bytes(log);
            return;
        }
        const int loop_fd = attach_loop_device(image);
        if (loop_fd < 0)
            return;
        if (format.fuse_driver.empty()) {
            mounted_ = ::mount(loop_device_.c_str(), where_.c_str(), format.type.c_str(), 0, nullptr) == 0;
            const int error = errno;
            ::close(loop_fd);
            if (!mounted_)
                failure_ = "the kernel does not mount " + format.type + ": " + std::strerror(error);
            return;
        }
        start_driver(format.fuse_driver);
        const bool up = wait_for(
            [&] {
                struct statfs mounted {};
                int status = 0;
                if (::waitpid(driver_, &status, WNOHANG) == driver_) {
                    driver_ = -1;
                    return true;
                }
                return ::statfs(where_.c_str(), &mounted) == 0 && mounted.f_type == k_fuse_magic;
            },
            std::chrono::seconds(20));
        // The driver holds the loop device now; the device goes once it lets go.
        ::close(loop_fd);
        mounted_ = up && driver_ > 0;
        if (!mounted_)
            failure_ = format.fuse_driver.front() + " did not mount " + loop_device_;
    }

    ~disk_mount()
    {
        if (mounted_)
            ::umount2(where_.c_str(), MNT_DETACH);
        if (driver_ > 0) {
            ::kill(driver_, SIGTERM);
            int status = 0;
            if (!wait_for([&] { return ::waitpid(driver_, &status, WNOHANG) == driver_; }, std::chrono::seconds(10))) {
                ::kill(driver_, SIGKILL);
                ::waitpid(driver_, &status, 0);
            }
        }
    }
    disk_mount(const disk_mount&) = delete;
    disk_mount& operator=(const disk_mount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }

private:
    static constexpr long k_fuse_magic = 0x65735546;

    // Returns an open descriptor of a loop device showing `image`, set to
    // detach itself once the last user closes it, or -1.
    int attach_loop_device(const std::filesystem::path& image)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            failure_ = "no /dev/loop-control";
            return -1;
        }
        const int image_fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        int loop_fd = -1;
        // Another process may take the free device first.
        for (int tries = 0; tries < 20 && loop_fd < 0 && image_fd >= 0; ++tries) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0)
                break;
            loop_device_ = "/dev/loop" + std::to_string(number);
            const int fd = ::open(loop_device_.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                continue;
            loop_config config {};
            config.fd = static_cast<unsigned>(image_fd);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0)
                loop_fd = fd;
            else
                ::close(fd);
        }
        if (image_fd >= 0)
            ::close(image_fd);
        ::close(control);
        if (loop_fd < 0)
            failure_ = "no free loop device";
        return loop_fd;
    }

    void start_driver(const std::vector<std::string>& driver)
    {
        std::vector<std::string> arguments = driver;
        arguments.push_back(loop_device_);
        arguments.push_back(where_.string());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        driver_ = ::fork();
        if (driver_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            // Its log says more than anyone reads.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, STDOUT_FILENO);
                ::dup2(quiet, STDERR_FILENO);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }

    std::filesystem::path where_;
    std::string loop_device_;
    std::string failure_;
    pid_t driver_ = -1;
    bool mounted_ = false;
};
