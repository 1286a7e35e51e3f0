// The memory a call may take: the control group's limit read from a stand-in
// cgroup tree, and the process's address-space limit in a child process.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/memory.h"

namespace {

namespace fs = std::filesystem;

class CgroupTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/warpmc_cgroup_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& path, const std::string& text) const
    {
        const fs::path p = fs::path(root_) / path;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    double limit(const std::string& proc_cgroup) const { return warpmc::host::cgroup_memory_limit(proc_cgroup, root_); }

    std::string root_;
};

TEST_F(CgroupTree, UnifiedHierarchyTakesTheSmallestLimitAlongThePath)
{
    write("cgroup.controllers", "cpu memory\n");
    write("a/memory.max", "max\n");
    write("a/b/memory.max", "1073741824\n");
    write("a/b/c/memory.max", "max\n");
    EXPECT_EQ(limit("0::/a/b/c\n"), 1073741824.0);
    write("a/memory.max", "536870912\n");
    EXPECT_EQ(limit("0::/a/b/c\n"), 536870912.0);
    EXPECT_EQ(limit("0::/a/b/c/\n"), 536870912.0);
    // The smallest wherever it sits: a child's limit below its parent's.
    write("a/b/c/memory.max", "268435456\n");
    EXPECT_EQ(limit("0::/a/b/c\n"), 268435456.0);
    write("a/b/memory.max", "134217728\n");
    EXPECT_EQ(limit("0::/a/b/c\n"), 134217728.0);
    // A group not mounted here (another cgroup namespace): only the mounted
    // levels count; the root has no limit file.
    EXPECT_EQ(limit("0::/elsewhere/d\n"), 0.0);
    EXPECT_EQ(limit("0::/\n"), 0.0);
}

TEST_F(CgroupTree, VersionOneMemoryControllerAndHybridLayout)
{
    const std::string unlimited = "9223372036854771712\n";
    write("memory/memory.limit_in_bytes", unlimited);
    write("memory/x/memory.limit_in_bytes", unlimited);
    EXPECT_EQ(limit("4:memory:/x\n0::/\n"), 0.0);
    write("memory/x/y/memory.limit_in_bytes", "2147483648\n");
    EXPECT_EQ(limit("9:name=systemd:/\n4:memory:/x/y\n1:cpu:/\n0::/\n"), 2147483648.0);
    EXPECT_EQ(limit("4:cpuacct,memory:/x/y\n"), 2147483648.0);
    // A parent's limit above its child's.
    write("memory/x/memory.limit_in_bytes", "4294967296\n");
    EXPECT_EQ(limit("4:memory:/x/y\n"), 2147483648.0);
    // The unified hierarchy beside the v1 ones, with a smaller limit.
    write("unified/g/memory.max", "1048576\n");
    EXPECT_EQ(limit("4:memory:/x/y\n0::/g\n"), 1048576.0);
    // Lines that are not cgroup lines, and controllers that are not memory.
    EXPECT_EQ(limit("garbage\n3:cpuset:/x/y\n\n"), 0.0);
}

// Under an address-space limit the tightest limit is what the process may
// still map: below the limit by what it maps already.
TEST(MemoryLimit, AddressSpaceLimitLessWhatIsMapped)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ifstream status("/proc/self/status");
        std::string line;
        double mapped = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) mapped = 1024.0 * std::atof(line.c_str() + 7);
        const double room = 256.0 * 1048576.0;
        struct rlimit r;
        r.rlim_cur = r.rlim_max = static_cast<rlim_t>(mapped + room);
        if (setrlimit(RLIMIT_AS, &r) != 0) _exit(10);
        const warpmc::host::MemoryLimit after = warpmc::host::memory_limit();
        if (after.kind != warpmc::host::MemoryLimit::AddressSpace) _exit(12);
        if (!(after.bytes > 0.8 * room && after.bytes <= room)) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setrlimit failed, 12: the limit not seen, 13: the wrong room";
}

}  // namespace
