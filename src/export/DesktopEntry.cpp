/*
 * Turns a desktop file into an entry and an entry plus files into command lines, using free
 * functions that keep no state between calls. Reading goes from raw lines through value unescaping
 * to splitting Exec, and ends with a lookup of the program in PATH. Unescaping must come before
 * splitting, because Exec carries two layers of backslashes. The entry keeps its arguments with
 * field codes in place; commandsFor expands them for a given set of files.
 */
#include "export/DesktopEntry.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Upper limit of what is read from one file: 1,048,576 bytes. Anything after that is ignored.
constexpr qint64 kMaxEntryBytes = 1 << 20;

// The string-value escapes: \s \n \t \r \\.
QString unescapeValue(const QString& value)
{
    // One pass from left to right, so an escaped backslash followed by "n" gives a backslash and
    // an "n", not a line break. A lone backslash at the end is kept.
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        switch (n.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default:
            // Unknown escapes keep both characters. Exec relies on it: a backslash before a double
            // quote must survive to reach splitExec.
            out += QLatin1Char('\\');
            out += n;
        }
    }
    return out;
}

bool isExecutableFile(const QString& path)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // The regular-file test is needed because X_OK also succeeds for folders that may be entered.
    // stat follows symbolic links, so a link to an executable counts.
    return ::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(name.constData(), X_OK) == 0;
}

} // namespace

namespace DesktopEntry {

QStringList pathDirs()
{
    QStringList dirs;
    for (const QString& dir : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative folders are left out, so a lookup doesn't depend on the current directory.
        if (QFileInfo(dir).isAbsolute())
            dirs << dir;
    }
    return dirs;
}

QString resolveProgram(const QString& program, const QStringList& dirs)
{
    if (program.isEmpty())
        return {};
    // A name with a slash is a path and is not looked up in dirs; a relative one gives nothing.
    if (program.contains(QLatin1Char('/')))
        return QFileInfo(program).isAbsolute() && isExecutableFile(program) ? program : QString();
    for (const QString& dir : dirs) {
        const QString candidate = dir + QLatin1Char('/') + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

std::optional<QStringList> splitExec(const QString& exec)
{
    QStringList args;
    QString current;
    // inArg is kept apart from current so that an empty pair of quotes still yields an (empty)
    // argument. Quotes may also open inside a word: a"b c"d is the single argument "ab cd".
    bool inArg = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            // Before any other character the backslash is ordinary text and stays.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()
                && QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                current += exec[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArg = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last argument has no separator after it, so it is added here.
    if (inArg)
        args << current;
    return args;
}

std::optional<Entry> read(const QString& path)
{
    if (!path.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    QFile file(path);
    // Checking for a regular file first avoids opening a pipe, which could block.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxEntryBytes);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;

    // Lines before the main group are skipped, and reading stops at the group after it, so the
    // Name or Exec of an action group can't replace the main ones.
    bool inGroup = false, seenGroup = false;
    QString type, exec, tryExec, hidden;
    Entry entry;
    entry.path = path;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (seenGroup && inGroup)
                break; // the main group is over
            inGroup = line == QLatin1String("[Desktop Entry]");
            seenGroup = seenGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        // Keys are compared whole, so a translated "Name[de]" is passed over. If a key is
        // repeated, its last value counts.
        const QString key = line.left(eq).trimmed();
        const QString value = unescapeValue(line.mid(eq + 1).trimmed());
        if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("TryExec"))
            tryExec = value;
        else if (key == QLatin1String("Hidden"))
            hidden = value;
        else if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Icon"))
            entry.icon = value;
    }
    if (!seenGroup || type != QLatin1String("Application") || hidden == QLatin1String("true"))
        return std::nullopt;
    // A missing Exec leaves an empty string, which splits into no arguments and is refused here as
    // well.
    const std::optional<QStringList> args = splitExec(exec);
    if (!args || args->isEmpty())
        return std::nullopt;
    const QStringList dirs = pathDirs();
    // Only checks that the program exists now. The entry keeps the name as written, so whoever
    // starts it has to resolve it again.
    if (resolveProgram(args->first(), dirs).isEmpty())
        return std::nullopt;
    if (!tryExec.isEmpty() && resolveProgram(tryExec, dirs).isEmpty())
        return std::nullopt;
    entry.exec = *args;
    return entry;
}

QList<QStringList> commandsFor(const Entry& entry, const QStringList& files)
{
    enum class Mode { none, all, each };
    Mode mode = Mode::none;
    // A whole-argument %F or %U wins over %f or %u wherever it stands. With files a and b, "app
    // %f" gives "app a" and "app b", "app %F" gives "app a b", and "app -x" gives "app -x a b".
    for (const QString& arg : entry.exec) {
        if (arg == QLatin1String("%F") || arg == QLatin1String("%U"))
            mode = Mode::all;
        else if (mode == Mode::none && (arg.contains(QLatin1String("%f")) || arg.contains(QLatin1String("%u"))))
            mode = Mode::each;
    }

    // Expands the codes of one argument; file is the file of %f/%u (one-per-file mode).
    auto expand = [&](const QString& arg, const QString& file, QStringList& out) {
        // Adds one argument per file, which is why the code counts only as a whole argument.
        if (arg == QLatin1String("%F") || arg == QLatin1String("%U")) {
            out << files;
            return;
        }
        // Becomes two arguments, or none when the entry has no icon.
        if (arg == QLatin1String("%i")) {
            if (!entry.icon.isEmpty())
                out << QStringLiteral("--icon") << entry.icon;
            return;
        }
        QString result;
        bool dropped = false;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] != QLatin1Char('%') || i + 1 >= arg.size()) {
                result += arg[i];
                continue;
            }
            const QChar code = arg[++i];
            switch (code.unicode()) {
            case '%': result += QLatin1Char('%'); break;
            case 'f':
            case 'u':
                // Without a file, an argument that is just "%f" disappears, while "--open=%f"
                // stays as "--open=".
                if (file.isEmpty())
                    dropped = true;
                result += file;
                break;
            case 'c': result += entry.name; break;
            case 'k': result += entry.path; break;
            default: break; // deprecated or unknown codes are removed
            }
        }
        if (!(dropped && result.isEmpty()))
            out << result;
    };

    auto build = [&](const QString& file) {
        QStringList command;
        for (const QString& arg : entry.exec)
            expand(arg, file, command);
        command.removeAll(QString()); // a code that expanded to nothing leaves no empty argument
        return command;
    };

    QList<QStringList> commands;
    switch (mode) {
    case Mode::all:
        commands << build(QString());
        break;
    case Mode::each:
        for (const QString& file : files)
            commands << build(file);
        // With no files the application is still started once, without a file argument.
        if (files.isEmpty())
            commands << build(QString());
        break;
    case Mode::none: {
        QStringList command = build(QString());
        command << files;
        commands << command;
        break;
    }
    }
    return commands;
}

} // namespace DesktopEntry
