// The journal of a batch capture-time shift: its record on disk, how a run cut off is read back
// file by file, and a child process killed mid-batch whose run is then finished without any
// file moving twice.
#include "LoadTestHelpers.h"
#include "TiffBuilder.h"

#include "files/RawDateWriter.h"
#include "files/XMPManager.h"
#include "library/TimeShiftJournal.h"
#include "platform/ThreadPools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace loadtest;
using State = TimeShiftJournal::FileState;

namespace {

// Ends inside the open rdf:Description tag, so that sidecarWith can add date attributes before the
// tail closes it.
const QByteArray sidecarHead =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmp:Rating=\"2\"";
const QByteArray sidecarTail = "/></rdf:RDF></x:xmpmeta>";

// Gives both date attributes the same value. An empty date leaves them out and yields a valid
// sidecar that holds only the rating, which is how a sidecar without a date is made here.
QByteArray sidecarWith(const QByteArray& date)
{
    return sidecarHead + (date.isEmpty() ? QByteArray() : " exif:DateTimeOriginal=\"" + date + "\" xmp:CreateDate=\"" + date + "\"")
        + sidecarTail;
}

// A TIFF-structured RAW whose Exif IFD holds DateTimeOriginal and DateTimeDigitized.
QString makeRaw(const QString& path, const char* date)
{
    // Each entry gives tag, type, count and bytes. Type 2 is ASCII, whose count includes the
    // closing zero byte, so "Cam1" counts 5. An empty path is returned if the file can't be
    // written, which callers check.
    const auto tiff = tifftest::build(false, {tifftest::Entry{0x0110, 2, 5, QByteArray("Cam1", 5)}},
                                      {tifftest::date(0x9003, date), tifftest::date(0x9004, date)});
    return vtest::writeFile(path, tiff.bytes) ? path : QString();
}

// An unreadable date becomes an empty string, so a comparison fails with a readable message
// instead of dereferencing an empty optional.
QString stored(const QString& path)
{
    return QString::fromLatin1(RawDateWriter::storedDateText(path).value_or(QByteArray()));
}

// Takes the image's path, not the sidecar's. The text comes back in the sidecar's own form, such
// as 2023-05-01T11:00:00, whereas the RAW holds 2023:05:01 11:00:00.
QString sidecarDate(const QString& imagePath)
{
    return QString::fromLatin1(XMPManager::readSidecarDate(imagePath).value.value_or(QByteArray()));
}

// Every test starts and ends without records.
class Journal : public ::testing::Test {
protected:
    // The records' folder is shared by the tests and the child processes, so leftovers of one run
    // would be reported in the next. The folder itself goes too, and a run has to create it again.
    void SetUp() override { QDir(TimeShiftJournal::directory()).removeRecursively(); }
    // Runs even when an assertion ends the test early, so a failed test doesn't pass its records
    // on.
    void TearDown() override { QDir(TimeShiftJournal::directory()).removeRecursively(); }
};

} // namespace

