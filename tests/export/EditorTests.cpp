/*
 * Tests how files are handed to an external editor and how that editor is found. Small shell
 * scripts stand in for editors and record the arguments they were really started with, so quoting
 * and field codes are judged by what a process receives. The later tests check which programs and
 * desktop entries count as usable, in what order a search picks one, and how the detector treats
 * an override, repeated requests and a search that does not end.
 */
#include "export/DesktopEntry.h"
#include "export/LightroomDetector.h"

#include "platform/UserDefaults.h"

#include "ExportTestSupport.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <sys/stat.h>

using exporttest::get;
using exporttest::put;

namespace {

// A stub editor: every process writes its arguments, NUL-terminated, to a file of its own.
QString makeStubEditor(const QString& dir, const QString& name)
{
    const QString path = dir + "/" + name;
    // $$ is the shell's process id, so several processes started for one call do not overwrite
    // each other's file. The list is written under a .tmp name and then renamed, so a reader never
    // finds half a list under the final name.
    put(path, QStringLiteral("#!/bin/sh\nout=\"%1/argv.$$\"\nfor a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$out.tmp\"\n"
                             "mv \"$out.tmp\" \"$out\"\n")
                  .arg(dir)
                  .toUtf8());
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// The argument lists the stub's processes recorded, sorted.
QList<QStringList> recorded(const QString& dir, int processes)
{
    // The editors run on their own after the launch, so their files have to be waited for. The
    // pattern leaves out the .tmp names, which the wildcard would count.
    vtest::waitUntil([&] {
        return QDir(dir).entryList({ "argv.*" }, QDir::Files).filter(QRegularExpression("^argv\\.\\d+$")).size() >= processes;
    });
    QList<QStringList> out;
    for (const QString& name : QDir(dir).entryList({ "argv.*" }, QDir::Files)) {
        if (name.endsWith(".tmp"))
            continue;
        QStringList args;
        for (const QByteArray& a : get(dir + "/" + name).split('\0'))
            args << QString::fromUtf8(a);
        // Every argument ends with a NUL, so the split yields one empty piece too many: "a", NUL,
        // "b", NUL gives a, b and "". Only that last one is dropped, and a truly empty argument
        // survives.
        args.removeLast();
        out << args;
    }
    // Processes finish in any order, so the lists are sorted to make them comparable.
    std::sort(out.begin(), out.end());
    return out;
}

QString desktopFile(const QString& dir, const QString& name, const QString& body)
{
    const QString path = dir + "/" + name;
    put(path, body.toUtf8());
    return path;
}

} // namespace

TEST(DesktopEntry, ExecIsSplitByTheQuotingRules)
{
    struct Case {
        QString exec;
        std::optional<QStringList> args;
    };
    // Outside quotes, runs of blanks and tabs separate arguments. Inside them a backslash escapes
    // a quote, dollar, backtick or backslash, and nothing is expanded. An empty pair of quotes is
    // still an argument, while an unclosed quote makes the whole line invalid instead of giving a
    // partial list.
    const Case cases[] = {
        { "darktable %F", QStringList { "darktable", "%F" } },
        { "  a   b\tc ", QStringList { "a", "b", "c" } },
        { R"("/opt/My Editor/bin/edit" --x "%f")", QStringList { "/opt/My Editor/bin/edit", "--x", "%f" } },
        { R"(sh -c "echo \"\$HOME\" \`id\` \\")", QStringList { "sh", "-c", R"(echo "$HOME" `id` \)" } },
        { R"(a "" b)", QStringList { "a", "", "b" } },
        { R"(a "open)", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopEntry::splitExec(c.exec), c.args) << c.exec.toStdString();
}

// Names that a shell would split or run each reach the editor as one argument.
TEST(Editor, EveryFileArrivesAsOneArgument)
{
    QTemporaryDir dir;
    const QString editor = makeStubEditor(dir.path(), "editor");
    const QStringList files { dir.filePath("with space.CR3"), dir.filePath("quote\"d 'x'.NEF"),
                              dir.filePath("$(touch pwned).jpg"), dir.filePath("-rf.jpg"), dir.filePath("semi;colon|pipe&.dng") };

    ASSERT_TRUE(ExportManager::openInLightroom(files, editor));
    // One process gets the whole list in the order given, including the name that starts with a
    // dash.
    EXPECT_EQ(recorded(dir.path(), 1), QList<QStringList> { files });
    // Had a shell run the name with $(touch pwned), the file would appear in that shell's working
    // directory, so both the stub's folder and the test's own are looked at.
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
    EXPECT_FALSE(QFile::exists("pwned"));
}

TEST(Editor, DesktopEntriesExpandFieldCodes)
{
    struct Case {
        const char* exec;
        // The outer list has one entry for each process expected, the inner one that process's
        // arguments.
        QList<QStringList> expected; // with F for the files, f0/f1 for one file
    };
    // %F and %U pass all files to one process, while %f starts one process per file, two here. %i
    // becomes two arguments, %c the entry's name, %k its path and %% a plain percent sign, and %d
    // vanishes. A line without a file code gets the files at its end.
    const Case cases[] = {
        { "EDITOR --open %F --done", { { "--open", "F", "--done" } } },
        { "EDITOR %U", { { "F" } } },
        { "EDITOR --one %f", { { "--one", "f0" }, { "--one", "f1" } } },
        { "EDITOR %i %c %k %% %d", { { "--icon", "cam", "Stub Editor", "K", "%", "F" } } },
        { "EDITOR", { { "F" } } },
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString editor = makeStubEditor(dir.path(), "editor");
        const QStringList files { dir.filePath("a b.CR3"), dir.filePath("$x.jpg") };
        const QString exec = QString::fromUtf8(c.exec).replace("EDITOR", "\"" + editor + "\"");
        const QString entry = desktopFile(dir.path(), "stub.desktop",
                                          "[Desktop Entry]\nType=Application\nName=Stub Editor\nIcon=cam\nExec=" + exec + "\n");
        ASSERT_TRUE(ExportManager::openInLightroom(files, entry)) << c.exec;
        QList<QStringList> expected;
        for (const QStringList& e : c.expected) {
            QStringList args;
            for (const QString& a : e) {
                if (a == "F")
                    args << files;
                else if (a == "f0")
                    args << files[0];
                else if (a == "f1")
                    args << files[1];
                else if (a == "K")
                    args << entry;
                else
                    args << a;
            }
            expected << args;
        }
        // recorded() sorts its lists, so the expected ones are put in the same order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(recorded(dir.path(), int(expected.size())), expected) << c.exec;
    }
}

TEST(Editor, OnlyExecutablesAndValidEntriesCount)
{
    QTemporaryDir dir;
    const QString editor = makeStubEditor(dir.path(), "editor");
    put(dir.filePath("plain.txt"), "not a program");
    const QString good = desktopFile(dir.path(), "good.desktop", "[Desktop Entry]\nType=Application\nExec=" + editor + " %F\n");
    const QString link = desktopFile(dir.path(), "link.desktop", "[Desktop Entry]\nType=Link\nURL=http://x\nExec=" + editor + "\n");
    const QString hidden = desktopFile(dir.path(), "hidden.desktop", "[Desktop Entry]\nType=Application\nHidden=true\nExec=" + editor + "\n");
    const QString missing = desktopFile(dir.path(), "missing.desktop", "[Desktop Entry]\nType=Application\nExec=/nowhere/editor %F\n");
    // The quote opened before the path is never closed, so the line cannot be split and the entry
    // is unusable although the editor exists.
    const QString open = desktopFile(dir.path(), "open.desktop", "[Desktop Entry]\nType=Application\nExec=\"" + editor + "\n");
    const QString otherGroup = desktopFile(dir.path(), "group.desktop", "[Other]\nType=Application\nExec=" + editor + "\n");
    // A folder with the right ending must not pass as an entry.
    QDir().mkpath(dir.filePath("folder.desktop"));

    struct Case {
        QString path;
        bool usable;
    };
    for (const Case& c : { Case { editor, true }, Case { good, true }, Case { dir.filePath("plain.txt"), false },
                           Case { link, false }, Case { hidden, false }, Case { missing, false }, Case { open, false },
                           Case { otherGroup, false }, Case { dir.filePath("folder.desktop"), false },
                           Case { dir.filePath("gone"), false }, Case { dir.path(), false } }) {
        EXPECT_EQ(LightroomDetector::isUsableApp(c.path), c.usable) << c.path.toStdString();
    }
    // The launch refuses an unusable entry by itself and does not rely on the caller having asked
    // isUsableApp first.
    EXPECT_FALSE(ExportManager::openInLightroom({ "/x.jpg" }, link));

    // The override: a usable one is the editor from the start and no search runs.
    UserDefaults defaults(dir.filePath("defaults.json"));
    auto scheduler = std::make_shared<ManualScheduler>();
    std::atomic<int> searches = 0;
    auto search = [&](std::stop_token) -> std::optional<QString> {
        ++searches;
        return std::nullopt;
    };
    // The override is set before the detector is built, since appURL() is expected to be right
    // before any detect().
    defaults.set(LightroomDetector::overrideKey, good);
    LightroomDetector withOverride(defaults, scheduler, search);
    EXPECT_EQ(withOverride.appURL(), good);
    withOverride.detect();
    EXPECT_FALSE(withOverride.isSearching());

    defaults.set(LightroomDetector::overrideKey, dir.filePath("plain.txt"));
    LightroomDetector ignored(defaults, scheduler, search);
    EXPECT_FALSE(ignored.appURL());
    // The second request comes while the first may still be running and must not start another
    // search. The counter is shared with the detector above, so the 1 below also proves that the
    // override started none.
    ignored.detect();
    ignored.detect();
    EXPECT_TRUE(vtest::waitUntil([&] { return !ignored.isSearching(); }));
    EXPECT_EQ(searches.load(), 1);
}

TEST(Editor, SearchFindsTheFirstEditorInPathOrApplications)
{
    QTemporaryDir dir;
    const QString bin = dir.filePath("bin"), apps = dir.filePath("applications"), late = dir.filePath("late");
    QDir().mkpath(bin);
    QDir().mkpath(late);
    put(bin + "/darktable", "not executable");
    const QString rawtherapee = makeStubEditor(bin, "rawtherapee");
    const QString lateDarktable = makeStubEditor(late, "darktable");
    const QString darktableEntry = desktopFile(apps, "org.darktable.darktable.desktop",
                                               "[Desktop Entry]\nType=Application\nExec=" + rawtherapee + " %U\n");
    // Ends in the wanted name without being it, and would come before the org entry in
    // alphabetical order, so a loose match could pick it.
    desktopFile(apps, "notdarktable.desktop", "[Desktop Entry]\nType=Application\nExec=" + rawtherapee + "\n");

    LightroomDetector::Environment env;
    env.pathDirs = { bin };
    env.applicationDirs = { apps };
    EXPECT_EQ(LightroomDetector::search(env, {}), darktableEntry) << "the entry beats a later editor in PATH";
    // Now both places offer darktable. The one in bin has no execute permission, so the search
    // goes on to the next folder of PATH and does not give up on the name.
    env.pathDirs = { bin, late };
    EXPECT_EQ(LightroomDetector::search(env, {}), lateDarktable) << "PATH first, skipping what cannot run";
    // The list of editors decides before the place does: with only rawtherapee wanted, the
    // darktable found so far no longer counts.
    env.editors = { "rawtherapee" };
    EXPECT_EQ(LightroomDetector::search(env, {}), rawtherapee);
    env.editors = { "gimp" };
    EXPECT_EQ(LightroomDetector::search(env, {}), std::nullopt);
}

TEST(Editor, AHungSearchEndsAtTheBound)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    auto scheduler = std::make_shared<ManualScheduler>();
    std::atomic<bool> release = false, sawStop = false;
    const QString editor = makeStubEditor(dir.path(), "editor");
    // This search ignores its stop token until released, as a hung one would. It then returns a
    // usable editor, so a late answer that got through would be visible in appURL().
    LightroomDetector detector(defaults, scheduler, [&](std::stop_token stop) -> std::optional<QString> {
        while (!release)
            QThread::msleep(5);
        sawStop = stop.stop_requested();
        return editor;
    });
    detector.detect();
    EXPECT_TRUE(detector.isSearching());
    // The scheduler's clock moves only by hand, so the bound is tested to the millisecond: still
    // searching one before it, ended exactly on it.
    scheduler->advanceMs(LightroomDetector::searchBoundMs - 1);
    EXPECT_TRUE(detector.isSearching());
    scheduler->advanceMs(1);
    EXPECT_FALSE(detector.isSearching());
    EXPECT_FALSE(detector.appURL());

    // Lets the search's loop end. That it then sees a stop request shows that reaching the bound
    // also asked the search to stop.
    release = true;
    EXPECT_TRUE(vtest::waitUntil([&] { return sawStop.load(); }));
    vtest::spinEvents(200); // the late answer is delivered, and dropped
    EXPECT_FALSE(detector.appURL());
    // Neither the bound's timer nor the late answer may leave anything scheduled.
    EXPECT_EQ(scheduler->pendingCount(), 0);
}
