/*
 * Turns the text of a folder field into a lookup and the lookup's result into new text. query
 * splits the text into a folder, made absolute by resolve, and the name being typed. Once that
 * folder has been listed, candidates filters the names and tabCompletion writes their shared part
 * back through commonBeginning and completed. No state is kept between calls.
 */
#include "ui/kit/PathCompletion.h"

#include <QDir>

namespace PathCompletion {

namespace {

// The check keeps "/" and "usr" from becoming "//usr".
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

QString resolve(const QString& text, const QString& shownFolder, const QString& home)
{
    if (text.isEmpty())
        return {};
    QString path = text;
    if (path == QLatin1String("~"))
        path = home;
    else if (path.startsWith(QLatin1String("~/")))
        path = joined(home, path.mid(2));
    else if (!path.startsWith(QLatin1Char('/')))
        path = joined(shownFolder, path);
    // Cleaning can leave ".." at the front of an absolute path, so the loop below cuts three
    // characters at a time: "/../../a" becomes "/../a", then "/a".
    path = QDir::cleanPath(path); // text only: nothing is looked at
    // Above the top there is only the top: "/.." is "/".
    while (path == QLatin1String("/..") || path.startsWith(QLatin1String("/../")))
        path = path.size() == 3 ? QStringLiteral("/") : path.mid(3);
    return path;
}

// "~/Doc" splits into folder text "~/" and prefix "Doc". Without a slash, lastIndexOf gives -1, so
// the prefix is the whole text.
std::optional<Query> query(const QString& text, const QString& shownFolder, const QString& home)
{
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    const QString prefix = text.mid(slash + 1);
    if (text.isEmpty() || text == QLatin1String("~") || prefix == QLatin1String(".") || prefix == QLatin1String(".."))
        return std::nullopt;
    if (slash < 0)
        return Query { QDir::cleanPath(shownFolder), prefix };
    // Keeps the slash, so "/us" gives "/" rather than an empty text, which resolve would answer
    // with an empty folder.
    const QString folderText = text.left(slash + 1);
    return Query { resolve(folderText, shownFolder, home), prefix };
}

QStringList candidates(const QStringList& names, const QString& prefix)
{
    const bool hiddenToo = prefix.startsWith(QLatin1Char('.'));
    QStringList out;
    for (const QString& name : names) {
        if (!hiddenToo && name.startsWith(QLatin1Char('.')))
            continue;
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            out << name;
    }
    // Compared with exact case: "docs" still completes to a lone "Docs".
    if (out.size() == 1 && out.first() == prefix)
        out.clear();
    return out;
}

QString commonBeginning(const QStringList& names)
{
    if (names.isEmpty())
        return {};
    QString common = names.first();
    // Each name can only shorten the result: "Photos" and "phone" leave "Pho".
    for (const QString& name : names) {
        qsizetype n = 0;
        while (n < common.size() && n < name.size() && common.at(n).toCaseFolded() == name.at(n).toCaseFolded())
            ++n;
        // Never between the halves of a surrogate pair.
        if (n > 0 && n < common.size() && common.at(n - 1).isHighSurrogate())
            --n;
        common.truncate(n);
    }
    return common;
}

QString completed(const QString& text, const QString& name, bool enter)
{
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    return text.left(slash + 1) + name + (enter ? QStringLiteral("/") : QString());
}

std::optional<QString> tabCompletion(const QString& text, const QStringList& candidates)
{
    if (candidates.isEmpty())
        return std::nullopt;
    // With those two names, "ph" grows to "Pho", while "pho" gains no length and yields nullopt.
    const QString result = candidates.size() == 1 ? completed(text, candidates.first(), true)
                                                  : completed(text, commonBeginning(candidates), false);
    // Only text added counts: a common beginning in another case than the typed one is no step on.
    if (result.size() <= text.size())
        return std::nullopt;
    return result;
}

} // namespace PathCompletion