TEST_F(Journal, EachFileIsClassifiedByItsMarkOrElseByItsRawAndItsSidecar)
{
    QTemporaryDir dir;
    const char* before = "2023:05:01 10:00:00";
    const char* after = "2023:05:01 11:00:00";
    struct Case {
        const char* name;
        const char* raw;          // the RAW's date now; nullptr: no file
        const char* sidecar;      // nullptr: none; "": one without a date; "bad": not UTF-8
        // Whether the run noted the file as finished. The mark outweighs a missing RAW or a
        // sidecar date in another spelling, but not a RAW or a sidecar that holds exactly the old
        // date again.
        bool marked;
        // The second value says that the sidecar merely lags behind its RAW, so finishing can
        // bring it up to date. Half done with false means that finishing has no clear way forward.
        TimeShiftJournal::Classified expected;
    } cases[] = {
        {"untouched without sidecar", before, nullptr, false, {State::notShifted, false}},
        {"untouched with sidecar", before, "", false, {State::notShifted, false}},
        {"RAW written, no sidecar, not marked yet", after, nullptr, false, {State::shifted, false}},
        {"both written, not marked yet", after, "2023-05-01T11:00:00", false, {State::shifted, false}},
        {"RAW written, sidecar not", after, "", false, {State::halfDone, true}},
        {"RAW written, sidecar with the old date", after, "2023-05-01T10:00:00", false, {State::halfDone, true}},
        {"sidecar ahead of its RAW", before, "2023-05-01T11:00:00", false, {State::halfDone, false}},
        {"RAW written, sidecar unreadable", after, "bad", false, {State::halfDone, false}},
        {"RAW old, sidecar unreadable", before, "bad", false, {State::notShifted, false}},
        {"RAW with another date", "2020:01:01 00:00:00", nullptr, false, {State::unknown, false}},
        {"RAW gone", nullptr, nullptr, false, {State::unknown, false}},
        {"marked", after, "2023-05-01T11:00:00", true, {State::shifted, false}},
        {"marked, its sidecar rewritten by another program since", after, "2023-05-01T11:00:00.00", true, {State::shifted, false}},
        {"marked, its RAW gone since", nullptr, nullptr, true, {State::shifted, false}},
        {"marked, but its sidecar's new copy lost (the old date exactly)", after, "2023-05-01T10:00:00", true,
         {State::halfDone, true}},
        {"marked, but its files put back from a copy since", before, "", true, {State::notShifted, false}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own file name, so no row sees the sidecar of another. The first,
        // f0.nef, is used again after the loop.
        const QString path = dir.filePath(QStringLiteral("f%1.nef").arg(n++));
        if (c.raw) {
            ASSERT_FALSE(makeRaw(path, c.raw).isEmpty());
        }
        // Tests the pointer, not the text: a null pointer means no sidecar, while an empty string
        // makes one without a date.
        if (c.sidecar) {
            const QByteArray text = qstrcmp(c.sidecar, "bad") == 0 ? QByteArray("<x:xmpmeta>\xFF\xFE</x:xmpmeta>")
                                                                  : sidecarWith(c.sidecar);
            ASSERT_TRUE(vtest::writeFile(XMPManager::sidecarPath(path), text));
        }
        // The list of single values is left empty, so the verdict rests on the RAW's date text,
        // the sidecar and the mark.
        EXPECT_EQ(TimeShiftJournal::classify({path, before, after, {}}, c.marked), c.expected);
    }
    // A file whose date could not be read at the start is known only by its mark.
    EXPECT_EQ(TimeShiftJournal::classify({dir.filePath("f0.nef"), {}, {}, {}}, false).state, State::unknown);
    // The RAW is there and readable, but with no date noted at the start there is nothing to
    // compare it with, so the mark alone decides.
    EXPECT_EQ(TimeShiftJournal::classify({dir.filePath("f0.nef"), {}, {}, {}}, true).state, State::shifted);
}

TEST_F(Journal, ARecordLeftBehindIsReadBackWithItsFinishedFiles)
{
    QTemporaryDir dir;
    const QString a = makeRaw(dir.filePath("a.nef"), "2023:05:01 10:00:00");
    // One hour on from 23:30 crosses midnight, so the expected date moves to 2023:05:02 as well as
    // the time.
    const QString b = makeRaw(dir.filePath("b.nef"), "2023:05:01 23:30:00");
    const QString c = dir.filePath("c.jpg"); // no TIFF structure: no dates known
    ASSERT_TRUE(vtest::writeFile(c, "not an image"));

    // The fraction is deliberate: the record keeps 3600.9 as it was given, while the dates, which
    // hold whole seconds, move by 3600.
    auto journal = TimeShiftJournal::begin(dir.path(), 3600.9, {a, b, c});
    ASSERT_TRUE(journal);
    const TimeShiftJournal::Record record = journal->record();
    // The single values are left out here, so this comparison covers paths and dates only; they
    // are checked separately below.
    QList<TimeShiftJournal::File> dates;
    for (const TimeShiftJournal::File& f : record.files)
        dates.append({f.path, f.before, f.after, {}});
    EXPECT_EQ(dates, QList<TimeShiftJournal::File>({{a, "2023:05:01 10:00:00", "2023:05:01 11:00:00", {}},
                                                    {b, "2023:05:01 23:30:00", "2023:05:02 00:30:00", {}},
                                                    {c, {}, {}, {}}}));
    // Every value the writer moves, with its bytes before and after.
    ASSERT_EQ(record.files[0].fields.size(), 2);
    EXPECT_EQ(record.files[0].fields, RawDateWriter::plannedChanges(a, 3600));
    // The length of 20 is the 19 characters of the date and the closing zero byte, which is part
    // of the stored value.
    EXPECT_EQ(record.files[0].fields[1].before, QByteArray("2023:05:01 10:00:00\0", 20));
    EXPECT_EQ(record.files[0].fields[1].after, QByteArray("2023:05:01 11:00:00\0", 20));
    // Without a readable structure there is nothing to move, yet the file stays in the record so
    // that the indexes match the list the caller gave.
    EXPECT_TRUE(record.files[2].fields.isEmpty());
    // While its process runs, the record is not left behind, not even for this process.
    EXPECT_TRUE(TimeShiftJournal::leftBehind().isEmpty());
    EXPECT_FALSE(TimeShiftJournal::claim(record.id));
    EXPECT_TRUE(journal->markDone(1));
    // Marks are indexes into the record's files. With three files, 0 to 2 are valid, and 3 is
    // refused.
    EXPECT_FALSE(journal->markDone(3));
    {
        // Lines that are no marks, and one cut off by a power cut.
        QFile marks(TimeShiftJournal::directory() + "/" + record.id + ".done");
        // Appending keeps the valid mark for file 1, which must still be found among the broken
        // lines.
        ASSERT_TRUE(marks.open(QIODevice::Append));
        // None of these may count: x is no number, -1 and 7 are out of range, +0 has a sign, one
        // line is empty, and the last 0 has no line end, so it may be the beginning of a longer
        // number.
        marks.write("x\n-1\n+0\n7\n\n0");
    }
    // Dropping the journal without finish() gives up its hold but leaves the record and its marks
    // on disk.
    journal.reset(); // the process ends without finishing the run

    EXPECT_TRUE(TimeShiftJournal::leftBehind("/elsewhere").isEmpty());
    // The trailing slash must make no difference when the folder is matched.
    const auto left = TimeShiftJournal::leftBehind(dir.path() + "/");
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, record.id);
    EXPECT_EQ(left[0].folder, dir.path());
    EXPECT_EQ(left[0].delta, 3600.9);
    EXPECT_EQ(left[0].files, record.files);
    // Only file 1 counts as finished. Had the cut-off 0 been accepted, a.nef would be taken as
    // shifted though nothing had been written to it.
    EXPECT_EQ(left[0].done, QSet<int>({1}));
    EXPECT_EQ(left[0].started, record.started);

    {
        // The claim holds the record for the length of this block. Until it ends, the record is
        // hidden from leftBehind and can't be claimed a second time, so two runs can't finish the
        // same files.
        const auto claim = TimeShiftJournal::claim(record.id);
        ASSERT_TRUE(claim);
        EXPECT_TRUE(TimeShiftJournal::leftBehind().isEmpty()); // held by the claim
        EXPECT_FALSE(TimeShiftJournal::claim(record.id));
        // Deletes the record together with its marks, as the empty folder below shows.
        claim->remove();
    }
    EXPECT_TRUE(TimeShiftJournal::leftBehind().isEmpty());
    // Joins the names, so a failure prints which files were left over.
    EXPECT_EQ(QDir(TimeShiftJournal::directory()).entryList(QDir::Files).join(",").toStdString(), "");

    // A run that ends leaves nothing.
    auto ended = TimeShiftJournal::begin(std::nullopt, -60, {a, b});
    ASSERT_TRUE(ended);
    // finish() makes the difference to the journal dropped further up: the run is complete, so
    // nothing stays on disk to be reported.
    ended->finish();
    ended.reset();
    EXPECT_EQ(QDir(TimeShiftJournal::directory()).entryList(QDir::Files).join(",").toStdString(), "");
}

TEST_F(Journal, TheAlertNamesTheFilesOfEveryStateAndWhatFinishingDoes)
{
    // Fractions are rounded down, not towards zero: 0.5 becomes +0 s and -0.5 becomes −1 s. For
    // whole seconds, -9000 is 2 × 3600 + 30 × 60 with a minus sign, and 86403 is one day and 3 s.
    struct ShiftCase {
        double delta;
        const char* text;
    } shifts[] = {{3600, "+1 h"}, {-9000, "\u22122 h 30 min"}, {86403, "+1 day 3 s"}, {0.5, "+0 s"},
                  {-0.5, "\u22121 s"}, {2 * 86400, "+2 days"}};
    for (const ShiftCase& s : shifts)
        EXPECT_EQ(TimeShiftJournal::formatShift(s.delta), QString::fromUtf8(s.text)) << s.delta;

    TimeShiftJournal::Report report;
    report.record.delta = 3600;
    report.record.folder = "/shoot";
    report.record.started = QDateTime::currentDateTimeUtc();
    // Paired by index with the names below: the third state, notShifted, belongs to D3.CR3.
    const State states[] = {State::shifted, State::shifted, State::notShifted, State::halfDone, State::unknown,
                            State::halfDone, State::shifted};
    // Out of order on purpose. The message must sort them by number within the name, so D2 comes
    // before D10.
    const char* names[] = {"D2.CR3", "D10.CR3", "D3.CR3", "D4.CR3", "D5.CR3", "D6.CR3", "D1.CR3"};
    for (int i = 0; i < 7; ++i) {
        report.record.files.append({QStringLiteral("/shoot/") + names[i], {}, {}, {}});
        // Only index 3, D4.CR3, has a sidecar that merely lags. D6.CR3 is half done too but
        // without that sign, and so lands in the group whose dates disagree.
        report.files.append({states[i], i == 3});
    }
    const QString message = TimeShiftJournal::message(report);
    EXPECT_TRUE(message.startsWith("Vantelle stopped while it shifted the capture time of 7 images by +1 h in \u201C/shoot\u201D"))
        << qPrintable(message);
    // Each group in file-name order.
    EXPECT_TRUE(message.contains("\n\nShifted (3): D1.CR3, D2.CR3, D10.CR3\n\nNot shifted (1): D3.CR3\n\n"
                                 "Half done (1), the RAW has the new date but its sidecar not: D4.CR3\n\n"
                                 "Half done (1), the RAW\u2019s date and its sidecar\u2019s disagree: D6.CR3\n\n"
                                 "Not checked (1), missing, unreadable or with another date: D5.CR3\n\n"))
        << qPrintable(message);
    // Counts only what finishing will change: D3 among the images and D4 among the sidecars. The
    // half-done D6 and the unchecked D5 are in neither number.
    EXPECT_TRUE(message.contains("\u201CFinish Shift\u201D shifts the 1 image not shifted yet by +1 h and gives 1 sidecar "
                                 "the new date its RAW already has"))
        << qPrintable(message);
    EXPECT_EQ(TimeShiftJournal::finishButtonTitle(report), "Finish Shift");

    // Nothing to finish: no button, and the alert says so.
    report.files = {{State::shifted, false}, {State::shifted, false}, {State::shifted, false},
                    {State::halfDone, false}, {State::unknown, false}, {State::halfDone, false}, {State::shifted, false}};
    // An empty title means that no button is offered. Half-done files alone don't bring it back
    // unless something in them can be completed.
    EXPECT_EQ(TimeShiftJournal::finishButtonTitle(report), QString());
    EXPECT_TRUE(TimeShiftJournal::message(report).endsWith("Do not shift these images again."));

    // Long groups are cut after twenty names in the message; the details name every file.
    report.record.files.clear();
    report.files.clear();
    // Files N0 to N23 are not shifted, and N24 is half done with a lagging sidecar, so the details
    // have lines of two kinds.
    for (int i = 0; i < 25; ++i) {
        report.record.files.append({QStringLiteral("/shoot/N%1.CR3").arg(i), {}, {}, {}});
        report.files.append({i == 24 ? State::halfDone : State::notShifted, i == 24});
    }
    const QStringList details = TimeShiftJournal::details(report).split('\n');
    ASSERT_EQ(details.size(), 25);
    EXPECT_EQ(details[2], "/shoot/N2.CR3: not shifted");
    EXPECT_EQ(details[24], "/shoot/N24.CR3: half done: the RAW has the new date, its sidecar not");
    // Moves N24 into the same group, which now has 25 names: N0 to N19 are listed and 5 remain.
    report.files[24] = {State::notShifted, false};
    EXPECT_TRUE(TimeShiftJournal::message(report).contains("N18.CR3, N19.CR3 and 5 more"));
    EXPECT_TRUE(TimeShiftJournal::message(report).contains("N0.CR3, N1.CR3, N2.CR3, N3.CR3, N4.CR3, N5.CR3, N6.CR3")) << qPrintable(TimeShiftJournal::message(report));
}

