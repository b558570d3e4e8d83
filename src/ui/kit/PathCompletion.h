#pragma once
// What a folder chooser's field names, and how it completes: pure functions over the typed text,
// the folder the chooser shows, the home folder and folder listings already read. Nothing here
// looks at a drive; the listings come from the drive's lane.
#include <QString>
#include <QStringList>
#include <optional>

namespace PathCompletion {

// The folder that the field's text names: "~" and "~/…" from `home`, an absolute path as it
// is, any other text relative to `shownFolder`; cleaned ("a/b/" and "a/./b" name "a/b").
// Empty for empty text.
QString resolve(const QString& text, const QString& shownFolder, const QString& home);

// What the text asks to complete: the names inside `folder` that begin with `prefix`.
struct Query {
    QString folder; // absolute and clean
    QString prefix; // the last name being typed; empty after a "/"
    bool operator==(const Query&) const = default;
};
// nullopt when the text asks for nothing (empty, "~", a last name of "." or "..").
std::optional<Query> query(const QString& text, const QString& shownFolder, const QString& home);

// The names of a listing that complete `prefix`, in the listing's order: letter case ignored,
// hidden names (a leading ".") only when the prefix starts with one. A name equal to the prefix
// is left out when it is the only one (there is nothing left to complete).
QStringList candidates(const QStringList& names, const QString& prefix);

// The longest beginning that all `names` share, letter case ignored, in the first name's case.
QString commonBeginning(const QStringList& names);

// The text with its last name replaced by `name`, and a "/" after it when `enter`.
QString completed(const QString& text, const QString& name, bool enter);

// Tab: the text completed as far as the candidates agree; a single candidate is entered ("/"
// after it). nullopt when that adds nothing to the text.
std::optional<QString> tabCompletion(const QString& text, const QStringList& candidates);

} // namespace PathCompletion
