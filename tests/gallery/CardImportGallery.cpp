// Renders the card-import sheet in its states, and the launcher with a card offered, to PNG for
// review, in the light and dark schemes. Cards are folders made in a temp folder and found by a
// fake detection; the setup, the notice and the success come from real runs of the manager, the
// running and failed screens from published states. Offscreen unless another platform is set
// (under Xvfb the windows are real).
//
//   vantelle_cardimport_gallery --out DIR
#include "cardimport/CardInsertMonitor.h"
#include "cardimport/ui/CardImportView.h"
#include "platform/DecoderProcess.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherView.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

// Polls done while keeping the event loop running, so timers and queued results can arrive. done
// is tested before any event is handled, and false means the time ran out. With a condition that
// is never true it serves as a fixed wait.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Returns as soon as no events are pending, so the short sleep below keeps the loop from
        // using a full core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Creates the parent folders first, because QFile does not make them when it opens a file for
// writing.
void put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

// One set of pictures in one scheme, with a temp folder, settings, project store and cards of its
// own, so a copy made for one scheme is not found as already present by the next.
class Gallery {
public:
    explicit Gallery(QString out)
        : m_out(std::move(out))
    {
        // The store's file, thumbnails and defaults all lie in the temp folder, which keeps the
        // user's own projects and settings out of the pictures.
        ProjectStore::Options o;
        o.saveURL = path("support/projects.plist");
        o.thumbnailsFolder = path("support/Thumbnails");
        o.scheduler = std::make_shared<ManualScheduler>();
        o.defaults = &m_defaults;
        o.preloadThumbnails = false;
        m_projects = std::make_unique<ProjectStore>(o);
        // Both cards hold IMG_0001 to IMG_0003. The salt changes only the first file: "raw 1" on
        // one card, "raw 1b" on the other; the other two are identical.
        m_cards = { card("EOS_DIGITAL", 3, ""), card("EOS_DIGITAL_2", 3, "b") };
    }

    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

    // Takes the shots one after another. &= evaluates its right side even when ok is already
    // false, so one failed state does not keep the later pictures from being made.
    bool render(const QString& suffix)
    {
        bool ok = true;
        ok &= shot("setup-two-cards" + suffix, [&](CardImportView& v) {
            v.manager().setSingleFolder(false);
            v.manager().setNameA(QStringLiteral("2024-05-A"));
            v.manager().setNameB(QStringLiteral("2024-05-B"));
            // The description of the second card arrives later through the event loop; the shot
            // waits until it mentions the files.
            return waitUntil([&] { return v.manager().infoB() && v.manager().infoB()->contains(QLatin1String("files")); });
        });
        ok &= shot("clash-notice" + suffix, [&](CardImportView& v) {
            // Both cards go into one folder here, and their equal file names make the real start
            // end in the notice.
            v.manager().setSingleFolder(true);
            v.manager().start();
            return waitUntil([&] { return v.manager().preCopyNotice().has_value(); });
        });
        ok &= shot("running" + suffix, [&](CardImportView& v) {
            CardImportManager& m = v.manager();
            m.setSingleFolder(false);
            m.setCountsA(QStringLiteral("1,204 to copy, 16 already present (same name and size)"));
            m.setCountsB(QStringLiteral("1,188 to copy"));
            m.setStrategyNote(QStringLiteral("The two cards are in different readers, so they are copied at the same time."));
            // Source A's total matches its text: 1,204 to copy plus 16 already present is 1,220.
            // No copy runs; the numbers are only published.
            for (auto [progress, done, total] : { std::tuple { m.progressA(), 517, 1220 }, std::tuple { m.progressB(), 402, 1188 } }) {
                progress->setTotal(total);
                progress->setDone(done);
                progress->setStage(CardImportProgress::Stage::copying());
            }
            m.setPhase(CardImportManager::Phase::running);
            return true;
        });
        ok &= shot("finished-with-failure" + suffix, [&](CardImportView& v) {
            CardImportManager& m = v.manager();
            m.setSingleFolder(false);
            m.progressA()->setTotal(3);
            m.progressA()->setDone(3);
            m.progressA()->setStage(CardImportProgress::Stage::verified());
            m.progressB()->setTotal(3);
            m.progressB()->setDone(1);
            m.progressB()->setStage(CardImportProgress::Stage::failed(QStringLiteral("card removed")));
            m.setResults({ { {}, QStringLiteral("Source A"), true, QStringLiteral("3 of 3 files verified"),
                             { QStringLiteral("Source A: ") + m_cards[0].dcimURL, QStringLiteral("  VERIFIED: all 3 filenames present at destination.") } },
                           { {}, QStringLiteral("Source B"), false,
                             QStringLiteral("Stopped after 1 of 3 files: the card could not be read (No such file or directory)."),
                             { QStringLiteral("Source B: ") + m_cards[1].dcimURL, QStringLiteral("  FAILED: IMG_0002.CR3 could not be read.") } } });
            m.setLogFileURL(path("CardImport.log"));
            m.setPhase(CardImportManager::Phase::finished);
            // The phase was set a moment ago, so the screen is brought up to date before its part
            // is looked up by name and clicked open.
            v.screen()->flush();
            if (auto* disclosure = v.screen()->part(QStringLiteral("showLog")))
                QMetaObject::invokeMethod(disclosure, "click");
            return true;
        });
        ok &= shot("success" + suffix, [&](CardImportView& v) {
            // Dropping the second card removes the name clash, so this start runs through to
            // success. The destination is a folder that no other shot uses.
            v.manager().setSourceB(std::nullopt);
            v.manager().setSingleFolder(true);
            v.manager().setDestination(path("Success-" + suffix));
            v.manager().start();
            return waitUntil([&] { return v.manager().phase() == CardImportManager::Phase::succeeded; });
        });
        ok &= launcher("launcher-card-banner" + suffix);
        return ok;
    }

private:
    // Writes a small card to disk and describes it as detection would. For i = 1 the file is
    // DCIM/100CANON/IMG_0001.CR3; the salt is added to that first file only.
    CameraCard card(const QString& name, int files, const QByteArray& salt)
    {
        for (int i = 1; i <= files; ++i)
            put(path(name + QStringLiteral("/DCIM/100CANON/IMG_%1.CR3").arg(i, 4, 10, QLatin1Char('0'))),
                "raw " + QByteArray::number(i) + (i == 1 ? salt : QByteArray()));
        CameraCard c;
        c.volumeURL = path(name);
        c.volumeName = name;
        c.id = name;
        c.dcimURL = path(name + QStringLiteral("/DCIM"));
        c.rawCount = files;
        // A fixed day, so the pictures do not change with the date of the run.
        c.latestShootDay = QDateTime(QDate(2024, 5, 14), QTime(0, 0));
        c.latestShootCount = files;
        return c;
    }