namespace {

// A file handed to the child process, with what is needed to work out its expected state
// afterwards.
struct ChildFile {
    QString path;
    // The 19 characters of the stored date, without the closing zero byte.
    QByteArray before;
    bool hasSidecar = false;
};

// What the child said about one file before it died.
struct Seen {
    // The child announced the file but may not have changed it yet.
    bool started = false;
    // The child reported the RAW as written. Its sidecar and its mark may still have been missing
    // at that moment.
    bool wrote = false;
    bool followed = false; // its thread started another file afterwards: its sidecar and mark were done
};

// Reads lines such as "START thread name" and "WROTE thread name", and the bare words RECORD and
// END. The two flags are only ever set to true, so the caller must clear them first. The split at
// blanks means that file names may not contain any.
QMap<QString, Seen> parseChild(const QByteArray& out, bool* recordWritten, bool* ended)
{
    QMap<QString, Seen> seen;
    // The latest file of each thread. A thread takes its next file only when done with the one
    // before: after START 1 A, WROTE 1 A, START 1 B, file A counts as followed and B does not.
    QMap<QByteArray, QString> lastOnThread;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (line == "RECORD")
            *recordWritten = true;
        else if (line == "END")
            *ended = true;
        else if (f.size() == 3 && f[0] == "START") {
            if (lastOnThread.contains(f[1]))
                seen[lastOnThread[f[1]]].followed = true;
            lastOnThread[f[1]] = QString::fromUtf8(f[2]);
            seen[QString::fromUtf8(f[2])].started = true;
        } else if (f.size() == 3 && f[0] == "WROTE")
            seen[QString::fromUtf8(f[2])].wrote = true;
    }
    return seen;
}

