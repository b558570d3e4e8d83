// The card-import screen's texts and footer buttons, as pure functions of what they show.
#include "cardimport/ui/CardImportScreenView.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {

const QChar kQuote = QLatin1Char('"');

// Just space and tab count as blank; a line break or a non-breaking space stays part of a name.
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

} // namespace

QString CardImportScreenView::trimmedName(const QString& name)
{
    // Both ends move inwards and the second loop stops at start, so a name of blanks alone gives
    // an empty string. For two spaces, "A" and one space, start is 2 and end is 3, which leaves
    // "A"; blanks inside a name are kept.
    qsizetype start = 0;
    qsizetype end = name.size();
    while (start < end && isBlank(name[start]))
        ++start;
    while (end > start && isBlank(name[end - 1]))
        --end;
    return name.mid(start, end - start);
}

QString CardImportScreenView::footerText(const Setup& s)
{
    // The blocking reason takes the place of the description only during setup and once Source A
    // and a destination are chosen. Before that the user has plainly not finished, and the text
    // goes on explaining what the copy will do.
    if (s.phase == Phase::setup && s.hasSourceA && s.hasDestination && s.blockingReason)
        return *s.blockingReason;
    if (s.singleFolder) {
        if (!s.hasSourceB)
            return QStringLiteral("Files are copied straight into one folder. Files already there are skipped.");
        return QStringLiteral("Both cards are copied into one folder. Files already there are skipped; if two different "
                              "photos share a name you'll be asked before anything is copied.");
    }
    // Trimmed before the emptiness test, so a name typed as blanks reads as no subfolder at all.
    const QString a = trimmedName(s.nameA);
    const QString b = trimmedName(s.nameB);
    if (!s.hasSourceB && !a.isEmpty())
        return QStringLiteral("Files are copied into the ") + kQuote + a + kQuote
            + QStringLiteral(" subfolder. Files already there with the same name and size are skipped.");
    if (!s.hasSourceB)
        return QStringLiteral("Files are copied straight into the destination folder. Files already there with the same "
                              "name and size are skipped.");
    // Two sources with a subfolder each: with the names "A" and "B" the brackets hold "A" / "B",
    // each in quotes.
    return QStringLiteral("Each card is copied into its own subfolder (") + kQuote + a + kQuote + QStringLiteral(" / ")
        + kQuote + b + kQuote + QStringLiteral("), so matching filenames never collide.");
}

QString CardImportScreenView::targetLabel(bool singleFolder, const QString& name, const std::optional<QString>& destination)
{
    // The subfolder's name comes first, then the destination's last folder, then a plain word
    // while no destination is chosen. A blank name falls through to the destination, because the
    // files then go straight into it.
    if (!singleFolder) {
        const QString trimmed = trimmedName(name);
        if (!trimmed.isEmpty())
            return trimmed;
    }
    if (!destination)
        return QStringLiteral("Destination");
    // cleanPath drops a trailing slash, which would otherwise make fileName empty:
    // "/Volumes/Photos/2024/" gives "2024". The root "/" has no last part, so the whole path is
    // shown instead.
    const QString last = QFileInfo(QDir::cleanPath(*destination)).fileName();
    return last.isEmpty() ? *destination : last;
}

QString CardImportScreenView::freeSpaceText(qint64 bytes)
{
    // SI units count in thousands: 1500000000 bytes read "1.5 GB free" in an English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat) + QStringLiteral(" free");
}

QList<CardImportScreenView::ButtonSpec> CardImportScreenView::footerButtons(
    Phase phase, const std::optional<CardImportPreCopyNotice>& notice, const std::optional<QString>& blockingReason)
{
    // Sets what the buttons differ in most; the fields not named here keep ButtonSpec's own
    // defaults until a case below changes them.
    auto spec = [](Button button, const char* title, int width, bool active = false) {
        ButtonSpec s;
        s.button = button;
        s.title = QString::fromUtf8(title);
        s.width = width;
        s.active = active;
        return s;
    };
    // The order in each returned list is the order from left to right in the footer, since
    // footer() adds the buttons as they come.
    switch (phase) {
    case Phase::setup: {
        ButtonSpec cancel = spec(Button::cancel, "Cancel", 100);
        cancel.isCancel = true;
        // A blocking reason takes the highlight away and becomes the tooltip; the enabled flag is
        // left as it was.
        ButtonSpec start = spec(Button::startImport, "Start Import", 140, !blockingReason);
        start.help = blockingReason.value_or(QString());
        return { cancel, start };
    }
    case Phase::preparing: {
        // The preparation reads cards and drives, any of which may stop answering: Stop Import
        // ends it at any step.
        if (!notice)
            return { spec(Button::stopImport, "Stop Import", 140) };
        ButtonSpec abandon = spec(Button::cancelNotice, "Cancel", 100);
        abandon.isCancel = true;
        // Without a name clash there is nothing to choose, so one button goes on. Twelve files
        // already present and no clash give Cancel and Continue; one clash gives Cancel, Overwrite
        // and Keep Both.
        if (notice->clashCount <= 0)
            return { abandon, spec(Button::continueImport, "Continue", 140, true) };
        ButtonSpec overwrite = spec(Button::overwrite, "Overwrite", 120, true);
        overwrite.red = true;
        overwrite.help = QStringLiteral("The later file replaces the one with the same name. The replaced photo won't be in "
                                        "this folder.");
        ButtonSpec keepBoth = spec(Button::keepBoth, "Keep Both", 130, true);
        keepBoth.isDefault = true;
        keepBoth.help = QStringLiteral("Copy everything; clashing files get _1, _2\u2026 added to their name.");
        return { abandon, overwrite, keepBoth };
    }
    case Phase::running:
        return { spec(Button::stopImport, "Stop Import", 140) };
    // The success screen makes its own buttons and does not go through footer().
    case Phase::succeeded:
        return {};
    case Phase::finished: {
        ButtonSpec done = spec(Button::done, "Done", 100, true);
        done.isDefault = true;
        return { spec(Button::back, "Back", 100), done };
    }
    }
    // Reached only when the phase matches no case above; the footer then has no buttons.
    return {};
}