    // Opens a new sheet, lets stage bring it to the wanted state, then grabs it. stage is skipped
    // if the cards were not picked up in time, but the picture is still written to show what was
    // on screen.
    bool shot(const QString& name, const std::function<bool(CardImportView&)>& stage)
    {
        // Forgets the sources remembered by an earlier shot, so that each sheet fills both from
        // the detected cards.
        m_defaults.remove(QStringLiteral("cardImport.lastSourceA"));
        m_defaults.remove(QStringLiteral("cardImport.lastSourceB"));
        CardImportView::Environment env;
        env.manager.defaults = &m_defaults;
        env.manager.detectCards = [this] { return m_cards; };
        // A constant instead of the real disk, so the free space shown is the same on every
        // machine.
        env.manager.availableBytes = [](const QString&) { return std::optional<qint64>(412'300'000'000); };
        env.manager.openFile = [](const QString&, QObject*, std::function<void(bool)>) {};
        env.screen.freeSpace = [](const QString&) { return std::optional<qint64>(412'300'000'000); };
        CardImportView view(*m_projects, path("Shoot"), [] {}, env);
        view.show();
        // The second source is the sign that both detected cards have been taken over; stage
        // relies on them.
        bool ok = waitUntil([&] { return view.manager().sourceB().has_value(); });
        ok = ok && stage(view);
        waitUntil([] { return false; }, 300); // descriptions, free space and repaints settle
        view.screen()->flush();
        QCoreApplication::processEvents();
        // save stands on the left of && so that it runs even when ok is false.
        return save(view.grab(), name) && ok;
    }

    bool launcher(const QString& name)
    {
        // The monitors are locals declared before the view, which holds pointers to them through
        // env, so they are destroyed after it.
        CardInsertMonitor monitor(m_defaults, nullptr, [this] { return m_cards; });
        BackupMonitor::Options b;
        b.defaults = &m_defaults;
        BackupMonitor backup(b);
        LauncherView::Environment env { *m_projects };
        env.backup = &backup;
        env.cardInsert = &monitor;
        env.cardImportSheet = [](QWidget* parent) { return new QDialog(parent); };
        LauncherView view(env);
        view.resize(1100, 560);
        view.show();
        // Looks for cards once the launcher is on screen; the banner then appears through the
        // event loop.
        monitor.rescan();
        const bool ok = waitUntil([&] { return view.showsCardInsertBanner(); });
        waitUntil([] { return false; }, 200);
        return save(view.grab(), name) && ok;
    }

    bool save(const QPixmap& pixmap, const QString& name)
    {
        const QString file = m_out + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!pixmap.save(file)) {
            std::fprintf(stderr, "[Gallery] could not write %s\n", qPrintable(file));
            return false;
        }
        return true;
    }

    // Declared first because m_defaults takes its path from it. Members are destroyed in reverse
    // order, so the folder is removed only after the store and the settings are gone.
    QTemporaryDir m_dir;
    UserDefaults m_defaults { m_dir.path() + QStringLiteral("/defaults.json") };
    std::unique_ptr<ProjectStore> m_projects;
    QList<CameraCard> m_cards;
    QString m_out;
};

} // namespace

// Exits with 0 when every picture was made, 1 when a state was not reached or a file not written,
// and 2 when --out is missing.
int main(int argc, char** argv)
{
    // Gets the raw arguments before the check for --out and before any QApplication exists.
    DecoderProcess::serveIfAsked(argc, argv);
    QString out;
    for (int i = 1; i < argc; ++i) {
        // An --out with nothing after it is passed over, which leaves out empty and leads to the
        // usage text.
        if (QByteArray(argv[i]) == "--out" && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: %s --out DIR\n", argv[0]);
        return 2;
    }
    // Qt reads the platform when QApplication is constructed, so the default has to be in the
    // environment before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!QDir().mkpath(out))
        return 1;
    bool ok = true;
    for (const auto scheme : { Theme::Scheme::light, Theme::Scheme::dark }) {
        // Applied before the gallery builds its windows, so they are created in the scheme they
        // are shown in.
        Theme::apply(scheme);
        Gallery gallery(out);
        ok &= gallery.render(scheme == Theme::Scheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
    }
    return ok ? 0 : 1;
}