// Kills the child at the moment it prints the occurrence-th line of a kind (it stands still
// there), classifies what it left, finishes the run through the store and checks that every
// file moved exactly once. Answers the state of the file the kill stopped at, if any.
std::optional<State> killFinishAndCheck(const QString& folder, const QList<ChildFile>& files, qint64 delta,
                                        const QByteArray& killAfter, int occurrence, QMap<State, int>* tally = nullptr)
{
    SCOPED_TRACE(QStringLiteral("kill after %1 #%2").arg(QString::fromLatin1(killAfter)).arg(occurrence).toStdString());
    std::optional<State> stoppedState;
    QProcess child;
    // Standard output carries the protocol that is parsed here, so the child's errors go straight
    // to the test's own output.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With no kill point the child gets "-", the loop below is skipped and the kill comes as soon
    // as the process has started.
    child.start(VANTELLE_TIME_SHIFT_CRASH_CHILD,
                {folder, QString::number(delta), killAfter.isEmpty() ? "-" : QString::fromLatin1(killAfter),
                 QString::number(occurrence)});
    EXPECT_TRUE(child.waitForStarted());
    QByteArray out;
    QString stoppedAt;
    while (!killAfter.isEmpty() && child.state() == QProcess::Running && stoppedAt.isEmpty()) {
        if (!child.waitForReadyRead(30000))
            break;
        out += child.readAllStandardOutput();
        // The output arrives in pieces, so the count starts again over all of it each time.
        int count = 0;
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith(killAfter) && ++count == occurrence) {
                // The third field is the file name. RECORD and END have none, and the dash set for
                // them ends the loop without matching any file.
                stoppedAt = QString::fromUtf8(line).section(QLatin1Char(' '), 2);
                if (stoppedAt.isEmpty())
                    stoppedAt = QStringLiteral("-");
            }
        }
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(30000);
    // Other workers may have printed lines before the kill took effect. Without them, a file
    // already written would be judged as never started.
    out += child.readAllStandardOutput();

    bool recordWritten = false, ended = false;
    const QMap<QString, Seen> seen = parseChild(out, &recordWritten, &ended);
    const auto left = TimeShiftJournal::leftBehind(folder);
    // Either case may leave no record. If one is found all the same, because the kill fell just
    // beside that moment, it goes through the full checks below.
    if (ended || !recordWritten) {
        // Killed after the run ended, or before its record existed (then no file was touched).
        if (left.isEmpty()) {
            for (const ChildFile& f : files) {
                const bool started = seen.value(QFileInfo(f.path).fileName()).started;
                // A start without a record would mean that a file could change with nothing on
                // disk to tell of it.
                EXPECT_FALSE(started && !ended) << qPrintable(f.path);
                if (!ended) {
                    EXPECT_EQ(stored(f.path).toLatin1(), f.before) << qPrintable(f.path);
                }
            }
            return stoppedState;
        }
    }
    EXPECT_EQ(left.size(), 1) << out.constData();
    if (left.size() != 1)
        return stoppedState;
    const TimeShiftJournal::Report report = TimeShiftJournal::classify(left[0]);
    EXPECT_EQ(report.files.size(), files.size());
    if (report.files.size() != files.size())
        return stoppedState;
    for (int i = 0; i < files.size(); ++i) {
        const ChildFile& f = files[i];
        const QString name = QFileInfo(f.path).fileName();
        SCOPED_TRACE(name.toStdString());
        // The record has to keep the order of the list, as the loop pairs the files, the record
        // and the report by index.
        EXPECT_EQ(left[0].files[i].path, f.path);
        const Seen s = seen.value(name);
        const State state = report.files[i].state;
        EXPECT_NE(state, State::unknown);
        if (tally)
            ++(*tally)[state];
        // What can be demanded depends on how far the child got. Never started means untouched;
        // written and followed by another file means complete; written alone leaves open whether
        // the sidecar was reached.
        if (!s.started) {
            EXPECT_EQ(state, State::notShifted);
        } else if (s.wrote && s.followed) {
            EXPECT_EQ(state, State::shifted);
        } else if (s.wrote) {
            EXPECT_TRUE(state == State::shifted || (f.hasSidecar && state == State::halfDone));
        }
        // What it says agrees with the bytes. The kill may land in another worker between two
        // writes into its file: then some of its values are new and the others old.
        const QByteArray raw = RawDateWriter::storedDateText(f.path).value_or(QByteArray());
        // rawBehind marks a RAW in which some values are new and others old. Its date text alone
        // can't tell that, so this case is kept out of the comparison below.
        const bool cutBetweenWrites = report.files[i].rawBehind;
        if (cutBetweenWrites) {
            EXPECT_EQ(state, State::halfDone);
            // The WROTE line comes after all values of a RAW, so a file cut between them has a
            // start but no such line.
            EXPECT_TRUE(s.started && !s.wrote);
        } else {
            // In both directions: the old date must be reported as not shifted, and nothing else
            // may be.
            EXPECT_EQ(raw == f.before, state == State::notShifted) << raw.constData();
        }
        if (state == State::halfDone) {
            // Either the sidecar or the RAW must be known to lag, or finishing couldn't complete
            // the file.
            EXPECT_TRUE(report.files[i].sidecarBehind || cutBetweenWrites);
        }
        // The file the kill stopped at: not written yet after its start, its sidecar not yet
        // after its RAW.
        if (name == stoppedAt) {
            stoppedState = state;
            if (killAfter == "START") {
                EXPECT_EQ(state, State::notShifted);
            } else if (killAfter == "WROTE") {
                // Here the RAW is written and the sidecar is not. Without a sidecar the RAW is all
                // there is, so the file already counts as shifted.
                EXPECT_EQ(state, f.hasSidecar ? State::halfDone : State::shifted);
            }
        }
    }

    // Finished through the store, as the alert's button does.
    ImageStore store;
    // A new store that knows nothing of the run: it has only the record and the files to go by, as
    // after a restart.
    store.checkInterruptedTimeShifts(folder);
    EXPECT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 30000));
    if (!store.interruptedTimeShift())
        return stoppedState;
    EXPECT_EQ(store.interruptedTimeShift()->id, left[0].id);
    store.resolveInterruptedTimeShift(left[0].id, ImageStore::InterruptedTimeShiftChoice::finish);
    EXPECT_TRUE(vtest::waitUntil([&] { return store.timeShiftResult().has_value(); }, 30000));
    // The record may go a little after the result is shown, so its removal is waited for
    // separately.
    EXPECT_TRUE(vtest::waitUntil([&] { return TimeShiftJournal::leftBehind().isEmpty(); }, 30000));
    EXPECT_FALSE(store.interruptedTimeShift());
    for (const ChildFile& f : files) {
        // The expected value is worked out from the date before the run, so a file shifted twice
        // fails here. shiftedValue takes the value as stored, with its closing zero byte, and the
        // 19 characters are cut out for the comparison.
        const QByteArray expected = *RawDateWriter::shiftedValue(f.before + '\0', delta);
        EXPECT_EQ(stored(f.path).toLatin1(), expected.left(19)) << qPrintable(f.path);
        if (f.hasSidecar) {
            // These sidecars may have held no date before. Finishing must leave them with the new
            // one, in the sidecar's own form.
            EXPECT_EQ(sidecarDate(f.path).toLatin1(), TimeShiftJournal::sidecarValue(expected)) << qPrintable(f.path);
        }
    }
    return stoppedState;
}

} // namespace

TEST_F(Journal, ABatchKilledAtAnyPointIsToldFileByFileAndFinishedWithoutShiftingTwice)
{
    // Kill points: at once, after the record, after the n-th start (before its write), after
    // the n-th RAW written (before its sidecar), after the end.
    const QList<std::pair<QByteArray, int>> kills = {
        {"", 1}, {"RECORD", 1}, {"START", 1}, {"WROTE", 1}, {"START", 4}, {"WROTE", 3},
        {"WROTE", 6}, {"START", 9}, {"WROTE", 10}, {"END", 1},
    };
    // Collected over all kill points, as no single one has to produce every state.
    QMap<State, int> tally;
    for (const auto& [killAfter, occurrence] : kills) {
        QTemporaryDir dir;
        QList<ChildFile> files;
        for (int i = 1; i <= 10; ++i) {
            const QString path = dir.filePath(QStringLiteral("D%1.tif").arg(i, 2, 10, QLatin1Char('0')));
            // The minutes differ from file to file, 13:11:21 for D01 and 13:20:21 for D10, so a
            // date written into the wrong file is noticed.
            const QByteArray date = QStringLiteral("2023:05:01 13:%1:21").arg(i + 10).toLatin1();
            ASSERT_FALSE(makeRaw(path, date.constData()).isEmpty());
            const bool sidecar = i != 10; // one file without: its RAW alone carries the date
            if (sidecar) {
                ASSERT_TRUE(vtest::writeFile(XMPManager::sidecarPath(path), sidecarWith({})));
            }
            files.append({path, date, sidecar});
        }
        const auto stopped = killFinishAndCheck(dir.path(), files, 3600, killAfter, occurrence, &tally);
        // Only these lines name a file. For the others the function has no stopping file to
        // report.
        if (killAfter == "START" || killAfter == "WROTE") {
            EXPECT_TRUE(stopped.has_value()) << killAfter.constData() << " " << occurrence;
        }
        // The fixture clears the records between tests, not between rounds of this loop.
        QDir(TimeShiftJournal::directory()).removeRecursively();
    }
    // The kills found files in every state.
    EXPECT_GT(tally[State::shifted], 0);
    EXPECT_GT(tally[State::notShifted], 0);
    EXPECT_GT(tally[State::halfDone], 0);
}

TEST_F(Journal, RealCameraFilesKilledMidBatchAreFinishedOnce)
{
    VT_REQUIRE_FIXTURES();
    QTemporaryDir dir;
    QList<ChildFile> files;
    const QStringList sources = {"raw/Canon-R6-pruned.CR3", "raw/CanonRaw.cr3"};
    for (int i = 0; i < 6; ++i) {
        const QString path = dir.filePath(QStringLiteral("C%1.CR3").arg(i));
        ASSERT_TRUE(QFile::copy(vtest::fixture(sources[i % 2]), path));
        // A copy takes over the permissions of its source, which may be read-only, and the shift
        // has to write to it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // The real files bring their own dates, so the expected values are taken from the copy
        // before the run.
        const auto before = RawDateWriter::storedDateText(path);
        ASSERT_TRUE(before) << qPrintable(sources[i % 2]);
        ASSERT_TRUE(vtest::writeFile(XMPManager::sidecarPath(path), sidecarWith({})));
        files.append({path, *before, true});
    }
    // The shift is 1 h 30 min backwards. The child stands still after writing the second RAW,
    // whose sidecar has no date yet, so that file has to be half done.
    EXPECT_EQ(killFinishAndCheck(dir.path(), files, -5400, "WROTE", 2), State::halfDone);
}