bool CardImportScreenView::anyAtDestination(const CardImportPreCopyNotice& notice)
{
    // A conflict is a file of the same name but another size at the destination, so it counts as
    // being there too.
    return notice.presentCount > 0 || notice.conflictCount > 0;
}

QString CardImportScreenView::noticeHeading(const CardImportPreCopyNotice& notice)
{
    // The first match wins, from the case that needs a decision down to plain notes. With 2
    // clashes and 5 files present the user is asked to check; with 3 present and 1 unsupported
    // name the heading speaks of the destination, and the panel still lists the unsupported name
    // below.
    if (notice.clashCount > 0)
        return QStringLiteral("Please check before copying");
    if (anyAtDestination(notice))
        return QStringLiteral("Some files are already at the destination");
    if (notice.unsupportedCount > 0)
        return QStringLiteral("Some files can't be imported");
    return QStringLiteral("Please check before copying");
}

QString CardImportScreenView::unsupportedTitle() { return QStringLiteral("Some names are not valid UTF-8"); }

QString CardImportScreenView::unsupportedText(int count)
{
    // One name needs a sentence of its own, because noun, verb and pronoun all change with the
    // number. Larger counts are written with the locale's digit grouping.
    if (count == 1)
        return QStringLiteral("1 name on the card is not valid UTF-8, so that file or folder will not be copied \u2014 "
                              "rename it on the card to import it.");
    return QLocale().toString(count)
        + QStringLiteral(" names on the card are not valid UTF-8, so those files or folders will not be copied \u2014 "
                         "rename them on the card to import them.");
}

QString CardImportScreenView::alreadyPresentText() { return QStringLiteral("Files already present are skipped, not copied again."); }

QString CardImportScreenView::identicalText(int count)
{
    // Gives "1 file is identical" and "3 files are identical".
    return QLocale().toString(count) + QStringLiteral(" file") + (count == 1 ? QStringLiteral(" is") : QStringLiteral("s are"))
        + QStringLiteral(" identical on both cards (e.g. a backup slot) and will be copied once.");
}

QString CardImportScreenView::identicalWithinText(const QString& label, int count)
{
    // These copies lie in different folders of one source, named by label, whereas identicalText
    // speaks of copies across both cards.
    if (count == 1)
        return QStringLiteral("1 file in ") + label
            + QStringLiteral(" is identical to a file in another of its folders and will be copied once.");
    return QLocale().toString(count) + QStringLiteral(" files in ") + label
        + QStringLiteral(" are identical to files in another of its folders and will be copied once.");
}

QString CardImportScreenView::clashTitle() { return QStringLiteral("Some files share a name but are different"); }

QString CardImportScreenView::clashText(int count)
{
    return QLocale().toString(count) + QStringLiteral(" file") + (count == 1 ? QStringLiteral(" has") : QStringLiteral("s have"))
        + QStringLiteral(" the same name as a different photo. Keep Both copies them with _1, _2\u2026 added to the name. "
                         "Overwrite replaces the other file with the later one \u2014 the replaced photo will not be in this "
                         "folder.");
}

QString CardImportScreenView::conflictTitle() { return QStringLiteral("Some files may not match"); }

QString CardImportScreenView::conflictText(int count)
{
    // Noun and verb take their "s" in opposite cases: "1 file on the card already exists", "2
    // files on the card already exist".
    return QString::number(count) + QStringLiteral(" file") + (count == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" on the card already exist") + (count == 1 ? QStringLiteral("s") : QString())
        + QStringLiteral(" at the destination with the same name but a different size. They will not be copied or "
                         "overwritten \u2014 please check them after the import.");
}

QStringList CardImportScreenView::exampleLines(const QStringList& examples, int count, const QString& remainder)
{
    QStringList lines;
    for (const QString& example : examples)
        lines << QStringLiteral("\u2022 ") + example;
    // The count is the full total and the examples may be a shorter sample. With 12 files and 5
    // examples there are five bullets and then "…and 7" followed by the remainder text; when the
    // examples cover the count, no last line is added.
    if (examples.size() < count)
        lines << QStringLiteral("\u2026and ") + QString::number(count - examples.size()) + remainder;
    return lines;
}

QString CardImportScreenView::resultTitle(const CardImportPairResult& result)
{
    return result.label + QStringLiteral(" \u2014 ") + (result.passed ? QStringLiteral("Passed") : QStringLiteral("Failed"));
}

QString CardImportScreenView::nothingDeletedText()
{
    return QStringLiteral("Nothing was deleted or rolled back \u2014 files already copied are still at the destination.");
}

QString CardImportScreenView::logText(const QList<CardImportPairResult>& results)
{
    QStringList lines;
    for (const CardImportPairResult& r : results)
        lines << r.log;
    // The logs follow in the order of the results, one line break between two of them; no results
    // give an empty text.
    return lines.join(QLatin1Char('\n'));
}
