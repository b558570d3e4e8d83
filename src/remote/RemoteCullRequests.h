#pragma once
// The parts of the remote-culling protocol that need no session state: reading request
// bodies, the token comparison and the progress figure. Pure; any thread.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace RemoteCullRequests {

// Whether one of the query's "token" values equals token, compared in constant time. An
// empty token never matches.
bool tokenMatches(const std::vector<std::string>& values, const std::string& token);

// {"index": integer}. Only JSON integers that fit in 64 bits count; 2.5 and 1e300 do not.
std::optional<qint64> parseCursor(const std::string& body);

struct GridScroll {
    qint64 topIndex = 0;
    qint64 visibleCount = 0;
};
// {"topIndex": integer, "visibleCount": integer}, both required.
std::optional<GridScroll> parseGridScroll(const std::string& body);

// One device's change of one image: only the marks it carries change, so two devices marking
// the same image never undo each other.
struct Decision {
    QString id;
    std::optional<bool> tagged;    // absent: leave the tag
    std::optional<bool> rejected;  // absent: leave the reject
    std::optional<int> rating;     // absent: leave the rating
    std::optional<QString> colour; // absent: leave the label; "": clear it
};
// "id" string required, and at least one mark: "tagged" and "rejected" booleans, "rating"
// integer 0-5, "colour" "" or one of the five label names (null counts as absent). Anything
// else is a bad request.
std::optional<Decision> parseDecision(const std::string& body);

// The five colour label names the page offers.
bool isColourLabel(const QString& name);

// tagged / total * 100 rounded half away from zero; 0 for no images.
int progressPercent(qint64 tagged, qint64 total);

} // namespace RemoteCullRequests