namespace {

// Runs the child until it prints the occurrence-th line of a kind, then kills it; its output.
QByteArray runChildAndKill(const QString& folder, qint64 delta, const QByteArray& kind, const QByteArray& stopAt,
                           int occurrence)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The kind tells the child where to report, while the line to count is given separately: a
    // kind of FINISH-PATCH still prints lines that begin with PATCH.
    child.start(VANTELLE_TIME_SHIFT_CRASH_CHILD, {folder, QString::number(delta), QString::fromLatin1(kind),
                                                  QString::number(occurrence)});
    EXPECT_TRUE(child.waitForStarted());
    QByteArray out;
    while (child.state() == QProcess::Running) {
        if (!child.waitForReadyRead(30000))
            break;
        out += child.readAllStandardOutput();
        int seen = 0;
        // Counts complete lines only. What follows the last line end may be half a line.
        for (const QByteArray& line : out.left(out.lastIndexOf('\n')).split('\n'))
            seen += line.startsWith(stopAt + ' ') ? 1 : 0;
        if (seen >= occurrence)
            break;
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(30000);
    // Adds what the child still printed between the last read and its end.
    return out + child.readAllStandardOutput();
}

// Two copies of one RAW, each with a sidecar holding its old date, and twins of both shifted
// once, whole, by the writer. A run over the copies is killed right after its n-th write of a
// value (and, with finishKill, its finishing killed likewise); what is left is classified and
// finished through the store: every copy must then equal its twin byte for byte.
void cutBetweenWritesAndFinish(const QByteArray& raw, const QString& extension, int killAt, int finishKill = 0)
{
    SCOPED_TRACE(QStringLiteral("%1, killed after write %2, finishing after write %3")
                     .arg(extension).arg(killAt).arg(finishKill).toStdString());
    constexpr qint64 delta = 3600;
    QTemporaryDir dir, twins;
    const QString folder = QDir::cleanPath(dir.path());
    QStringList paths;
    QList<QByteArray> expected;
    QList<QByteArray> before;
    // G01 is the file the kill lands in. G02 shows that a file the run had not reached stays whole
    // and is shifted by the finishing.
    for (const char* name : {"G01", "G02"}) {
        const QString path = folder + '/' + name + '.' + extension;
        const QString twin = twins.filePath(QString::fromLatin1(name) + '.' + extension);
        ASSERT_TRUE(vtest::writeFile(path, raw));
        ASSERT_TRUE(vtest::writeFile(twin, raw));
        const auto date = RawDateWriter::storedDateText(path);
        ASSERT_TRUE(date);
        before.append(*date);
        // The sidecar starts with the old date, so a finish that forgets it leaves a date that
        // differs from the one expected below.
        ASSERT_TRUE(vtest::writeFile(XMPManager::sidecarPath(path), sidecarWith(TimeShiftJournal::sidecarValue(*date))));
        // The twin goes through the same writer without interruption, which gives the exact bytes
        // the interrupted copy has to reach.
        ASSERT_TRUE(std::holds_alternative<RawDateWriter::Shifted>(RawDateWriter::shiftDate(twin, delta)));
        expected.append(vtest::readFile(twin));
        paths.append(path);
    }
    // The number of values the writer would change in one RAW. A kill after write 2 of 3 leaves
    // one old value; after write 3 the RAW would be complete and the case would test nothing.
    const int values = int(RawDateWriter::plannedChanges(paths[0], delta).value_or(QList<RawDateWriter::FieldChange>()).size());
    ASSERT_LT(killAt, values) << "the kill must fall between two writes into G01";

    runChildAndKill(folder, delta, "PATCH", "PATCH", killAt);
    auto left = TimeShiftJournal::leftBehind(folder);
    ASSERT_EQ(left.size(), 1);
    const TimeShiftJournal::Report report = TimeShiftJournal::classify(left[0]);
    ASSERT_EQ(report.files.size(), 2);
    // G01 holds old and new values: half done, and finishing moves what is still old.
    EXPECT_EQ(report.files[0], (TimeShiftJournal::Classified { State::halfDone, false, true }));
    EXPECT_EQ(report.files[1].state, State::notShifted);
    const QString message = TimeShiftJournal::message(report);
    EXPECT_TRUE(message.contains(QString::fromUtf8("Half done (1), some of the RAW\u2019s dates are new, others not: G01.")
                                 + extension))
        << qPrintable(message);
    EXPECT_EQ(TimeShiftJournal::finishButtonTitle(report), "Finish Shift");

    if (finishKill > 0) {
        // Finishing cut off in its turn: its own record knows the values of the first.
        runChildAndKill(folder, delta, "FINISH-PATCH", "PATCH", finishKill);
        left = TimeShiftJournal::leftBehind(folder);
        // Still a single record: cutting off the finish must not leave a second one for the same
        // files.
        ASSERT_EQ(left.size(), 1);
        for (const TimeShiftJournal::Classified& c : TimeShiftJournal::classify(left[0]).files)
            EXPECT_NE(c.state, State::unknown);
    }

    ImageStore store;
    store.checkInterruptedTimeShifts(folder);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 30000));
    store.resolveInterruptedTimeShift(store.interruptedTimeShift()->id, ImageStore::InterruptedTimeShiftChoice::finish);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.timeShiftResult().has_value(); }, 30000));
    const QString summary = store.timeShiftResult()->message;
    // After a second kill some files may already be complete, so the number of images changed is
    // known only when the finish was not cut off.
    if (finishKill == 0) {
        EXPECT_TRUE(summary.startsWith("2 out of 2 images have been changed.")) << qPrintable(summary);
    }
    EXPECT_FALSE(summary.contains("Failed")) << qPrintable(summary);
    EXPECT_TRUE(vtest::waitUntil([] { return TimeShiftJournal::leftBehind().isEmpty(); }, 30000));
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        // Every value moved exactly once: the file is its twin.
        EXPECT_TRUE(vtest::readFile(paths[i]) == expected[i]);
        // Checks the sidecar apart from the RAW, as the comparison with the twin covers the bytes
        // of the RAW alone.
        const QByteArray after = RawDateWriter::shiftedValue(before[i] + '\0', delta).value_or(QByteArray()).left(19);
        EXPECT_EQ(sidecarDate(paths[i]).toLatin1(), TimeShiftJournal::sidecarValue(after));
    }
}

// A NEF-like RAW whose dates lie apart: DateTimeOriginal in IFD0 and both dates in the Exif IFD.
QByteArray rawWithDatesApart()
{
    // Three date values in all. That allows a kill after the first or the second write with at
    // least one old value left.
    const char* date = "2004:06:09 16:02:35";
    return tifftest::build(true, {tifftest::Entry{0x0110, 2, 5, QByteArray("D70\0\0", 5)}, tifftest::date(0x9003, date)},
                           {tifftest::date(0x9003, date), tifftest::date(0x9004, date)})
        .bytes;
}

} // namespace

TEST_F(Journal, ARawCutOffBetweenItsWritesIsHalfDoneAndFinishingMovesEachValueOnce)
{
    const QByteArray raw = rawWithDatesApart();
    // The first number is the write after which the run is killed, the second the write after
    // which its finishing is killed, with 0 for a finish that runs through.
    for (const auto& [killAt, finishKill] : QList<std::pair<int, int>> { {1, 0}, {2, 0}, {1, 1}, {1, 2} })
        cutBetweenWritesAndFinish(raw, "nef", killAt, finishKill);
}

