/*
 * Checks how a memory limit is worked out from a cgroup membership file and a tree of limit files.
 * Each case writes both into a fresh temporary folder and passes their paths in, so the machine's
 * own cgroups play no part. A missing limit is an empty optional, not zero.
 */
#include "platform/MemoryLimit.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void put(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(MemoryLimit, TheLowestCgroupLimitOnThePathCounts)
{
    constexpr qint64 GiB = 1024LL * 1024 * 1024;
    struct Case {
        const char* name;
        QByteArray cgroup;
        // Paths are relative to the cgroup root, each with the text of its limit file.
        QList<std::pair<QString, QByteArray>> files;
        std::optional<qint64> limit;
    };
    // In "v2 parent lower" the scope itself says max, yet its parent's 1073741824 bytes give 1
    // GiB. The v1 figure 9223372036854771712 is 2^63 - 4096, which means unlimited.
    const Case cases[] = {
        { "v2 own limit", "0::/user.slice/app.scope\n",
          { { "user.slice/app.scope/memory.max", "2147483648\n" }, { "user.slice/memory.max", "max\n" } }, 2 * GiB },
        { "v2 parent lower", "0::/user.slice/app.scope\n",
          { { "user.slice/app.scope/memory.max", "max\n" }, { "user.slice/memory.max", "1073741824\n" } }, GiB },
        { "v2 unlimited", "0::/a\n", { { "a/memory.max", "max\n" } }, std::nullopt },
        { "v2 root cgroup", "0::/\n", {}, std::nullopt },
        { "v1 memory controller", "4:memory:/docker/x\n0::/\n",
          { { "memory/docker/x/memory.limit_in_bytes", "3221225472\n" } }, 3 * GiB },
        { "v1 no limit", "4:cpu,memory:/x\n", { { "memory/x/memory.limit_in_bytes", "9223372036854771712\n" } }, std::nullopt },
        { "garbage", "not a cgroup line\n0::/a\n", { { "a/memory.max", "lots\n" } }, std::nullopt },
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString root = dir.filePath("cgroup");
        QDir().mkpath(root);
        put(dir.filePath("self-cgroup"), c.cgroup);
        for (const auto& [path, text] : c.files)
            put(root + "/" + path, text);
        EXPECT_EQ(MemoryLimit::cgroupLimit(dir.filePath("self-cgroup"), root), c.limit) << c.name;
    }
    // An unreadable membership file gives no limit.
    EXPECT_FALSE(MemoryLimit::cgroupLimit("/nonexistent/cgroup", "/nonexistent"));
    EXPECT_GT(MemoryLimit::physicalMemory(), 0);
}
