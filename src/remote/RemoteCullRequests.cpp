/*
 * Turns JSON request bodies into typed values, and holds a token check and a percentage
 * calculation. Each body parser starts with parseObject and reads its numbers through integer, so
 * broken JSON, a non-object or a wrong number type ends as nullopt instead of an exception. Keys a
 * parser does not look for are ignored. The functions share no state and can be called in any
 * order.
 */
#include "remote/RemoteCullRequests.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace RemoteCullRequests {

namespace {

using json = nlohmann::json;

std::optional<json> parseObject(const std::string& body)
{
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // check turns into nullopt; arrays and bare numbers fail there too.
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

std::optional<qint64> integer(const json& value)
{
    // Unsigned goes first because is_number_integer is also true for unsigned values:
    // 9223372036854775808 would otherwise reach the signed read and come out negative.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<qint64> integerMember(const json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return std::nullopt;
    return integer(*it);
}

} // namespace

bool tokenMatches(const std::vector<std::string>& values, const std::string& token)
{
    if (token.empty())
        return false;
    bool matched = false;
    for (const std::string& value : values) {
        if (value.size() != token.size())
            continue;
        unsigned char diff = 0;
        // Differences are gathered over the full length, so diff stays zero only if every byte is
        // equal; a mismatch does not end the loop early.
        for (std::size_t i = 0; i < token.size(); ++i)
            diff |= static_cast<unsigned char>(value[i] ^ token[i]);
        matched |= diff == 0;
    }
    return matched;
}

std::optional<qint64> parseCursor(const std::string& body)
{
    const std::optional<json> object = parseObject(body);
    if (!object)
        return std::nullopt;
    return integerMember(*object, "index");
}

std::optional<GridScroll> parseGridScroll(const std::string& body)
{
    const std::optional<json> object = parseObject(body);
    if (!object)
        return std::nullopt;
    const std::optional<qint64> top = integerMember(*object, "topIndex");
    const std::optional<qint64> visible = integerMember(*object, "visibleCount");
    if (!top || !visible)
        return std::nullopt;
    return GridScroll { *top, *visible };
}

bool isColourLabel(const QString& name)
{
    for (const char* label : { "Red", "Yellow", "Green", "Blue", "Purple" })
        if (name == QLatin1String(label))
            return true;
    return false;
}

std::optional<Decision> parseDecision(const std::string& body)
{
    const std::optional<json> object = parseObject(body);
    if (!object)
        return std::nullopt;
    Decision decision;
    const auto id = object->find("id");
    if (id == object->end() || !id->is_string())
        return std::nullopt;
    decision.id = QString::fromStdString(id->get<std::string>());

    for (const auto& [name, field] : { std::pair { "tagged", &decision.tagged }, { "rejected", &decision.rejected } }) {
        if (const auto value = object->find(name); value != object->end() && !value->is_null()) {
            if (!value->is_boolean())
                return std::nullopt;
            *field = value->get<bool>();
        }
    }
    if (const auto rating = object->find("rating"); rating != object->end() && !rating->is_null()) {
        const std::optional<qint64> value = integer(*rating);
        // The range is checked in 64 bits before narrowing, or 4294967297 would become a rating of
        // 1.
        if (!value || *value < 0 || *value > 5)
            return std::nullopt;
        decision.rating = int(*value);
    }
    if (const auto colour = object->find("colour"); colour != object->end() && !colour->is_null()) {
        if (!colour->is_string())
            return std::nullopt;
        const QString name = QString::fromStdString(colour->get<std::string>());
        if (!name.isEmpty() && !isColourLabel(name))
            return std::nullopt;
        decision.colour = name;
    }
    // Presence counts here, not the value: "tagged": false or an empty colour is still a mark,
    // while an id alone is refused.
    if (!decision.tagged && !decision.rejected && !decision.rating && !decision.colour)
        return std::nullopt;
    return decision;
}

int progressPercent(qint64 tagged, qint64 total)
{
    if (total <= 0)
        return 0;
    // Half away from zero, in integers: floor((2 * tagged * 100 + total) / (2 * total)).
    const qint64 numerator = 200 * tagged;
    // Doubling both sides keeps the half exact: 1 of 8 gives (200 + 8) / 16 = 13 for 12.5.
    // Division truncates toward zero, so a negative numerator is negated first: -1 of 8 gives -13.
    const qint64 denominator = 2 * total;
    if (numerator >= 0)
        return int((numerator + total) / denominator);
    return -int((-numerator + total) / denominator);
}

} // namespace RemoteCullRequests