TEST_F(Journal, RealRawsCutOffBetweenTheirWritesAreFinishedOnce)
{
    VT_REQUIRE_FIXTURES();
    // DNG: its packet's dates come before its EXIF values; NEF: IFD0's date before the Exif
    // IFD's; CR3: DateTimeOriginal before DateTimeDigitized.
    const struct {
        const char* fixture;
        const char* extension;
        // The first number of each pair must stay below the number of values in that RAW, which
        // the helper asserts.
        QList<std::pair<int, int>> kills;
    } cases[] = {
        {"raw/DNG.dng", "dng", {{1, 0}, {2, 0}, {1, 2}}},
        {"raw/Nikon.nef", "nef", {{1, 0}, {2, 0}, {1, 1}}},
        {"raw/CanonRaw.cr3", "cr3", {{1, 0}, {1, 2}}},
        {"raw/Canon-R6-pruned.CR3", "CR3", {{1, 0}}},
    };
    for (const auto& c : cases) {
        const QByteArray raw = vtest::readFile(vtest::fixture(QString::fromLatin1(c.fixture)));
        // An empty file would make the comparisons that follow meaningless, so a fixture that
        // can't be read ends the test here.
        ASSERT_FALSE(raw.isEmpty()) << c.fixture;
        for (const auto& [killAt, finishKill] : c.kills)
            cutBetweenWritesAndFinish(raw, QString::fromLatin1(c.extension), killAt, finishKill);
    }
}

TEST_F(Journal, AStoreRunKeepsItsRecordUntilItEndsAndALeftRecordCanBeForgotten)
{
    QTemporaryDir dir;
    const QString a = makeRaw(dir.filePath("a.nef"), "2023:05:01 10:00:00");
    const QString b = makeRaw(dir.filePath("b.nef"), "2023:05:01 10:30:00");
    ImageStore store;
    store.loadFolder(dir.path());
    ASSERT_TRUE(waitForLoad(store));
    UuidSet ids;
    for (const ImageItemPtr& item : store.items()) {
        ids.insert(item->id);
        // The order is filled along with the set of ids. The first image in it, a.nef, is the one
        // that receives the chosen time.
        store.selectionOrder.append(item->id);
    }
    store.setSelectedIDs(ids);
    QStringList recordsDuringRun;
    // Replaces the step that writes a date, so the records' folder can be looked at while a file
    // is being changed. The real writer still does the work.
    store.shiftFileDate = [&](const QString& path, double d) {
        recordsDuringRun = QDir(TimeShiftJournal::directory()).entryList({"*.json"}, QDir::Files);
        return RawDateWriter::shiftDate(path, d);
    };
    // From 10:00 to 12:00 is +2 h for a.nef. The same shift takes b.nef from 10:30 to 12:30, so
    // their distance is kept.
    store.batchTimeShift(QDateTime::fromString("2023:05:01 12:00:00", "yyyy:MM:dd HH:mm:ss"));
    ASSERT_TRUE(vtest::waitUntil([&] { return store.timeShiftResult().has_value(); }, 30000));
    EXPECT_EQ(recordsDuringRun.size(), 1);
    EXPECT_EQ(QDir(TimeShiftJournal::directory()).entryList(QDir::Files).join(",").toStdString(), "");
    EXPECT_EQ(stored(a), "2023:05:01 12:00:00");
    EXPECT_EQ(stored(b), "2023:05:01 12:30:00");

    // A record left behind: reported when its folder opens, once; forgotten, it is gone and the
    // files stay as they are.
    auto journal = TimeShiftJournal::begin(dir.path(), 60, {a, b});
    ASSERT_TRUE(journal);
    journal.reset();
    // Cleared so that the last check can show that forgetting a record produces no result of its
    // own.
    store.setTimeShiftResult(std::nullopt);
    store.loadFolder(dir.path());
    ASSERT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 30000));
    ASSERT_TRUE(waitForLoad(store));
    const InterruptedTimeShift shown = *store.interruptedTimeShift();
    EXPECT_EQ(shown.finishTitle, "Finish Shift");
    EXPECT_TRUE(shown.message.contains("Not shifted (2): a.nef, b.nef")) << qPrintable(shown.message);
    // Checks again while the alert for the same record is open. The record must not be queued a
    // second time.
    store.checkInterruptedTimeShifts();
    // The check runs on this pool and its answer reaches the store through the event loop, so the
    // pool is emptied first and the events are handled after it.
    ThreadPools::utility()->waitForDone(30000);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // Postponing closes the alert but keeps the record. A second queued copy would now come up in
    // its place.
    store.resolveInterruptedTimeShift(shown.id, ImageStore::InterruptedTimeShiftChoice::later);
    EXPECT_FALSE(store.interruptedTimeShift()); // not queued twice
    EXPECT_EQ(TimeShiftJournal::leftBehind().size(), 1);

    // Postponing isn't final: the same store reports the record again when asked.
    store.checkInterruptedTimeShifts();
    ASSERT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 30000));
    store.resolveInterruptedTimeShift(shown.id, ImageStore::InterruptedTimeShiftChoice::forget);
    ASSERT_TRUE(vtest::waitUntil([&] { return QDir(TimeShiftJournal::directory()).isEmpty(); }, 30000));
    // The record asked for another 60 s. The unchanged date shows that forgetting doesn't apply
    // it.
    EXPECT_EQ(stored(a), "2023:05:01 12:00:00");
    EXPECT_FALSE(store.timeShiftResult());
}

TEST_F(Journal, WithoutARecordOnDiskTheShiftTouchesNoFile)
{
    QTemporaryDir dir;
    const QString a = makeRaw(dir.filePath("a.nef"), "2023:05:01 10:00:00");
    const QString b = makeRaw(dir.filePath("b.nef"), "2023:05:01 10:30:00");
    // A file where the records' folder belongs: no record can be written.
    QDir().mkpath(QFileInfo(TimeShiftJournal::directory()).absolutePath());
    // A plain file at this path keeps the folder from being created, which blocks the record even
    // for a user with full rights.
    ASSERT_TRUE(vtest::writeFile(TimeShiftJournal::directory(), "in the way"));
    ImageStore store;
    store.loadFolder(dir.path());
    ASSERT_TRUE(waitForLoad(store));
    UuidSet ids;
    for (const ImageItemPtr& item : store.items()) {
        ids.insert(item->id);
        store.selectionOrder.append(item->id);
    }
    store.setSelectedIDs(ids);
    store.batchTimeShift(QDateTime::fromString("2023:05:01 12:00:00", "yyyy:MM:dd HH:mm:ss"));
    ASSERT_TRUE(vtest::waitUntil([&] { return store.timeShiftResult().has_value(); }, 30000));
    EXPECT_TRUE(store.timeShiftResult()->message.startsWith("No image has been changed: Vantelle could not write the record"))
        << qPrintable(store.timeShiftResult()->message);
    // The refusal must also end the running state, or the store would appear to be shifting for
    // good.
    EXPECT_FALSE(store.isShiftingTime());
    EXPECT_EQ(stored(a), "2023:05:01 10:00:00");
    EXPECT_EQ(stored(b), "2023:05:01 10:30:00");
    // Removed by hand, because the fixture's cleanup is made for a directory and would leave a
    // plain file in the way of the next test.
    QFile::remove(TimeShiftJournal::directory());
}

// Finishing shifts the files not shifted yet and names those it leaves because their RAW and
// their sidecar disagree; neither of those is touched.
TEST_F(Journal, FinishingNamesTheFilesItLeavesBecauseTheirDatesDisagree)
{
    QTemporaryDir dir;
    const QString ahead = makeRaw(dir.filePath("a.nef"), "2023:05:01 10:00:00");
    const QString untouched = makeRaw(dir.filePath("b.nef"), "2023:05:01 10:30:00");
    // The sidecar has the date that the one-hour shift would give, while the RAW still has the old
    // one. Which of them is right can't be told, so neither is written.
    ASSERT_TRUE(vtest::writeFile(XMPManager::sidecarPath(ahead), sidecarWith("2023-05-01T11:00:00")));
    const QString folder = QDir::cleanPath(dir.path());
    // The journal returned is dropped at the end of the statement, so the record is left behind at
    // once.
    ASSERT_TRUE(TimeShiftJournal::begin(folder, 3600, { ahead, untouched }));

    ImageStore store;
    store.checkInterruptedTimeShifts(folder);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 30000));
    store.resolveInterruptedTimeShift(store.interruptedTimeShift()->id, ImageStore::InterruptedTimeShiftChoice::finish);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.timeShiftResult().has_value(); }, 30000));
    EXPECT_TRUE(store.timeShiftResult()->message.contains(
        QString::fromUtf8("Left as they are (the RAW\u2019s date and its sidecar\u2019s disagree):\na.nef")))
        << qPrintable(store.timeShiftResult()->message);
    EXPECT_EQ(stored(ahead), "2023:05:01 10:00:00");
    EXPECT_EQ(sidecarDate(ahead), "2023-05-01T11:00:00");
    EXPECT_EQ(stored(untouched), "2023:05:01 11:30:00");
    // The record goes although a.nef was left alone. The summary has already named it, and no
    // second alert is due.
    EXPECT_TRUE(vtest::waitUntil([] { return TimeShiftJournal::leftBehind().isEmpty(); }, 30000));
}

// Two records left of one run's files (as a kill right after a finishing run's record reached
// its name left them): the first is finished, and the second alert waits for that finish and
// then tells what the files hold (shifted, nothing left to finish), never "Not shifted" for
// images the first shifted. The finishing run goes on in the record it finishes, with no record
// of its own, so a kill anywhere in it leaves that one record.
TEST_F(Journal, AfterAFinishTheNextAlertTellsWhatTheFilesHold)
{
    QTemporaryDir dir;
    const QString a = makeRaw(dir.filePath("a.nef"), "2023:05:01 10:00:00");
    const QString b = makeRaw(dir.filePath("b.nef"), "2023:05:01 10:30:00");
    const QString folder = QDir::cleanPath(dir.path());
    ASSERT_TRUE(TimeShiftJournal::begin(folder, 3600, { a, b }));
    // Passes files already described with their old and new values instead of paths, so the second
    // record covers the same shift as the first.
    ASSERT_TRUE(TimeShiftJournal::begin(folder, 3600,
                                        QList<TimeShiftJournal::File> { TimeShiftJournal::describe(a, 3600),
                                                                        TimeShiftJournal::describe(b, 3600) }));
    ImageStore store;
    QStringList recordsWhileFinishing;
    // Finishing writes through this step and not through shiftFileDate. It gets the single values
    // to move, which lets it leave out those that are already new.
    store.completeFileDate = [&](const QString& path, const QList<RawDateWriter::FieldChange>& changes) {
        recordsWhileFinishing = QDir(TimeShiftJournal::directory()).entryList({ "*.json" }, QDir::Files);
        return RawDateWriter::completeShift(path, changes);
    };
    store.checkInterruptedTimeShifts(folder);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 30000));
    const InterruptedTimeShift first = *store.interruptedTimeShift();
    EXPECT_TRUE(first.message.contains("Not shifted (2): a.nef, b.nef")) << qPrintable(first.message);
    store.resolveInterruptedTimeShift(first.id, ImageStore::InterruptedTimeShiftChoice::finish);
    // Checked without waiting: the second alert would be built from dates that the finish is just
    // changing.
    EXPECT_FALSE(store.interruptedTimeShift()) << "the next alert was shown before the finish ended";
    ASSERT_TRUE(vtest::waitUntil([&] { return store.timeShiftResult().has_value(); }, 30000));
    EXPECT_TRUE(store.timeShiftResult()->message.startsWith("2 out of 2 images have been changed."))
        << qPrintable(store.timeShiftResult()->message);
    // The two records from above and no third, so the finish created none.
    EXPECT_EQ(recordsWhileFinishing.size(), 2);
    EXPECT_TRUE(recordsWhileFinishing.contains(first.id + ".json")) << "the finish ran under a record of its own";

    ASSERT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 30000));
    const InterruptedTimeShift second = *store.interruptedTimeShift();
    EXPECT_NE(second.id, first.id);
    EXPECT_FALSE(second.message.contains("Not shifted")) << qPrintable(second.message);
    EXPECT_TRUE(second.message.contains("Shifted (2): a.nef, b.nef")) << qPrintable(second.message);
    // With all files shifted there is nothing left to do, so the alert offers no button.
    EXPECT_EQ(second.finishTitle, QString());
    EXPECT_EQ(stored(a), "2023:05:01 11:00:00");
    EXPECT_EQ(stored(b), "2023:05:01 11:30:00");
    // The second record stays until the user answers its alert.
    EXPECT_EQ(TimeShiftJournal::leftBehind().size(), 1);
}

// A FIFO where a record's marks belong, with or without the record: nothing waits on it. The
// marks go; a record beside them is still reported and can be finished.
TEST_F(Journal, AFifoInPlaceOfTheMarksBlocksNoThread)
{
    for (const bool withRecord : {false, true}) {
        SCOPED_TRACE(withRecord ? "with its record" : "alone");
        // The test makes two passes, and the fixture cleans up only before and after both.
        QDir(TimeShiftJournal::directory()).removeRecursively();
        QTemporaryDir dir;
        const QString folder = QDir::cleanPath(dir.path());
        const QString a = makeRaw(folder + "/a.nef", "2023:05:01 10:00:00");
        const QString b = makeRaw(folder + "/b.nef", "2023:05:01 10:30:00");
        // Without a record a fresh id is used, so the FIFO has the kind of name that real marks
        // have.
        QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (withRecord) {
            auto journal = TimeShiftJournal::begin(folder, 3600, {a, b});
            ASSERT_TRUE(journal);
            id = journal->record().id;
        } else {
            ASSERT_TRUE(QDir().mkpath(TimeShiftJournal::directory()));
        }
        const QString marks = TimeShiftJournal::directory() + '/' + id + ".done";
        // begin() may have made the marks file already, and mkfifo fails if the name is taken.
        QFile::remove(marks);
        ASSERT_EQ(::mkfifo(QFile::encodeName(marks).constData(), 0600), 0);

        ImageStore store;
        store.checkInterruptedTimeShifts();
        // False means that the time ran out with a worker still busy: opening a FIFO the ordinary
        // way waits until its other end is opened.
        const bool returned = ThreadPools::utility()->waitForDone(10000);
        // Frees a thread that waits on the FIFO, so that a failure does not hang the test.
        const int reader = ::open(QFile::encodeName(marks).constData(), O_RDONLY | O_NONBLOCK);
        // With a reader present, a thread waiting to open the FIFO for writing can go on, and the
        // pool becomes idle again.
        ThreadPools::utility()->waitForDone(10000);
        if (reader >= 0)
            ::close(reader);
        EXPECT_TRUE(returned) << "a thread waits on the FIFO";
        // Passes if the path is gone or has become a regular file, which is what remains when the
        // marks were made anew.
        EXPECT_FALSE(QFileInfo(marks).exists() && !QFileInfo(marks).isFile());
        if (!withRecord) {
            // Marks without a record belong to no run, so the check has to clear them away.
            EXPECT_TRUE(QDir(TimeShiftJournal::directory()).isEmpty());
            continue;
        }
        ASSERT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 10000));
        EXPECT_TRUE(store.interruptedTimeShift()->message.contains("Not shifted (2): a.nef, b.nef"));
        store.resolveInterruptedTimeShift(id, ImageStore::InterruptedTimeShiftChoice::finish);
        ASSERT_TRUE(vtest::waitUntil([&] { return store.timeShiftResult().has_value(); }, 30000));
        EXPECT_EQ(stored(a), "2023:05:01 11:00:00");
        EXPECT_EQ(stored(b), "2023:05:01 11:30:00");
        EXPECT_TRUE(vtest::waitUntil([] { return TimeShiftJournal::leftBehind().isEmpty(); }, 30000));
    }
}

namespace {

QString marksOf(const QString& recordPath)
{
    // Cuts off the five characters of ".json", so the path given must end in it.
    return recordPath.chopped(5) + ".done";
}

// Sets or clears the file's immutable flag (which even root's writes respect); false where
// the file system or this process's rights do not allow it.
bool setImmutable(const QString& path, bool on)
{
    // O_NONBLOCK keeps the call from waiting should the path be a FIFO. Reading rights are enough,
    // as the flags are changed through ioctl and not by writing.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The present flags are read first and only one bit is changed, so the file's other attributes
    // survive.
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

// A record that cannot be read is reported with what is left of it and set aside, once; so is
// one whose marks of finished files cannot be opened.
TEST_F(Journal, ADamagedRecordIsReportedWithWhatCanBeReadAndSetAside)
{
    QTemporaryDir dir;
    const QString folder = QDir::cleanPath(dir.path());
    const QString a = makeRaw(folder + "/a.nef", "2023:05:01 10:00:00");
    const QString b = makeRaw(folder + "/b.nef", "2023:05:01 10:30:00");
    struct Case {
        const char* name;
        // Gets the path of the record and its intact bytes, so a case can cut them, replace them
        // or leave them and spoil the marks instead.
        std::function<void(const QString& path, const QByteArray& whole)> damage;
        // Whether the folder and the shift can still be recovered. Half a record is enough for
        // that, because both come before the cut.
        bool folderAndShiftKnown;
        const char* reason;
    };
    const QList<Case> cases = {
        {"cut in half", [](const QString& p, const QByteArray& w) { vtest::writeFile(p, w.left(w.size() / 2)); }, true,
         "it is cut off or garbled"},
        {"cut in half, blanks around its colons",
         [](const QString& p, const QByteArray& w) {
             // Blanks are added before the text is halved, so recovering the values can't rely on
             // one fixed spacing.
             const QByteArray spaced = QByteArray(w).replace("\":", "\" : ");
             vtest::writeFile(p, spaced.left(spaced.size() / 2));
         },
         true, "it is cut off or garbled"},
        {"random bytes", [](const QString& p, const QByteArray&) { vtest::writeFile(p, QByteArray("\x8f\x01{\xee[\"", 6).repeated(50)); },
         false, "it is cut off or garbled"},
        {"0 bytes", [](const QString& p, const QByteArray&) { vtest::writeFile(p, {}); }, false, "it is empty"},
        {"a directory", [](const QString& p, const QByteArray&) { QFile::remove(p); QDir().mkpath(p); }, false,
         "not a regular file"},
        {"2 GB", [](const QString& p, const QByteArray& w) { vtest::writeSparseFile(p, w, qint64(2) << 30); }, true,
         "larger than 64 MiB"},
        {"unreadable", [](const QString& p, const QByteArray&) { ::chmod(QFile::encodeName(p).constData(), 0); }, false,
         "Permission denied"},
        // The record is whole, but which files were finished cannot be read.
        {"its marks unreadable",
         [](const QString& p, const QByteArray&) { ::chmod(QFile::encodeName(marksOf(p)).constData(), 0); }, true,
         "the list of its finished images cannot be opened: Permission denied"},
        {"its marks immutable", [](const QString& p, const QByteArray&) { setImmutable(marksOf(p), true); }, true,
         "the list of its finished images cannot be opened: Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name = c.name;
        // Permission bits don't stop root, so neither case would produce an error there.
        if ((name == "unreadable" || name == "its marks unreadable") && ::geteuid() == 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": running as root, every file is readable\n";
            continue;
        }
        QDir(TimeShiftJournal::directory()).removeRecursively();
        // The shift of -5400 s is what the message has to give as −1 h 30 min.
        auto journal = TimeShiftJournal::begin(folder, -5400, {a, b});
        ASSERT_TRUE(journal);
        const QString id = journal->record().id;
        // The record has to be free before it is damaged; while held, it wouldn't be reported at
        // all.
        journal.reset();
        const QString path = TimeShiftJournal::directory() + '/' + id + ".json";
        // Tries the flag before relying on it, as not every file system or user may set it. The
        // case then sets it once more, which changes nothing.
        if (name == "its marks immutable" && !setImmutable(marksOf(path), true)) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this process may not make a file immutable here\n";
            continue;
        }
        // An immutable file can't be deleted, so the flag must be cleared on every way out of the
        // round, or the next cleanup would fail.
        const auto release = qScopeGuard([&] { setImmutable(marksOf(path), false); });
        c.damage(path, vtest::readFile(path));

        ImageStore store;
        store.checkInterruptedTimeShifts();
        ASSERT_TRUE(vtest::waitUntil([&] { return store.interruptedTimeShift().has_value(); }, 10000));
        const InterruptedTimeShift shown = *store.interruptedTimeShift();
        EXPECT_EQ(shown.title, TimeShiftJournal::title());
        // No finish is offered, not even where the record is whole and only its marks are lost:
        // without them it isn't known which files were completed.
        EXPECT_EQ(shown.finishTitle, "");
        EXPECT_TRUE(shown.message.contains("is damaged")) << qPrintable(shown.message);
        EXPECT_TRUE(shown.message.contains(c.reason)) << qPrintable(shown.message);
        EXPECT_EQ(shown.message.contains(QString::fromUtf8("in \u201C") + folder + QString::fromUtf8("\u201D")),
                  c.folderAndShiftKnown)
            << qPrintable(shown.message);
        EXPECT_EQ(shown.message.contains(QString::fromUtf8("by \u22121 h 30 min")), c.folderAndShiftKnown)
            << qPrintable(shown.message);
        // The folder is passed on only when it could be recovered, in step with the message.
        EXPECT_EQ(shown.folder.has_value(), c.folderAndShiftKnown);
        EXPECT_TRUE(shown.message.contains(path + ".damaged")) << qPrintable(shown.message);
        // Set aside: kept for a look, never read as a record again.
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(QFileInfo::exists(path + ".damaged"));
        store.resolveInterruptedTimeShift(shown.id, ImageStore::InterruptedTimeShiftChoice::later);
        // A second check must find nothing, which shows that a damaged record is reported once and
        // not at every start.
        store.checkInterruptedTimeShifts();
        ThreadPools::utility()->waitForDone(10000);
        QCoreApplication::processEvents();
        EXPECT_FALSE(store.interruptedTimeShift());
        // Whatever the damage was, reporting it changes no image.
        EXPECT_EQ(stored(a), "2023:05:01 10:00:00");
        ::chmod(QFile::encodeName(path + ".damaged").constData(), 0600);
    }
}
